/*
 * Checks what a frame hands to the renderer: figures, camera, field of view, model blocks and
 * flickering lights. A typical test sets up session state through `app()`, runs `frame()`, then
 * reads the result back through `renderer()`. Block lists must be uploaded or meshed before the
 * frame that is to draw from them. Bodies and entities are placed in cells, three to a block,
 * while figures and lights come out in blocks measured from the camera. The argument of `frame()`
 * is the elapsed time in seconds, which moves the eased values.
 */
#include "client/app/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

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
  // The cases share one session, so entities and installed models from the case before are cleared
  // first. A row marked installed must name a model, because the name is dereferenced.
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
    // Modelled figures are grouped by model name, so the count is the sum over the groups and not
    // the number of names.
    for (const auto& [id, list] : f.models) modelled += list.size();
    EXPECT_EQ(modelled, c.modelled);
  }
}

// 982 is 977 + 5, so ids 5 and 982 leave the same remainder and share a time offset. Id 6 shows
// that neighbouring ids differ.
TEST_F(SceneTest, FiguresAreTimedByIdModulo977AndPlacedAgainstTheCamera) {
  add_entity(5, "engine:humanoid", {30, 3, 24});
  add_entity(982, "engine:humanoid");
  add_entity(6, "engine:humanoid");
  frame(0.0f);
  const auto& f = renderer().figures.humanoids;
  ASSERT_EQ(f.size(), 4u);
  // Ascending ids: 5, 6, 982.
  EXPECT_FLOAT_EQ(f[0].time, f[2].time) << "5 and 982 animate in step";
  // One step in the remainder is worth 0.037 s.
  EXPECT_NEAR(f[1].time - f[0].time, 0.037f, 1e-5f);
  EXPECT_FLOAT_EQ(f[3].time, 10.0f) << "the own figure has no offset";
  // Entity 5 stands at (10, 1, 8) blocks; the camera is at the eye above (8, 0, 8).
  EXPECT_NEAR(f[0].offset[0], 2.0f, 1e-5f);
  // The figure's feet are 1 block up and the eye is 1.62 up, so the offset is negative: -0.62.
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
  // 48 cells are 16 blocks, which is chunk 1 with offset 0. At -1e-7 cells the chunk is -1 and the
  // exact offset is about 16 - 3e-8, which a float rounds to 16. The result must therefore be held
  // at the largest float below 16, or the offset would lie outside its own chunk.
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
  // The eye is at z 8 and the camera moves back 4, to z 4. The feet stay at z 8, so they are 4 in
  // front of the camera.
  EXPECT_NEAR(app().camera_offset[2], 4.0f, 1e-5f);
  EXPECT_NEAR(app().camera_offset[1], 1.62f, 1e-5f);
  ASSERT_TRUE(renderer().own_feet);
  EXPECT_NEAR((*renderer().own_feet)[2], 4.0f, 1e-5f);
  EXPECT_TRUE(renderer().third_person);
}

TEST_F(SceneTest, TheFieldOfViewWidensFastAndNarrowsSlowly) {
  // The setting is in degrees and the session's `fov` in radians.
  const float setting = app().settings.fov_degrees * 0.017453292f;
  app().fov = setting;
  app().body->body.vel = {0.84f, 0, 0};  // full speed: 0.209 wider
  frame(0.1f);
  // The gap to the target shrinks exponentially, at 9 per second when widening. After 0.1 s, 1 -
  // exp(-0.9), or about 59%, of the 0.209 is covered.
  EXPECT_NEAR(app().fov, setting + 0.209f * (1 - std::exp(-0.9f)), 1e-5f);
  const float wide = app().fov;
  app().body->body.vel = {0, 0, 0};
  frame(0.1f);
  // Narrowing runs at 5 per second, so the same 0.1 s closes about 39% of the gap.
  EXPECT_NEAR(app().fov, wide + (setting - wide) * (1 - std::exp(-0.5f)), 1e-5f);
  // Ten seconds in all, which leaves a share of exp(-50), far below the tolerance.
  for (int i = 0; i < 200; ++i) frame(0.05f);
  EXPECT_NEAR(app().fov, setting, 1e-5f) << "back to the setting at rest";
}

// The drop closes at a constant rate: 1.5 in 0.1 s is 15 a second, so 0.05 s takes off 0.75. The
// rate has to be kept from the first frame. Working it out again from the remaining 0.75 would
// leave -0.375 after the second frame instead of zero.
TEST_F(SceneTest, TheEyeDropClosesWithinATenthOfASecond) {
  app().body->step_offset = -1.5f;
  frame(0.05f);
  EXPECT_FLOAT_EQ(app().body->step_offset, -0.75f);
  frame(0.05f);
  EXPECT_EQ(app().body->step_offset, 0.0f);
  EXPECT_EQ(app().body->step_offset_rate, 0.0f);
}

