#include "core/phys/predict.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/phys/testing/test_world.h"

namespace varnok {
namespace {

using testing::TestChunks;

constexpr MaterialId kStone = 5;
constexpr float kFloor = 9.0f;  // the top of the ground, in cells

// Air in the chunks -1..1 (y 0..1) around the origin on ground cells y 0 to 8.
struct Terrain {
  TestChunks chunks;
  Terrain() {
    chunks.fill_air({-1, 0, -1}, {1, 1, 1});
    chunks.fill_cells({-48, 0, -48}, {95, 8, 95}, kStone);
  }
  // Raises the ground under every x from `from` on to end below `top`.
  void ground_from(int32_t from, int32_t top) { chunks.fill_cells({from, 9, -48}, {95, top - 1, 95}, kStone); }
  VoxelWorld view() { return VoxelWorld(&chunks, {}, {}, nullptr, {}); }
};

PredictedBody standing(float x, float vx = 0) {
  PredictedBody p;
  p.body = Body{{x, kFloor, 24.0f}, {vx, 0, 0}, 0, true};
  return p;
}

const Drive kWalk{{1, 0}, Gait::Walk, false, false};

TEST(PredictStep, StepUpIsSmoothedAndReplaysLeaveItAlone) {
  for (const bool replay : {false, true}) {
    Terrain t;
    t.ground_from(27, 10);  // a one-cell lip at x = 27
    PredictedBody p = standing(26, 0.5f);
    VoxelWorld w = t.view();
    phys::step_body_client(p, w, kWalk, {}, replay);
    EXPECT_EQ(p.body.pos[1], kFloor + 1) << replay;  // it did climb
    EXPECT_EQ(p.displacement[1], 0) << replay;
    EXPECT_GT(p.displacement[0], 0) << replay;
    EXPECT_EQ(p.step_offset, replay ? 0 : 1);
    EXPECT_FLOAT_EQ(p.step_offset_rate, replay ? 0 : 10);  // cells per second
  }
}

TEST(PredictStep, StepOffsetStopsAtThreeCells) {
  // Stairs of one cell up every two cells along x.
  Terrain t;
  for (int32_t step = 0; step < 16; ++step) t.ground_from(27 + 2 * step, 10 + step);
  PredictedBody p = standing(25);
  int climbs = 0;
  for (int i = 0; i < 60; ++i) {
    VoxelWorld w = t.view();
    const float y = p.body.pos[1];
    const bool was_on_ground = p.body.on_ground;
    phys::predict_step(p, w, static_cast<uint64_t>(i + 1), kWalk, {});
    if (was_on_ground && p.body.on_ground && p.body.pos[1] > y) ++climbs;
    EXPECT_LE(p.step_offset, 3.0f);
  }
  ASSERT_GE(climbs, 10);
  EXPECT_EQ(p.step_offset, 3.0f);
  EXPECT_FLOAT_EQ(p.step_offset_rate, 30);
}

TEST(PredictStep, StepDownIsSmoothedTheOtherWay) {
  Terrain t;
  t.chunks.fill_cells({30, 8, -48}, {95, 8, 95}, kAir);  // one cell lower from x = 30
  PredictedBody p = standing(31.0f - 3 * 0.645f, 0.645f);
  for (int i = 0; i < 6; ++i) {
    VoxelWorld w = t.view();
    phys::step_body_client(p, w, kWalk, {}, false);
    EXPECT_EQ(p.displacement[1], 0) << i;
  }
  EXPECT_NEAR(p.body.pos[1], kFloor - 1, 1.0f / 512);
  EXPECT_NEAR(p.step_offset, -1, 1.0f / 512);
}

TEST(PredictStep, AJumpIsNotSmoothed) {
  Terrain t;
  PredictedBody p = standing(24);
  VoxelWorld w = t.view();
  phys::step_body_client(p, w, Drive{{0, 0}, Gait::Walk, true, false}, {}, false);
  EXPECT_FALSE(p.body.on_ground);
  EXPECT_GT(p.displacement[1], 0);
  EXPECT_EQ(p.displacement[1], p.body.pos[1] - kFloor);
  EXPECT_EQ(p.step_offset, 0);
}

TEST(PredictStep, MovesWholeChunksOutOfThePosition) {
  Terrain t;
  PredictedBody p = standing(47.8f, 0.5f);
  VoxelWorld w = t.view();
  phys::step_body_client(p, w, kWalk, {}, false);
  EXPECT_EQ(p.chunk, (ChunkPos{1, 0, 0}));
  EXPECT_GE(p.body.pos[0], 0);
  EXPECT_LT(p.body.pos[0], 1);
  EXPECT_NEAR(p.displacement[0], p.body.pos[0] + 48 - 47.8f, 1e-4f);

  // The next step reads the world around the new chunk.
  const float x = p.body.pos[0];
  phys::step_body_client(p, w, kWalk, {}, false);
  EXPECT_EQ(w.base(), (ChunkPos{1, 0, 0}));
  EXPECT_GT(p.body.pos[0], x);
  EXPECT_EQ(p.body.pos[1], kFloor);

  // Walking back −x across the face.
  PredictedBody back = standing(0.2f, -0.5f);
  back.chunk = {1, 0, 0};
  const Drive west{{-1, 0}, Gait::Walk, false, false};
  phys::step_body_client(back, w, west, {}, false);
  EXPECT_EQ(back.chunk, (ChunkPos{0, 0, 0}));
  EXPECT_GT(back.body.pos[0], 47);
}

TEST(PredictStep, ColliderOverrideSetsTheBox) {
  // An overhang 3 cells above the floor from x = 27: a mount 2.7 cells tall
  // walks under it, the 5.4-cell player does not.
  Terrain t;
  t.chunks.fill_cells({27, 12, -48}, {95, 14, 95}, kStone);
  for (const bool riding : {false, true}) {
    PredictedBody p = standing(25);
    if (riding) p.collider = BoxSize{1.8f, 2.7f};
    for (int i = 0; i < 10; ++i) {
      VoxelWorld w = t.view();
      phys::step_body_client(p, w, kWalk, {}, false);
    }
    if (riding) {
      EXPECT_GT(p.body.pos[0], 28);
    } else {
      EXPECT_LT(p.body.pos[0], 27 - 0.9f);
    }
  }
}

TEST(PredictStep, HistoriesKeepTheNewestRecords) {
  Terrain t;
  PredictedBody p = standing(24);
  for (uint64_t seq = 1; seq <= 200; ++seq) {
    VoxelWorld w = t.view();
    phys::predict_step(p, w, seq, Drive{{0, seq % 2 ? 1.0f : -1.0f}, Gait::Walk, false, false}, {});
  }
  EXPECT_EQ(p.last_input_sequence, 200u);
  ASSERT_EQ(p.inputs.size(), 64u);
  ASSERT_EQ(p.states.size(), 128u);
  EXPECT_EQ(p.inputs.front().sequence, 137u);
  EXPECT_EQ(p.inputs.back().sequence, 200u);
  EXPECT_EQ(p.inputs.back().drive.walk[1], -1.0f);
  EXPECT_EQ(p.states.front().sequence, 73u);
  const StateRecord& last = p.states.back();
  EXPECT_EQ(last.sequence, 200u);
  EXPECT_EQ(last.chunk, p.chunk);
  EXPECT_EQ(last.pos, p.body.pos);
  EXPECT_EQ(last.vel, p.body.vel);
  EXPECT_TRUE(last.on_ground);
}

}  // namespace
}  // namespace varnok
