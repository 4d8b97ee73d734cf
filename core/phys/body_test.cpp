/*
 * Runs step_body on small hand-built terrains and compares the result with numbers worked out from
 * the default tuning. Terrain supplies the ground, fluid and frictions, step advances a
 * player-sized box by one tick over a fresh view, and the tests feed the returned body back in
 * when they need several ticks. Since the expected values follow from the MoveTuning defaults,
 * changing a default means working them out again.
 */
#include "core/phys/body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/phys/swim.h"
#include "core/phys/testing/test_world.h"

namespace varnok {
namespace {

using testing::TestChunks;
using testing::TestFluid;

constexpr MaterialId kStone = 5;
constexpr MaterialId kIce = 12;
constexpr float kWidth = 1.8f;
constexpr float kHeight = 5.4f;
constexpr float kFloor = 9.0f;  // the top of the ground

// Air in the chunks -1..1 around the origin, with ground (cells y 0 to 8)
// under every x below `ground_end`.
struct Terrain {
  TestChunks chunks;
  TestFluid fluid;
  std::vector<MaterialFriction> friction;

  explicit Terrain(int32_t ground_end = 96) {
    chunks.fill_air({-1, -1, -1}, {1, 1, 1});
    chunks.fill_cells({-48, 0, -48}, {ground_end - 1, 8, 95}, kStone);
  }
  // Cells from x = `from` on: the solid column now ends at `top` (exclusive).
  void ground_from(int32_t from, int32_t top) {
    // Clears the old column before refilling, so `top` may lie below the standard ground as well
    // as above it. The bounds of fill_cells are inclusive, hence `top - 1`.
    chunks.fill_cells({from, 0, -48}, {95, 8, 95}, kAir);
    chunks.fill_cells({from, 0, -48}, {95, top - 1, 95}, kStone);
  }
  // The view points into this Terrain's chunks and fluid, so it must not outlive it.
  VoxelWorld view() { return VoxelWorld(&chunks, {}, friction, &fluid, {}); }
};

Body standing(float x, float vx = 0) { return Body{{x, kFloor, 24.0f}, {vx, 0, 0}, 0, true}; }

Drive walking(Gait gait = Gait::Walk) { return Drive{{1, 0}, gait, false, false}; }

Body step(Terrain& t, const Body& b, const Drive& d, const MoveTuning& tuning = {}) {
  VoxelWorld w = t.view();
  return phys::step_body(w, b, d, tuning, kWidth, kHeight);
}

TEST(BodyStep, StandingStillStaysOnTheGround) {
  Terrain t;
  const Body b = step(t, standing(24), Drive{});
  EXPECT_EQ(b, standing(24));
}

TEST(BodyStep, ClimbsAOneCellLipButNotATwoCellWall) {
  // Walking into x = 27 with the box's face at 26.9.
  const float vx = 0.7f * (0.5f + 0.27642858f);
  {
    Terrain t;
    t.ground_from(27, 10);
    const Body b = step(t, standing(26, 0.5f), walking());
    EXPECT_EQ(b.pos[1], kFloor + 1);
    EXPECT_FLOAT_EQ(b.pos[0], 26 + vx);
    EXPECT_FLOAT_EQ(b.vel[0], vx);
    EXPECT_TRUE(b.on_ground);
  }
  {
    Terrain t;
    t.ground_from(27, 11);
    const Body b = step(t, standing(26, 0.5f), walking());
    EXPECT_EQ(b.pos[1], kFloor);
    // The sweep leaves a gap of 1/1024 between the box's face and the wall.
    EXPECT_FLOAT_EQ(b.pos[0], 27 - 0.9f - 1.0f / 1024);
    EXPECT_EQ(b.vel[0], 0);
    EXPECT_TRUE(b.on_ground);
  }
}

TEST(BodyStep, SneakingStopsAtTheLedge) {
  Terrain t(30);
  Body b = standing(28);
  // The ledge is 2.9 cells away, about 15 steps at 0.195, so the remaining steps check that
  // pushing on against the edge does not creep over it.
  for (int i = 0; i < 40; ++i) {
    b = step(t, b, walking(Gait::Sneak));
    VoxelWorld w = t.view();
    ASSERT_TRUE(phys::has_support(w, b.pos, kWidth)) << "step " << i;
    ASSERT_EQ(b.pos[1], kFloor);
  }
  // The footprint's back edge stays over the ground, within 1/16 of a sneak step.
  EXPECT_LT(b.pos[0], 30 + 0.9f);
  // Four halvings leave at most 1/16 of a step between the stop and the true edge.
  EXPECT_GT(b.pos[0], 30 + 0.9f - 0.195f / 16);
  EXPECT_EQ(b.vel[0], 0);

  Body walker = standing(28);
  // The same ledge without sneaking: the walker passes it and is well into its fall after 20
  // steps.
  for (int i = 0; i < 20; ++i) walker = step(t, walker, walking());
  EXPECT_LT(walker.pos[1], kFloor - 3);
}

// Walks +x at steady walking speed, starting so that the third step ends with
// the box entirely over x 30 to 32.
std::vector<Body> walk_across(Terrain& t) {
  std::vector<Body> trail;
  // Starts at 29.065 and gains 0.645 a step, so the third step ends at x 31 with the box from 30.1
  // to 31.9.
  Body b = standing(31.0f - 3 * 0.645f, 0.645f);
  for (int i = 0; i < 8; ++i) trail.push_back(b = step(t, b, walking()));
  return trail;
}

TEST(BodyStep, WalksDownAOneCellStepButFallsTwo) {
  Terrain one;
  one.ground_from(30, 8);
  const std::vector<Body> down = walk_across(one);
  for (const Body& b : down) EXPECT_TRUE(b.on_ground);
  EXPECT_NEAR(down.back().pos[1], kFloor - 1, 1.0f / 512);

  Terrain two;
  // Two cells down is out of reach: after one tick of gravity the feet are at 8.76, and a sweep of
  // 1 ends at 7.76, still above 7.
  two.ground_from(30, 7);
  const std::vector<Body> fall = walk_across(two);
  EXPECT_FALSE(fall[2].on_ground);
}

TEST(BodyStep, KeepsItsHeightOverANarrowNotchButFallsIntoADeepOne) {
  Terrain shallow;
  // The notch is two cells wide. From x 31 the look ahead lands at 32.8, over solid ground again,
  // so the body is lifted back to its old height.
  shallow.chunks.fill_cells({30, 8, -48}, {31, 8, 95}, kAir);
  for (const Body& b : walk_across(shallow)) {
    EXPECT_TRUE(b.on_ground);
    EXPECT_NEAR(b.pos[1], kFloor, 1e-5);
  }
  Terrain deep;
  // Two cells deep, the downward sweep finds no floor, so the ground beyond the notch is not even
  // considered.
  deep.chunks.fill_cells({30, 7, -48}, {31, 8, 95}, kAir);
  const std::vector<Body> trail = walk_across(deep);
  EXPECT_FALSE(trail[2].on_ground);
  EXPECT_LT(trail[2].pos[1], kFloor);
}

TEST(BodyStep, JumpsAgainOnTheTwentiethStep) {
  Terrain t;
  const Drive jump{{0, 0}, Gait::Walk, true, false};
  Body b = standing(24);
  std::vector<int> jumps;
  for (int i = 1; i <= 45; ++i) {
    b = step(t, b, jump);
    // The cooldown equals 20 only right after a jump, which marks the steps where one began.
    if (b.jump_cooldown == 20) jumps.push_back(i);
    if (i == 1) {
      EXPECT_EQ(b.vel[1], 1.3416408f);
    }
  }
  EXPECT_EQ(jumps, (std::vector<int>{1, 21, 41}));
}

TEST(BodyStep, FallingNeverPassesTerminalSpeed) {
  TestChunks column;
  column.fill_air({0, -4, 0}, {0, 9, 0});
  VoxelWorld w(&column, {}, {}, nullptr, {});
  // Terminal speed takes 11.76 / 0.24 = 49 steps. All 70 steps fall about 541 cells, from 430 to
  // about -111, which stays inside the loaded column.
  Body b{{24, 430, 24}, {0, 0, 0}, 0, false};
  bool reached = false;
  for (int i = 0; i < 70; ++i) {
    b = phys::step_body(w, b, Drive{}, MoveTuning{}, kWidth, kHeight);
    ASSERT_GE(b.vel[1], -11.76f);
    reached = reached || b.vel[1] == -11.76f;
  }
  EXPECT_TRUE(reached);
  EXPECT_FALSE(w.touched_absent());
}

TEST(BodyStep, FlyingSetsTheVerticalSpeed) {
  Terrain t;
  const Body hovering{{24, 20, 24}, {0, 0, 0}, 0, false};
  struct Case {
    const char* name;
    Gait gait;
    bool jump;
    float vy;
  };
  const Case cases[] = {
      {"sprint and jump rise", Gait::Sprint, true, 0.84f * 2.5f},
      {"walk and jump rise", Gait::Walk, true, 0.645f * 2.5f},
      {"no jump hovers", Gait::Sprint, false, 0},
      {"sneak sinks", Gait::Sneak, false, -0.195f * 2.5f},
      {"sneak and jump rise slowly", Gait::Sneak, true, 0.195f * 2.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Body b = step(t, hovering, Drive{{0, 0}, c.gait, c.jump, true});
    EXPECT_FLOAT_EQ(b.vel[1], c.vy);
    EXPECT_FLOAT_EQ(b.pos[1], 20 + c.vy);
  }
}

TEST(BodyStep, FullySubmergedRisesOrSinksWhenSneaking) {
  Terrain t;
  // Fluid cells are three cells high, so this water reaches from y 12 to 48 and covers the box
  // from 15 to 20.4.
  t.fluid.fill({0, 4, 0}, {15, 15, 15}, 1, 27);
  const Body idle{{24, 15, 24}, {0, 0, 0}, 0, false};
  {
    VoxelWorld w = t.view();
    ASSERT_EQ(swim::submerged_fraction(w, phys::body_box(idle.pos, kWidth, kHeight)), 1.0f);
  }
  Body b = step(t, idle, Drive{});
  EXPECT_FLOAT_EQ(b.vel[1], 0.06f * 0.8f);
  for (int i = 0; i < 40; ++i) b = step(t, b, Drive{});
  // The speed settles where v = (v + 0.06) * 0.8, which gives 0.24.
  EXPECT_NEAR(b.vel[1], 0.24f, 1e-3);
  EXPECT_FLOAT_EQ(step(t, idle, Drive{{0, 0}, Gait::Sneak, false, false}).vel[1], (0.06f - 0.135f) * 0.8f);
}

TEST(BodyStep, ASwimmerWithItsHeadOutLeavesTheWater) {
  Terrain t;
  t.fluid.fill({0, 3, 0}, {15, 5, 15}, 1, 27);  // water up to y = 18
  // The box spans 14 to 19.4 with the surface at 18, so the head is out. The swimming push alone
  // is tiny; the exit speed is what lifts the body.
  const Body b = step(t, Body{{24, 14, 24}, {0, 0, 0}, 0, false}, Drive{{0, 0}, Gait::Walk, true, false});
  EXPECT_GE(b.vel[1], 1.0733126f);
}

TEST(BodyStep, FrictionChangesTheGrip) {
  struct Case {
    const char* name;
    float friction;
    Drive drive;
    float vx_before, vx_after;
  };
  const Case cases[] = {
      {"no grip keeps the speed", 0.0f, walking(), 0.5f, 0.5f},
      {"no grip gives no push", 0.0f, walking(), 0.0f, 0.0f},
      {"little grip glides", 0.1f, Drive{}, 0.5f, (1 - 0.3f * 0.1f) * 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terrain t;
    t.chunks.fill_cells({-48, 8, -48}, {95, 8, 95}, kIce);
    // Listed in ascending material order, as the lookup needs. The stone below the ice has its own
    // entry, so reading the wrong cell would show in the result.
    t.friction = {{kStone, 0.5f}, {kIce, c.friction}};
    const Body b = step(t, standing(24, c.vx_before), c.drive);
    EXPECT_FLOAT_EQ(b.vel[0], c.vx_after);
  }
}

TEST(BodyStep, StandsOnUnloadedTerrain) {
  Terrain t;
  // The feet at y 0 probe into this chunk. Being absent, it must hold the body up and be reported
  // as missing.
  t.chunks.remove({0, -1, 0});
  VoxelWorld w = t.view();
  const Body b = phys::step_body(w, Body{{24, 0, 24}, {0, 0, 0}, 0, true}, Drive{}, MoveTuning{}, kWidth, kHeight);
  EXPECT_TRUE(b.on_ground);
  EXPECT_EQ(b.pos[1], 0);
  EXPECT_TRUE(w.touched_absent());
  EXPECT_EQ(std::vector<ChunkPos>(w.missing().begin(), w.missing().end()), (std::vector<ChunkPos>{{0, -1, 0}}));
}

TEST(BodyStep, OnlyAFiniteWalkPushes) {
  Terrain t;
  const float inf = std::numeric_limits<float>::infinity();
  // An infinite part has no usable direction, so it counts as no push instead of spreading NaN
  // into the velocity.
  const Body stuck = step(t, standing(24), Drive{{inf, 0}, Gait::Walk, false, false});
  EXPECT_EQ(stuck.vel[0], 0);
  EXPECT_EQ(stuck.pos, standing(24).pos);
  const Body nan = step(t, standing(24), Drive{{std::nanf(""), 1}, Gait::Walk, false, false});
  EXPECT_EQ(nan.pos, standing(24).pos);
  // A direction too long to square keeps its direction.
  const Body huge = step(t, standing(24), Drive{{1e30f, 1e30f}, Gait::Walk, false, false});
  EXPECT_GT(huge.vel[0], 0);
  EXPECT_FLOAT_EQ(huge.vel[0], huge.vel[2]);
}

TEST(MoveTuning, MultipliersScaleOnlyTheirFields) {
  const MoveTuning base;
  const MoveTuning fast = base.scaled(2.0f, 0.5f);
  EXPECT_FLOAT_EQ(fast.walk_speed, 1.29f);
  EXPECT_FLOAT_EQ(fast.air_accel, 0.12f);
  EXPECT_FLOAT_EQ(fast.gravity, 0.12f);
  EXPECT_EQ(fast.jump_speed, base.jump_speed);
  EXPECT_EQ(fast.swim_speed, base.swim_speed);
  EXPECT_EQ(ability_multiplier(40.0f, 16), 16.0f);
  EXPECT_EQ(ability_multiplier(-1.0f, 4), 0.0f);
  // Infinity counts as 1, not as the maximum, because the finite check comes before the clamp.
  EXPECT_EQ(ability_multiplier(std::numeric_limits<float>::infinity(), 4), 1.0f);
  EXPECT_EQ(ability_multiplier(std::nanf(""), 16), 1.0f);
}

}  // namespace
}  // namespace varnok