TEST_F(SceneTest, ModelBlocksDrawOnlyWithTheirModelInstalled) {
  // Both materials have a model in the table, but just the lamp's gets installed below. The single
  // entry expected in `models` also rules out an empty list for the other.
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
  // Its centre is about 0.72 blocks from the camera, against 1.32 for the nearest torch, so it
  // would take the first slot if materials weren't filtered.
  data.flicker_blocks.push_back({5, 8, 1, 8});  // not a flickering material
  renderer().upload_chunk_mesh(ChunkPos{0, 0, 0}, data);
  // These sit at x 32 to 35, at least 24.5 blocks off along x, and must lose to the sixteen in the
  // camera's chunk.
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
  // The depth byte is scaled to 0 to 1, so 255 gives 1.0, while the 3 after it passes through
  // unscaled.
  EXPECT_FLOAT_EQ(t[0][4], 1.0f);
  EXPECT_FLOAT_EQ(t[0][5], 3.0f);
  // The phase comes from the block's own position, not its offset from the camera, so it doesn't
  // change as the camera moves.
  EXPECT_FLOAT_EQ(t[0][6], flicker_phase(7, 0, 8));
  EXPECT_EQ(t[0][7], 0.0f);
  EXPECT_FLOAT_EQ(t[1][0], 0.5f);
  // Slots alternate outwards from the camera: x 7, 8, 6, 9, with centres at -0.5, 0.5, -1.5 and
  // 1.5.
  EXPECT_FLOAT_EQ(t[2][0], -1.5f);
  EXPECT_FLOAT_EQ(t[3][0], 1.5f);
  for (const FlickerLight& l : t) EXPECT_LT(std::fabs(l[0]), 8.0f) << "none of the far chunk's";
}

// A world of lamps and model blocks taken in as the server sends it and meshed
// as the frames mesh it: the lamp chunks list only the lamps that show (those
// with a side open to air or to a chunk not held), the frame's sixteen
// flickering lights are the nearest of all listed, and the model blocks drawn
// are the nearest the frame's bound allows, however many chunks hold them.
TEST_F(SceneTest, LampsAndModelBlocksOfManyChunksGiveTheNearestWithinBounds) {
  // A failed ASSERT inside the lambda returns from the lambda alone, so the test itself carries
  // on.
  auto send = [&](net::NetEvent e) { ASSERT_TRUE(h.events->send(std::move(e)).ok()); };
  wire::MaterialEntry lamp;
  lamp.material = 4;
  lamp.id = "m:lamp";
  lamp.placeable = true;
  lamp.flicker = wire::MaterialFlicker{200, 5};
  wire::MaterialEntry chair = lamp;
  chair.material = 9;
  chair.id = "m:chair";
  // The chair began as a copy of the lamp, so it would flicker too if this were left set.
  chair.flicker.reset();
  chair.model = "m:chair_model";
  send(net::NetEvent{net::NetEvent::MaterialTextures{{lamp, chair}, {}}});
  for (int32_t x = -1; x <= 1; ++x) {
    for (int32_t y = -1; y <= 1; ++y) {
      for (int32_t z = -1; z <= 1; ++z) {
        send(net::NetEvent{net::NetEvent::ChunkData{
            {x, y, z}, std::make_unique<Chunk>(Chunk::uniform({x, y, z}, 4)), {}, std::nullopt}});
      }
    }
  }
  // Eight chunks of chairs, starting at x 3. Column x 2 is left out so that the lamp chunks at x 1
  // still border a chunk that isn't held.
  for (int32_t x = 3; x <= 4; ++x) {
    for (int32_t z = 0; z <= 3; ++z) {
      send(net::NetEvent{net::NetEvent::ChunkData{
          {x, 0, z}, std::make_unique<Chunk>(Chunk::uniform({x, 0, z}, 9)), {}, std::nullopt}});
    }
  }
  renderer().installed_models = {"m:chair_model"};
  ASSERT_TRUE(app().apply_server_messages());
  // Meshing is spread over calls and may leave a job pending, so the loop waits for both queues
  // and the job. The limit of 100 rounds keeps a mesh that never finishes from hanging the test.
  for (int i = 0; i < 100 && !(app().world.remesh.empty() && app().world.remesh_now.empty() && !app().mesh_job); ++i) {
    app().remesh_within_budget();
  }
  ASSERT_TRUE(app().world.remesh.empty());

  const BlockLists& lamps = renderer().flicker_lists;
  EXPECT_FALSE(lamps.contains(ChunkPos{0, 0, 0})) << "every lamp of the middle chunk is walled in by lamps";
  ASSERT_TRUE(lamps.contains(ChunkPos{1, 1, 1}));
  // 4096 - 3375 = 721: the lamps left out are those on none of the three outer faces.
  EXPECT_EQ(lamps.at({1, 1, 1}).size(), 16u * 16 * 16 - 15 * 15 * 15) << "the three outer faces show";
  EXPECT_EQ(lamps.at({1, 0, 0}).size(), 16u * 16) << "only the face towards no chunk";

  frame();
  // The sixteen nearest of every listed lamp, ties in the order listed.
  struct Candidate {
    double distance;
    std::array<float, 3> centre;
  };
  // The expected answer is worked out by brute force from the full lists. The nearest open face is
  // the underside at y -16, and the sixteen winners are its 4 x 4 patch at x and z 6 to 9. These
  // hold many equal distances, so order matters.
  std::vector<Candidate> all;
  const std::array<double, 3> camera{8.0, 1.62, 8.0};
  for (const auto& [key, list] : lamps) {
    for (const mesher::FlickerBlock& m : list) {
      const std::array<float, 3> c{static_cast<float>(key.x * 16.0 - camera[0] + m.x + 0.5),
                                   static_cast<float>(key.y * 16.0 - camera[1] + m.y + 0.5),
                                   static_cast<float>(key.z * 16.0 - camera[2] + m.z + 0.5)};
      all.push_back({static_cast<double>(c[0]) * c[0] + static_cast<double>(c[1]) * c[1] +
                         static_cast<double>(c[2]) * c[2],
                     c});
    }
  }
  // The sort has to be stable: lamps at equal distance must keep their list order, or the slot by
  // slot comparison below could fail on a correct result.
  std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  ASSERT_EQ(renderer().flicker_count, 16u);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(renderer().flicker_lights[i][0], all[i].centre[0]) << i;
    EXPECT_FLOAT_EQ(renderer().flicker_lights[i][1], all[i].centre[1]) << i;
    EXPECT_FLOAT_EQ(renderer().flicker_lights[i][2], all[i].centre[2]) << i;
  }

  // Model blocks stand side by side and none hides another: all are listed,
  // and the frame draws the nearest 4,096 of the 32,768.
  size_t listed = 0;
  for (const auto& [key, list] : renderer().model_lists) listed += list.size();
  EXPECT_EQ(listed, 8u * 4096);
  const auto& chairs = renderer().figures.models.at("m:chair_model");
  ASSERT_EQ(chairs.size(), 4096u);
  auto distance = [](const render::Figure& f) {
    return f.offset[0] * f.offset[0] + f.offset[1] * f.offset[1] + f.offset[2] * f.offset[2];
  };
  float farthest = 0;
  for (const render::Figure& f : chairs) farthest = std::max(farthest, distance(f));
  std::vector<float> every;
  for (const auto& [key, list] : renderer().model_lists) {
    for (const mesher::ModelBlock& m : list) {
      render::Figure f;
      // A model block is measured from the centre of its floor, so y gets no half block, unlike
      // the lamps above.
      f.offset = {static_cast<float>(key.x * 16.0 - camera[0] + m.x + 0.5), static_cast<float>(key.y * 16.0 - camera[1] + m.y),
                  static_cast<float>(key.z * 16.0 - camera[2] + m.z + 0.5)};
      every.push_back(distance(f));
    }
  }
  // This puts the 4,096th smallest distance at index 4095. Comparing distances and not blocks
  // leaves ties at the limit free to go either way, and the factor 1.0001 absorbs float rounding.
  std::nth_element(every.begin(), every.begin() + 4095, every.end());
  EXPECT_LE(farthest, every[4095] * 1.0001f) << "the nearest ones";
}

