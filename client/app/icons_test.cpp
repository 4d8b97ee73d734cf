// Icons painted into an ImGui draw list, read back from its vertices: the
// isometric frame, which kind a stack gets, the cells painted for a mask, the
// untextured and textured faces.
#include "client/app/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnok::client::icons {
namespace {

std::array<uint8_t, 4> colour_of(const ImDrawVert& v) {
  return {static_cast<uint8_t>(v.col & 0xff), static_cast<uint8_t>(v.col >> 8 & 0xff),
          static_cast<uint8_t>(v.col >> 16 & 0xff), static_cast<uint8_t>(v.col >> 24)};
}

struct Bounds {
  float min_x = std::numeric_limits<float>::max(), min_y = std::numeric_limits<float>::max();
  float max_x = std::numeric_limits<float>::lowest(), max_y = std::numeric_limits<float>::lowest();
  void add(ImVec2 p) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
};

// One interface frame with a draw list that paints without anti-aliasing, so
// every filled face is exactly its four corners.
class Icons : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_.begin_frame({640, 480});
    list_ = ImGui::GetForegroundDrawList();
    list_->Flags &= ~(ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines |
                      ImDrawListFlags_AntiAliasedLinesUseTex);
    first_vertex_ = list_->VtxBuffer.Size;
  }
  void TearDown() override { ui_.end_frame(); }

  std::vector<ImDrawVert> painted() const {
    return {list_->VtxBuffer.Data + first_vertex_, list_->VtxBuffer.Data + list_->VtxBuffer.Size};
  }
  // Vertices of opaque fills: everything but the outlines.
  std::vector<ImDrawVert> filled() const {
    std::vector<ImDrawVert> out;
    for (const ImDrawVert& v : painted()) {
      if (colour_of(v)[3] == 255) out.push_back(v);
    }
    return out;
  }
  size_t count_colour(std::array<uint8_t, 4> colour) const {
    const auto all = painted();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const ImDrawVert& v) { return colour_of(v) == colour; }));
  }
  Bounds filled_bounds() const {
    Bounds b;
    for (const ImDrawVert& v : filled()) b.add(v.pos);
    return b;
  }
  // The textures the painted commands use, in order.
  std::vector<ui::TextureId> textures() const {
    std::vector<ui::TextureId> out;
    for (const ImDrawCmd& cmd : list_->CmdBuffer) {
      if (cmd.ElemCount > 0) out.push_back(ui::from_imgui(cmd.TextureId));
    }
    return out;
  }

  ui::UiContext ui_;
  ImDrawList* list_ = nullptr;
  int first_vertex_ = 0;
};

TEST_F(Icons, IsometricFrameTakesTheSmallerSideCentred) {
  const IsoFrame frame = IsoFrame::of({10, 20}, {70, 50});
  EXPECT_FLOAT_EQ(frame.s, 30);
  EXPECT_FLOAT_EQ(frame.k, 5);
  EXPECT_FLOAT_EQ(frame.centre.x, 40);
  EXPECT_FLOAT_EQ(frame.centre.y, 35);
  // Undefined comparison: the width.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FLOAT_EQ(IsoFrame::of({0, 0}, {12, nan}).s, 12);

  // The whole cube is a hexagon 30 wide and 30 high around the centre, its
  // near top corner on the centre.
  IconContext context;
  paint_cube_icon(context, *list_, {10, 20}, {70, 50}, 3);
  const Bounds b = filled_bounds();
  EXPECT_FLOAT_EQ(b.min_x, 25);
  EXPECT_FLOAT_EQ(b.max_x, 55);
  EXPECT_FLOAT_EQ(b.min_y, 20);
  EXPECT_FLOAT_EQ(b.max_y, 50);
  EXPECT_EQ(frame.project(1.5f, 1.5f, 1.5f).x, 40);
  EXPECT_EQ(frame.project(1.5f, 1.5f, 1.5f).y, 35);
}

TEST_F(Icons, UntexturedFacesUseTheMaterialColourScaledPerFace) {
  IconContext context;  // no atlas at all
  paint_icon(context, *list_, {0, 0}, {60, 60}, 0, 0);
  // Four corners each for top, right and left.
  EXPECT_EQ(count_colour({60, 90, 120, 255}), 4u);
  EXPECT_EQ(count_colour({46, 70, 93, 255}), 4u);
  EXPECT_EQ(count_colour({36, 54, 72, 255}), 4u);
  EXPECT_GT(count_colour({0, 0, 0, 90}), 0u);  // the outlines

  EXPECT_EQ(base_colour(7), (std::array<uint8_t, 4>{(37 * 7 + 60) % 256, (59 * 7 + 90) % 256, (17 * 7 + 120) % 256, 255}));
  // Channels wrap modulo 256 before scaling.
  EXPECT_EQ(base_colour(300), (std::array<uint8_t, 4>{(37 * 300 + 60) % 256, (59 * 300 + 90) % 256, (17 * 300 + 120) % 256, 255}));
}

