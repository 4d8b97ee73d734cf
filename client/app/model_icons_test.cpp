/*
 * Checks icon meshes from two sides: triangle_list is called directly on small hand-built models,
 * and the fixture drives an App through its event queue to see when icons are built, shared,
 * dropped and rebuilt. In the fixture tests a model and its picture arrive as separate server
 * events, build_model_triangles turns the materials in tables.block_models into icons, and a later
 * arrival under the same name empties the map. Ownership shows in the count of live textures in ui
 * and in maps the tests go on holding.
 */
#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"

namespace varnok::client {
namespace {

using net::NetEvent;

// One triangle facing up (+y) and one facing down, in a model one block tall.
std::unique_ptr<model::Model> two_triangles() {
  auto m = std::make_unique<model::Model>();
  auto vertex = [](float x, float y, float z) {
    model::ModelVertex v;
    v.position = {x, y, z};
    v.uv = {x, z};
    return v;
  };
  m->vertices = {vertex(0, 1, 0), vertex(0, 1, 1), vertex(1, 1, 0), vertex(0, 0, 0), vertex(1, 0, 0),
                 vertex(0, 0, 1)};
  // Winding sets the facing: for 0, 1, 2 the edges are +z and +x, whose cross product is +y; for
  // 3, 4, 5 they are +x and +z, which gives -y. The last triple names vertex 9 of six, so it has
  // to be skipped without reading past the vertices.
  m->indices = {0, 1, 2, 3, 4, 5, 0, 1, 9};
  return m;
}

// Four bytes a pixel, all set to shade, so pictures of two shades differ in content but not in
// size.
texture::Image picture(uint8_t shade) { return texture::Image{std::vector<uint8_t>(2 * 2 * 4, shade), 2, 2}; }

class ModelIcons : public ::testing::Test {
 protected:
  App& app() { return *h.app; }
  // A failed ASSERT ends this helper, not the test that called it.
  void apply(NetEvent e) {
    ASSERT_TRUE(h.events->send(std::move(e)).ok());
    ASSERT_TRUE(app().apply_server_messages());
  }
  // Here testing is varnok::client::testing, which is why gtest's own namespace is written with a
  // leading :: in this file.
  testing::AppHarness h;
  ui::UiContext ui;
};

TEST(ModelIconMesh, KeepsTrianglesFacingTheViewerShadedAndProjected) {
  const ModelIcon icon = triangle_list(*two_triangles(), nullptr);
  ASSERT_EQ(icon.indices, (std::vector<uint32_t>{0, 1, 2})) << "the bottom face and the broken triangle are left out";
  EXPECT_EQ(icon.vertices[0].colour, (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_FLOAT_EQ(icon.vertices[0].position[0], 0.5f);
  EXPECT_FLOAT_EQ(icon.vertices[0].position[1], 0.5f + 0.5f / 6);
  EXPECT_EQ(icon.vertices[1].uv, (std::array<float, 2>{0, 1}));
}

TEST(ModelIconMesh, TrianglesFacingAwayGiveNothingAndEqualDepthsKeepTheirOrder) {
  auto vertex = [](float x, float y, float z, float u) {
    model::ModelVertex v;
    v.position = {x, y, z};
    v.uv = {u, 0};
    return v;
  };
  model::Model away;
  // Normals -x, -y and -z.
  away.vertices = {vertex(0, 0, 0, 0), vertex(0, 0, 1, 0), vertex(0, 1, 0, 0), vertex(1, 0, 0, 0)};
  // The edge pairs are z and y, x and z, y and x, so the cross products come out as -x, -y and -z.
  away.indices = {0, 1, 2, 0, 3, 1, 0, 2, 3};
  const ModelIcon none = triangle_list(away, nullptr);
  EXPECT_TRUE(none.vertices.empty());
  EXPECT_TRUE(none.indices.empty());

  // Two upward triangles with the same coordinate sum keep the order of the index list.
  model::Model level;
  // The corner sums are 1, 2 and 2 in both triangles, so their depths tie. The u coordinate marks
  // which triangle a vertex came from: 0.25 for the first, 0.75 for the second.
  level.vertices = {vertex(0, 1, 0, 0.25f), vertex(0, 1, 1, 0.25f), vertex(1, 1, 0, 0.25f),
                    vertex(1, 1, -1, 0.75f), vertex(1, 1, 0, 0.75f), vertex(2, 1, -1, 0.75f)};
  // Both index orders are tried, since a sort that put one triangle first regardless of input
  // would pass with a single order.
  for (const auto& [indices, first_u] : {std::pair{std::vector<uint32_t>{0, 1, 2, 3, 4, 5}, 0.25f},
                                         std::pair{std::vector<uint32_t>{3, 4, 5, 0, 1, 2}, 0.75f}}) {
    level.indices = indices;
    const ModelIcon tied = triangle_list(level, nullptr);
    ASSERT_EQ(tied.vertices.size(), 6u);
    EXPECT_EQ(tied.vertices[0].uv[0], first_u);
    EXPECT_EQ(tied.vertices[3].uv[0], 1.0f - first_u);
  }
}

TEST_F(ModelIcons, AModelIsDrawnAtTheScaleTheServerRegisteredItWith) {
  const std::unique_ptr<model::Model> original = two_triangles();
  struct Case {
    const char* name;
    float scale;
    float factor;  // on every position
  };
  // The factors are powers of two, so the scaled positions can be compared exactly. In the last
  // case the scale is the next float above 1 and must leave the positions untouched.
  const Case cases[] = {
      {"m:twice", 2.0f, 2.0f},
      {"m:half", 0.5f, 0.5f},
      {"m:same", 1.0f, 1.0f},
      {"m:within-epsilon", 1.0f + 1e-7f, 1.0f},
  };
  for (const Case& c : cases) {
    // A fresh model for each case, because the event takes ownership of it.
    auto imported = two_triangles();
    imported->joints.push_back(model::ModelJoint{});
    imported->joints[0].inverse_bind[12] = 3.0f;
    apply(NetEvent{net::events::Model{c.name, std::move(imported), c.scale}});
    ASSERT_TRUE(h.renderer.drawn_models.contains(c.name)) << c.name;
    const model::Model& drawn = *h.renderer.drawn_models.at(c.name);
    ASSERT_EQ(drawn.vertices.size(), original->vertices.size()) << c.name;
    for (std::size_t i = 0; i < drawn.vertices.size(); ++i) {
      for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(drawn.vertices[i].position[a], original->vertices[i].position[a] * c.factor) << c.name << " " << i;
      }
      EXPECT_EQ(drawn.vertices[i].uv, original->vertices[i].uv) << c.name;
    }
    EXPECT_EQ(drawn.indices, original->indices) << c.name;
    ASSERT_EQ(drawn.joints.size(), 1u);
    EXPECT_EQ(drawn.joints[0].inverse_bind[12], 3.0f) << c.name << ": joints are not scaled";
    EXPECT_EQ(app().pushed.models.at(c.name).get(), &drawn) << c.name << ": the session keeps what it draws";
  }
}

TEST_F(ModelIcons, MaterialsOfOneModelShareItsTextureAndAChangedSkinRebuildsThem) {
  app().tables.block_models = {{5, "m:lamp"}, {6, "m:lamp"}, {7, "m:missing"}};
  EXPECT_TRUE(app().build_model_triangles(ui)->empty()) << "nothing arrived yet";

  apply(NetEvent{net::events::Model{"m:lamp", two_triangles()}});
  EXPECT_TRUE(app().build_model_triangles(ui)->empty()) << "the picture is still missing";
  EXPECT_EQ(h.renderer.loaded_models, (std::vector<std::string>{"m:lamp"}));

  apply(NetEvent{net::events::ModelTexture{"m:lamp", picture(10)}});
  // Counted after the picture has arrived but before the icons are built, so the difference is
  // what building them adds.
  const size_t textures_before = ui.textures()->live_count();
  auto icons = app().build_model_triangles(ui);
  ASSERT_EQ(icons->size(), 2u);
  EXPECT_EQ(ui.textures()->live_count(), textures_before + 1) << "one \"model-icon:\" texture for both";
  EXPECT_EQ(icons->at(5)->texture, icons->at(6)->texture);
  EXPECT_EQ(app().build_model_triangles(ui), icons) << "nothing new: the same map";

  const ui::TextureId old_texture = icons->at(5)->texture->id();
  // The same name with new content: the app's map is emptied at once, while the local icons
  // pointer still holds the old map and through it the old texture.
  apply(NetEvent{net::events::ModelTexture{"m:lamp", picture(200)}});
  EXPECT_TRUE(app().tables.model_icons->empty()) << "the icons go with their picture";
  EXPECT_EQ(icons->at(5)->texture->id(), old_texture) << "a map still held keeps its texture alive";
  auto rebuilt = app().build_model_triangles(ui);
  ASSERT_EQ(rebuilt->size(), 2u);
  for (const auto& [material, icon] : *rebuilt) EXPECT_NE(icon->texture->id(), old_texture) << material;
  // The last holder of the old map lets go here, so the live count falls back to the rebuilt
  // icons' one texture.
  icons.reset();
  EXPECT_EQ(ui.textures()->live_count(), textures_before + 1) << "the old texture is released with its last icon";

  // A name no icon shows leaves the map as it is, not even copied; a model
  // that arrives again takes the icons drawn from the old one with it.
  app().forget_model_triangles("m:other");
  EXPECT_EQ(app().tables.model_icons, rebuilt);
  apply(NetEvent{net::events::Model{"m:lamp", two_triangles()}});
  EXPECT_TRUE(app().tables.model_icons->empty());
  EXPECT_EQ(rebuilt->size(), 2u) << "a holder of the old map keeps it whole";
}

TEST_F(ModelIcons, APictureOfTheWrongSizeMakesNoIcon) {
  app().tables.block_models = {{5, "m:lamp"}};
  apply(NetEvent{net::events::Model{"m:lamp", two_triangles()}});
  // A 2 by 2 picture at four bytes a pixel needs 16 bytes; this one has 15.
  apply(NetEvent{net::events::ModelTexture{"m:lamp", texture::Image{std::vector<uint8_t>(15), 2, 2}}});
  EXPECT_TRUE(app().build_model_triangles(ui)->empty());
}

}  // namespace
}  // namespace varnok::client