TEST(Flicker, PhaseAndFactorFollowTheBlockHash) {
  struct Case {
    int32_t x, y, z;
    float phase;
  };
  // The phase wraps instead of going negative: x -1 gives 100 - 9.3 = 90.7.
  const Case cases[] = {{0, 0, 0, 0.0f}, {1, 0, 0, 9.3f}, {-1, 0, 0, 90.7f}, {0, 1, 0, 66.3f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(flicker_phase(c.x, c.y, c.z), c.phase) << c.x << " " << c.y;

  EXPECT_EQ(flicker_factor(3, 4, 5, 0, 10, 1.5f), 1.0f) << "no depth, no flicker";
  // The factor must stay within 0 to 1 at full depth, at the start as well as nearly an hour in.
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
  // Icons are matched by the model name they hold, not by their key, so a new "m:lamp" must drop
  // entry 5 and leave the cow's alone.
  cache->emplace(5, lamp);
  cache->emplace(6, cow);
  app().tables.model_icons = cache;
  app().on_model("m:lamp", std::make_unique<model::Model>());
  // Looked up through the session's tables and not the local `cache`, so the check holds whether
  // the map was edited or replaced.
  EXPECT_FALSE(app().tables.model_icons->contains(5)) << "built again from the new model";
  EXPECT_TRUE(app().tables.model_icons->contains(6));
  EXPECT_EQ(renderer().loaded_models, (std::vector<std::string>{"m:lamp"}));
}

TEST_F(SceneTest, NoBodyChangesNothing) {
  app().body.reset();
  // Without a body there is no eye to place the camera at, so neither figures nor viewmodel may be
  // handed over, not even as empty lists.
  app().prepare_scene(1.0f, 0.016f);
  EXPECT_EQ(renderer().figure_handovers, 0);
  EXPECT_EQ(renderer().viewmodel_handovers, 0);
}

}  // namespace
}  // namespace varnok::client
