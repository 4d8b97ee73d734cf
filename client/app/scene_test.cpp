#include "client/app/scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "client/app/model_icons.h"
#include "client/app/testing/scene_fixture.h"

namespace varnok::client {
namespace {

using testing::SceneTest;

// Figures -------------------------------------------------------------------

TEST_F(SceneTest, OnlyTheBuiltInFigureAndInstalledModelsDraw) {
  struct Case {
    const char* what;
    std::optional<std::string> model;
    bool installed;
    bool has_states;
    std::size_t humanoids;  // entity figures
    std::size_t modelled;
  };
  const Case cases[] = {
      {"the built-in figure needs no model", "engine:humanoid", false, true, 1, 0},
      {"a model not yet installed", "m:cow", false, true, 0, 0},
      {"an installed model", "m:cow", true, true, 0, 1},
      {"no model at all", std::nullopt, false, true, 0, 0},
      {"a track with no states", "engine:humanoid", false, false, 0, 0},
      {"a name that merely starts like the built-in one", "engine:humanoid2", false, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app().entities.entries.clear();
    renderer().installed_models.clear();
    if (c.installed) renderer().installed_models.insert(*c.model);
    EntityRecord& e = add_entity(3, c.model);
    if (!c.has_states) e.track.entries.clear();
    frame();
    const SceneFigures& f = renderer().figures;
    EXPECT_EQ(f.entity_figures, c.humanoids);
    ASSERT_EQ(f.humanoids.size(), c.humanoids + 1) << "the own figure comes last";
    EXPECT_TRUE(f.own_figure);
    std::size_t modelled = 0;
    for (const auto& [id, list] : f.models) modelled += list.size();
    EXPECT_EQ(modelled, c.modelled);
  }
}

TEST_F(SceneTest, FiguresAreTimedByIdModulo977AndPlacedAgainstTheCamera) {
  add_entity(5, "engine:humanoid", {30, 3, 24});
  add_entity(982, "engine:humanoid");
  add_entity(6, "engine:humanoid");
  frame(0.0f);
  const auto& f = renderer().figures.humanoids;
  ASSERT_EQ(f.size(), 4u);
  // Ascending ids: 5, 6, 982.
  EXPECT_FLOAT_EQ(f[0].time, f[2].time) << "5 and 982 animate in step";
  EXPECT_NEAR(f[1].time - f[0].time, 0.037f, 1e-5f);
  EXPECT_FLOAT_EQ(f[3].time, 10.0f) << "the own figure has no offset";
  // Entity 5 stands at (10, 1, 8) blocks; the camera is at the eye above (8, 0, 8).
  EXPECT_NEAR(f[0].offset[0], 2.0f, 1e-5f);
  EXPECT_NEAR(f[0].offset[1], 1.0f - 1.62f, 1e-5f);
  EXPECT_NEAR(f[0].offset[2], 0.0f, 1e-5f);
  EXPECT_EQ(f[0].pivot, 0.0f) << "no collider";
  EXPECT_EQ(f[3].yaw, -app().yaw);
}

TEST_F(SceneTest, TheCameraOffsetStaysBelowSixteen) {
  struct Case {
    const char* what;
    float x;  // cells of the body in chunk 0
    int32_t chunk;
    float offset;
  };
  const Case cases[] = {
      {"exactly on a boundary", 48.0f, 1, 0.0f},
      {"a hair below the next boundary", -1e-7f, -1, 15.999999f},
      {"inside", 24.0f, 0, 8.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app().body->body.pos[0] = c.x;
    frame();
    EXPECT_EQ(app().camera_chunk.x, c.chunk);
    EXPECT_EQ(app().camera_offset[0], c.offset);
    EXPECT_LT(app().camera_offset[0], 16.0f);
  }
}

TEST_F(SceneTest, ThirdPersonPullsTheCameraFourBlocksBack) {
  app().third_person = true;
  frame();
  // Looking along +z from the eye at (8, 1.62, 8).
  EXPECT_EQ(app().camera_chunk.z, 0);
  EXPECT_NEAR(app().camera_offset[2], 4.0f, 1e-5f);
  EXPECT_NEAR(app().camera_offset[1], 1.62f, 1e-5f);
  ASSERT_TRUE(renderer().own_feet);
  EXPECT_NEAR((*renderer().own_feet)[2], 4.0f, 1e-5f);
  EXPECT_TRUE(renderer().third_person);
}

TEST_F(SceneTest, TheFieldOfViewWidensFastAndNarrowsSlowly) {
  const float setting = app().settings.fov_degrees * 0.017453292f;
  app().fov = setting;
  app().body->body.vel = {0.84f, 0, 0};  // full speed: 0.209 wider
  frame(0.1f);
  EXPECT_NEAR(app().fov, setting + 0.209f * (1 - std::exp(-0.9f)), 1e-5f);
  const float wide = app().fov;
  app().body->body.vel = {0, 0, 0};
  frame(0.1f);
  EXPECT_NEAR(app().fov, wide + (setting - wide) * (1 - std::exp(-0.5f)), 1e-5f);
  for (int i = 0; i < 200; ++i) frame(0.05f);
  EXPECT_NEAR(app().fov, setting, 1e-5f) << "back to the setting at rest";
}

TEST_F(SceneTest, TheEyeDropClosesWithinATenthOfASecond) {
  app().body->step_offset = -1.5f;
  frame(0.05f);
  EXPECT_FLOAT_EQ(app().body->step_offset, -0.75f);
  frame(0.05f);
  EXPECT_EQ(app().body->step_offset, 0.0f);
  EXPECT_EQ(app().body->step_offset_rate, 0.0f);
}

TEST_F(SceneTest, ModelBlocksDrawOnlyWithTheirModelInstalled) {
  app().tables.block_models = {{9, "m:lamp"}, {10, "m:gone"}};
  mesher::ChunkMeshData data;
  data.model_blocks = {{9, 1, 2, 3}, {10, 4, 4, 4}};
  renderer().upload_chunk_mesh(ChunkPos{0, 0, 0}, data);
  renderer().installed_models = {"m:lamp"};
  frame();
  const auto& models = renderer().figures.models;
  ASSERT_EQ(models.size(), 1u);
  const auto& lamp = models.at("m:lamp");
  ASSERT_EQ(lamp.size(), 1u);
  // On the centre of the block's floor, against the camera at (8, 1.62, 8).
  EXPECT_NEAR(lamp[0].offset[0], 1.5f - 8.0f, 1e-5f);
  EXPECT_NEAR(lamp[0].offset[1], 2.0f - 1.62f, 1e-5f);
  EXPECT_NEAR(lamp[0].offset[2], 3.5f - 8.0f, 1e-5f);
  EXPECT_EQ(lamp[0].tint, (std::array<float, 3>{1, 1, 1}));
}

TEST_F(SceneTest, TheSixteenNearestFlickeringBlocksLight) {
  frame();
  EXPECT_EQ(renderer().flicker_count, 0u);
  EXPECT_EQ(renderer().flicker_lights, FlickerTable{}) << "no flicker table: all zero";

  app().tables.flicker = {{4, {255, 3}}};
  mesher::ChunkMeshData data;
  // Twenty torches along x at y 0, z 8: the camera is at x 8, so the nearest
  // are x 0 to 15 in order of distance.
  for (uint8_t x = 0; x < 16; ++x) data.flicker_blocks.push_back({4, x, 0, 8});
  data.flicker_blocks.push_back({5, 8, 1, 8});  // not a flickering material
  renderer().upload_chunk_mesh(ChunkPos{0, 0, 0}, data);
  mesher::ChunkMeshData far;
  for (uint8_t x = 0; x < 4; ++x) far.flicker_blocks.push_back({4, x, 0, 8});
  renderer().upload_chunk_mesh(ChunkPos{2, 0, 0}, far);
  frame();
  ASSERT_EQ(renderer().flicker_count, 16u);
  const FlickerTable& t = renderer().flicker_lights;
  EXPECT_FLOAT_EQ(t[0][0], -0.5f) << "x 7 ties with x 8 and was collected first";
  EXPECT_FLOAT_EQ(t[0][1], 0.5f - 1.62f);
  EXPECT_FLOAT_EQ(t[0][2], 0.5f);
  EXPECT_FLOAT_EQ(t[0][3], 8.0f);
  EXPECT_FLOAT_EQ(t[0][4], 1.0f);
  EXPECT_FLOAT_EQ(t[0][5], 3.0f);
  EXPECT_FLOAT_EQ(t[0][6], flicker_phase(7, 0, 8));
  EXPECT_EQ(t[0][7], 0.0f);
  EXPECT_FLOAT_EQ(t[1][0], 0.5f);
  EXPECT_FLOAT_EQ(t[2][0], -1.5f);
  EXPECT_FLOAT_EQ(t[3][0], 1.5f);
  for (const FlickerLight& l : t) EXPECT_LT(std::fabs(l[0]), 8.0f) << "none of the far chunk's";
}

TEST(Flicker, PhaseAndFactorFollowTheBlockHash) {
  struct Case {
    int32_t x, y, z;
    float phase;
  };
  const Case cases[] = {{0, 0, 0, 0.0f}, {1, 0, 0, 9.3f}, {-1, 0, 0, 90.7f}, {0, 1, 0, 66.3f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(flicker_phase(c.x, c.y, c.z), c.phase) << c.x << " " << c.y;

  EXPECT_EQ(flicker_factor(3, 4, 5, 0, 10, 1.5f), 1.0f) << "no depth, no flicker";
  for (float t : {0.0f, 0.25f, 17.0f, 3599.0f}) {
    const float f = flicker_factor(3, 4, 5, 255, 10, t);
    EXPECT_GE(f, 0.0f);
    EXPECT_LE(f, 1.0f);
    EXPECT_GE(flicker_factor(3, 4, 5, 128, 10, t), f) << "half the depth dims less";
  }
  EXPECT_NE(flicker_factor(3, 4, 5, 255, 10, 0.0f), flicker_factor(3, 4, 5, 255, 10, 0.35f)) << "it moves";
}

TEST_F(SceneTest, AModelArrivingAgainRebuildsTheIconsDrawnFromIt) {
  auto cache = std::make_shared<ModelIconCache>();
  auto lamp = std::make_shared<ModelIcon>();
  lamp->model = "m:lamp";
  auto cow = std::make_shared<ModelIcon>();
  cow->model = "m:cow";
  cache->emplace(5, lamp);
  cache->emplace(6, cow);
  app().tables.model_icons = cache;
  app().on_model("m:lamp", std::make_unique<model::Model>());
  EXPECT_FALSE(app().tables.model_icons->contains(5)) << "built again from the new model";
  EXPECT_TRUE(app().tables.model_icons->contains(6));
  EXPECT_EQ(renderer().loaded_models, (std::vector<std::string>{"m:lamp"}));
}

TEST_F(SceneTest, NoBodyChangesNothing) {
  app().body.reset();
  app().prepare_scene(1.0f, 0.016f);
  EXPECT_EQ(renderer().figure_handovers, 0);
  EXPECT_EQ(renderer().viewmodel_handovers, 0);
}

}  // namespace
}  // namespace varnok::client