TEST_F(Icons, MasksPaintTheWholeCubeOrTheirCells) {
  IconContext context;
  const ImVec2 min{0, 0}, max{60, 60};
  struct Case {
    uint32_t mask;
    size_t faces;
  };
  const Case cases[] = {{0, 3}, {0x7FFFFFF, 3}, {1, 3}, {0b101, 6}, {0x7FFFFFE, 26 * 3}};
  for (const Case& c : cases) {
    const int before = list_->VtxBuffer.Size;
    first_vertex_ = before;
    paint_icon(context, *list_, min, max, 5, c.mask);
    EXPECT_EQ(filled().size(), c.faces * 4) << c.mask;
  }
  // Mask 1 is one small cube at the far bottom corner: cell (0, 0, 0) spans
  // -1.5..-0.5 on every axis.
  first_vertex_ = list_->VtxBuffer.Size;
  paint_icon(context, *list_, min, max, 5, 1);
  const IsoFrame frame = IsoFrame::of(min, max);
  const Bounds b = filled_bounds();
  EXPECT_FLOAT_EQ(b.min_x, frame.project(-1.5f, 0, -0.5f).x);
  EXPECT_FLOAT_EQ(b.max_x, frame.project(-0.5f, 0, -1.5f).x);
  EXPECT_FLOAT_EQ(b.min_y, frame.project(-1.5f, -0.5f, -1.5f).y);
  EXPECT_FLOAT_EQ(b.max_y, frame.project(-0.5f, -1.5f, -0.5f).y);
}

TEST(IconCells, FarCellsComeFirstAndTiesKeepIndexOrder) {
  // Cells (2, 0, 0) = 2 and (0, 0, 2) = 18 lie equally far: index order.
  EXPECT_EQ(cells_far_to_near(1u << 18 | 1u << 2), (std::vector<uint8_t>{2, 18}));
  EXPECT_EQ(cells_far_to_near(1u << 26 | 1u << 13 | 1u), (std::vector<uint8_t>{0, 13, 26}));
  EXPECT_EQ(cells_far_to_near(1u << 1 | 1u << 3 | 1u << 9 | 1u), (std::vector<uint8_t>{0, 1, 3, 9}));
  EXPECT_TRUE(cells_far_to_near(0).empty());
  // Index order is not far-to-near: (2, 0, 0) = 2 lies nearer than (0, 1, 0) = 3, and
  // (2, 2, 0) = 8 nearer than (1, 1, 0) = 4 and (0, 0, 1) = 9.
  EXPECT_EQ(cells_far_to_near(1u << 3 | 1u << 2), (std::vector<uint8_t>{3, 2}));
  EXPECT_EQ(cells_far_to_near(1u << 9 | 1u << 8 | 1u << 4), (std::vector<uint8_t>{9, 4, 8}));
}

