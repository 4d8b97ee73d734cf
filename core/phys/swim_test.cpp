#include "core/phys/swim.h"

#include <gtest/gtest.h>

#include "core/phys/testing/test_world.h"

namespace varnok {
namespace {

using testing::TestChunks;
using testing::TestFluid;

constexpr uint16_t kWater = 1;
constexpr uint16_t kLava = 2;

struct Pool {
  TestChunks chunks;
  TestFluid fluid;
  Pool() { chunks.fill_air({-1, -1, -1}, {1, 1, 1}); }
  VoxelWorld view() { return VoxelWorld(&chunks, {}, {}, &fluid, {}); }
};

// A player's box standing with its feet on y = 0, inside block (0, *, 0).
const Box kPlayer{{0.6f, 0.0f, 0.6f}, {2.4f, 5.4f, 2.4f}};

TEST(Submersion, AFullBlockUnderDryAirCoversThreeCells) {
  Pool p;
  p.fluid.set({0, 0, 0}, FluidWord::of(kWater, 27));
  VoxelWorld w = p.view();
  EXPECT_FLOAT_EQ(swim::submerged_fraction(w, kPlayer), 3.0f / 5.4f);
}

TEST(Submersion, FluidAboveFillsTheBlockBelow) {
  Pool p;
  p.fluid.set({0, 0, 0}, FluidWord::of(kWater, 9));
  p.fluid.set({0, 1, 0}, FluidWord::of(kWater, 9));
  VoxelWorld w = p.view();
  // The lower block counts whole (3 cells), the upper by its amount (1 cell).
  EXPECT_FLOAT_EQ(swim::submerged_fraction(w, kPlayer), 4.0f / 5.4f);
}

TEST(Submersion, FluidsCountTogether) {
  Pool p;
  // Water in the lower block, lava in the two above: the box is under all the way.
  p.fluid.set({0, 0, 0}, FluidWord::of(kWater, 27));
  p.fluid.set({0, 1, 0}, FluidWord::of(kLava, 27));
  p.fluid.set({0, 2, 0}, FluidWord::of(kLava, 27));
  VoxelWorld w = p.view();
  EXPECT_EQ(swim::submerged_fraction(w, kPlayer), 1.0f);
  // Half water, half lava in x.
  Pool q;
  q.fluid.set({0, 0, 0}, FluidWord::of(kWater, 27));
  q.fluid.set({1, 0, 0}, FluidWord::of(kLava, 27));
  VoxelWorld v = q.view();
  EXPECT_FLOAT_EQ(swim::submerged_fraction(v, Box{{2.0f, 0.0f, 0.5f}, {4.0f, 3.0f, 2.5f}}), 1.0f);
}

TEST(Submersion, DryCases) {
  Pool p;
  p.fluid.set({0, 0, 0}, FluidWord::of(kWater, 27));
  // Words a block cannot be in are stored dry.
  p.fluid.set({5, 0, 0}, FluidWord::of(0, 27));
  p.fluid.set({6, 0, 0}, FluidWord::of(kWater, 0));
  VoxelWorld w = p.view();
  EXPECT_EQ(swim::submerged_fraction(w, Box{{15.0f, 0, 0}, {21.0f, 3, 3}}), 0.0f);
  EXPECT_EQ(swim::submerged_fraction(w, Box{{0.6f, 0, 0.6f}, {0.6f, 3, 2.4f}}), 0.0f);  // no volume
  EXPECT_EQ(swim::submerged_fraction(w, Box{{2.4f, 3, 2.4f}, {0.6f, 0, 0.6f}}), 0.0f);  // inverted
  VoxelWorld no_source(&p.chunks, {}, {}, nullptr, {});
  EXPECT_EQ(swim::submerged_fraction(no_source, kPlayer), 0.0f);
  EXPECT_EQ(phys::fluid_id_at_point(no_source, {1, 1, 1}), 0);
}

TEST(FluidAtPoint, TheSurfaceItselfIsDry) {
  Pool p;
  p.fluid.set({0, 1, 0}, FluidWord::of(kLava, 18));   // surface at 3 + 2 = 5
  p.fluid.set({0, 0, 0}, FluidWord::of(kWater, 3));   // under lava: full
  p.fluid.set({-1, 0, 0}, FluidWord::of(kWater, 27)); // negative block coordinates
  VoxelWorld w = p.view();
  struct Case {
    const char* name;
    Vec3 point;
    uint8_t fluid;
  };
  const Case cases[] = {
      {"on the surface", {1.5f, 5.0f, 1.5f}, 0},
      {"just under it", {1.5f, 5.0f - 1.0f / 1024, 1.5f}, kLava},
      {"a block under another wet block is full", {1.5f, 2.99f, 1.5f}, kWater},
      {"in the block to the west", {-0.5f, 2.5f, 0.5f}, kWater},
      {"above everything", {1.5f, 7.0f, 1.5f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(phys::fluid_id_at_point(w, c.point), c.fluid);
  }
}

}  // namespace
}  // namespace varnok