TEST_F(Icons, TheStackChoosesItsKind) {
  const std::set<MaterialId> items{10};
  const std::set<MaterialId> sprites{11};
  ModelIconCache models;
  auto handle = std::make_shared<const ui::TextureHandle>(nullptr, 77);
  auto with_mesh = std::make_shared<ModelIcon>();
  with_mesh->texture = handle;
  with_mesh->indices = {0, 1, 2};
  with_mesh->vertices = {{{0, 0}, {0, 0}, {255, 255, 255, 255}},
                         {{1, 0}, {1, 0}, {255, 255, 255, 255}},
                         {{0, 1}, {0, 1}, {255, 255, 255, 255}}};
  models[12] = with_mesh;
  auto empty = std::make_shared<ModelIcon>();
  empty->texture = handle;
  models[13] = empty;
  IconContext context{std::nullopt, nullptr, &items, &sprites, &models};

  std::vector<MaterialId> stack_cells(27, 0);
  stack_cells[0] = 10;
  stack_cells[26] = 4;

  enum class Kind { Flat, Faces, Model };
  struct Case {
    const char* what;
    MaterialId material;
    uint32_t mask;
    std::vector<MaterialId> cells;
    Kind kind;
    size_t faces;
  };
  const Case cases[] = {
      {"27 cells win over an item", 10, 0, stack_cells, Kind::Faces, 2 * 3},
      {"26 cells count for nothing", 3, 0, std::vector<MaterialId>(26, 3), Kind::Faces, 3},
      {"an item is flat", 10, 0, {}, Kind::Flat, 0},
      {"a sprite is flat", 11, 0x1FF, {}, Kind::Flat, 0},
      {"a model with a mesh", 12, 0, {}, Kind::Model, 0},
      {"an empty model falls through to the partial block", 13, 0b11, {}, Kind::Faces, 2 * 3},
      {"a partial block", 3, 0b11, {}, Kind::Faces, 2 * 3},
      {"27 air cells paint nothing", 3, 0, std::vector<MaterialId>(27, 0), Kind::Faces, 0},
  };
  for (const Case& c : cases) {
    first_vertex_ = list_->VtxBuffer.Size;
    paint_icon(context, *list_, {0, 0}, {48, 48}, c.material, c.mask, c.cells);
    const auto all = painted();
    switch (c.kind) {
      case Kind::Faces:
        EXPECT_EQ(filled().size(), c.faces * 4) << c.what;
        break;
      case Kind::Flat: {
        // The whole rectangle in the base colour, nothing else.
        const Bounds b = filled_bounds();
        EXPECT_EQ(b.min_x, 0) << c.what;
        EXPECT_EQ(b.max_x, 48) << c.what;
        EXPECT_EQ(b.max_y, 48) << c.what;
        EXPECT_EQ(count_colour(base_colour(c.material)), all.size()) << c.what;
        break;
      }
      case Kind::Model:
        // Only the model's own vertices, mapped into the 48-point square.
        ASSERT_EQ(all.size(), 3u) << c.what;
        EXPECT_EQ(all[1].pos.x, 48) << c.what;
        EXPECT_EQ(all[2].pos.y, 48) << c.what;
        break;
    }
  }
  // The model was painted with its own texture.
  const auto used = textures();
  EXPECT_NE(std::find(used.begin(), used.end(), ui::TextureId{77}), used.end());
}

TEST_F(Icons, TexturedFacesTakeTheTileTintedPerFace) {
  AtlasLookup atlas;
  atlas.tiles = {0, 1, 2, 3};
  atlas.tiles_per_row = 2;
  IconContext context{ui::TextureId{42}, &atlas, nullptr, nullptr, nullptr};
  paint_cube_icon(context, *list_, {0, 0}, {60, 60}, 3);
  const auto all = painted();
  const AtlasRect r = atlas.tile_rect(3);
  // Left, right, top: four tinted corners each, P0..P3 on the tile's corners.
  const std::array<uint8_t, 3> tints{153, 198, 255};
  size_t at = 0;
  for (uint8_t tint : tints) {
    while (at < all.size() && colour_of(all[at])[3] != 255) ++at;
    ASSERT_LE(at + 4, all.size());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(colour_of(all[at + i]), (std::array<uint8_t, 4>{tint, tint, tint, 255}));
    }
    EXPECT_EQ(all[at].uv.x, r[0]);
    EXPECT_EQ(all[at].uv.y, r[1]);
    EXPECT_EQ(all[at + 1].uv.x, r[2]);
    EXPECT_EQ(all[at + 2].uv.y, r[3]);
    EXPECT_EQ(all[at + 3].uv.x, r[0]);
    at += 4;
  }
  const auto used = textures();
  EXPECT_NE(std::find(used.begin(), used.end(), ui::TextureId{42}), used.end());

  // With the texture but no atlas installed the faces stay untextured.
  AtlasLookup none;
  IconContext bare{ui::TextureId{42}, &none, nullptr, nullptr, nullptr};
  first_vertex_ = list_->VtxBuffer.Size;
  paint_cube_icon(bare, *list_, {0, 0}, {60, 60}, 0);
  EXPECT_EQ(count_colour({36, 54, 72, 255}), 4u);
}

TEST_F(Icons, AModelIconDropsTrianglesWithIndicesPastItsVertices) {
  auto handle = std::make_shared<const ui::TextureHandle>(nullptr, 5);
  ModelIcon icon;
  icon.texture = handle;
  icon.vertices = {{{0, 0}, {0, 0}, {1, 2, 3, 4}}, {{1, 0}, {1, 0}, {1, 2, 3, 4}}, {{0, 1}, {0, 1}, {1, 2, 3, 4}}};
  icon.indices = {0, 1, 2, 0, 1, 3, 2, 1, 0, 7};
  paint_model_icon(*list_, {10, 10}, {30, 50}, icon);
  const auto all = painted();
  ASSERT_EQ(all.size(), 6u);
  // The unit square lands on the 20 x 20 square centred in the rectangle.
  EXPECT_EQ(all[0].pos.x, 10);
  EXPECT_EQ(all[0].pos.y, 20);
  EXPECT_EQ(all[1].pos.x, 30);
  EXPECT_EQ(all[2].pos.y, 40);
  EXPECT_EQ(colour_of(all[0]), (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace varnok::client::icons
