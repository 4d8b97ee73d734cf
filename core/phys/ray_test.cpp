/*
 * Checks the ray walk, the conversion of sight lines to cells and the final sight decision against
 * small hand-built worlds. The ray cases mostly go through `cast`, which takes a fresh view of an
 * `Air` world for one ray, while the sight cases hand the chunks over directly. Expected hits are
 * compared whole, so a wrong axis, cell or normal each fails a case.
 */
#include "core/phys/ray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/phys/testing/test_world.h"

namespace varnok {
namespace {

using testing::TestChunks;

constexpr MaterialId kStone = 5;
constexpr MaterialId kFern = 9;
const std::vector<MaterialId> kPassable{kFern};

// Air in chunks -1 to 1 on every axis, cells -48 to 95, so a ray that leaves this range stops at a
// chunk not held. The view lists the fern as passable, which lets a test show that rays stop in it
// all the same.
struct Air {
  TestChunks chunks;
  Air() { chunks.fill_air({-1, -1, -1}, {1, 1, 1}); }
  VoxelWorld view() { return VoxelWorld(&chunks, kPassable, {}, nullptr, {}); }
};

// The view is local and gone on return, so a test that wants to ask it about absent chunks must
// build its own.
std::optional<RayHit> cast(Air& air, Vec3 origin, Vec3 dir, float max) {
  VoxelWorld w = air.view();
  return phys::voxel_ray(w, origin, dir, max);
}

TEST(VoxelRay, HitsTheFirstCellThatStopsARay) {
  Air air;
  air.chunks.set_cell({3, 0, 0}, kStone);
  air.chunks.set_cell({5, 0, 0}, kStone);
  const RayHit along_x{0, {3, 0, 0}, {-1, 0, 0}};  // entered at t = 2.5
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 10), along_x);
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {7, 0, 0}, 10), along_x);  // any length of direction
  // The limit is inclusive: faces are crossed at 0.5, 1.5 and 2.5, so 2.5 just reaches cell 3 and
  // 2.4 does not.
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 2.5f), along_x);
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 2.4f), std::nullopt);
  // From the far side the face is the other one.
  EXPECT_EQ(cast(air, {4.5f, 0.5f, 0.5f}, {-1, 0, 0}, 10), (RayHit{0, {3, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(cast(air, {3.5f, 4.5f, 0.5f}, {0, -1, 0}, 10), (RayHit{1, {3, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(cast(air, {3.5f, 0.5f, -3.5f}, {0, 0, 1}, 10), (RayHit{2, {3, 0, 0}, {0, 0, -1}}));
}

TEST(VoxelRay, TiesStepYThenZBeforeX) {
  Air air;
  air.chunks.set_cell({1, 0, 0}, kStone);
  air.chunks.set_cell({0, 1, 0}, kStone);
  air.chunks.set_cell({0, 0, 1}, kStone);
  // tMax.x == tMax.y: y first.
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {1, 1, 0}, 10), (RayHit{1, {0, 1, 0}, {0, -1, 0}}));
  // tMax.x == tMax.z: z first; all three equal: z too.
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {1, 0, 1}, 10), (RayHit{2, {0, 0, 1}, {0, 0, -1}}));
  // x is not strictly smallest, so it is passed over, and z then wins its tie with y.
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, 10), (RayHit{2, {0, 0, 1}, {0, 0, -1}}));
  // tMax.y == tMax.z with x further: z.
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {0.5f, 1, 1}, 10), (RayHit{2, {0, 0, 1}, {0, 0, -1}}));
}

TEST(VoxelRay, StartingInsideAStoppingCell) {
  Air air;
  air.chunks.set_cell({3, 0, 0}, kStone);
  const Vec3 inside{3.5f, 0.5f, 0.5f};
  struct Case {
    Vec3 dir;
    RayHit hit;
  };
  // The face lies on the axis with the largest component, and its normal has the opposite sign:
  // (0.2, -1, 0.3) gives y and +1. Ties here favour x, then y, whereas a walking ray takes x last.
  const Case cases[] = {
      {{1, 0, 0}, {0, {3, 0, 0}, {-1, 0, 0}}},       {{-1, 0, 0}, {0, {3, 0, 0}, {1, 0, 0}}},
      {{0.2f, -1, 0.3f}, {1, {3, 0, 0}, {0, 1, 0}}}, {{0.2f, 0.3f, 1}, {2, {3, 0, 0}, {0, 0, -1}}},
      {{1, 1, 0}, {0, {3, 0, 0}, {-1, 0, 0}}},  // x wins a tie with y
      {{0, 1, 1}, {1, {3, 0, 0}, {0, -1, 0}}},  // y wins a tie with z
  };
  // A limit of 0 shows that the start cell is hit whatever the distance allowed.
  for (const Case& c : cases) EXPECT_EQ(cast(air, inside, c.dir, 0), c.hit);
}

TEST(VoxelRay, PassableMaterialsStopRaysAndAbsentChunksToo) {
  Air air;
  air.chunks.set_cell({2, 0, 0}, kFern);
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 10), (RayHit{0, {2, 0, 0}, {-1, 0, 0}}));

  // Out of the held chunks at cell 96 (chunk 2).
  VoxelWorld w = air.view();
  // Chunks are 48 cells wide, so cell 96 is the first of chunk 2. The ray enters it after 5.5
  // cells and must leave exactly that one chunk noted as missing.
  EXPECT_EQ(phys::voxel_ray(w, {90.5f, 0.5f, 0.5f}, {1, 0, 0}, 100), (RayHit{0, {96, 0, 0}, {-1, 0, 0}}));
  EXPECT_TRUE(w.touched_absent());
  ASSERT_EQ(w.missing().size(), 1u);
  EXPECT_EQ(w.missing()[0], (ChunkPos{2, 0, 0}));
}

TEST(VoxelRay, NoHit) {
  Air air;
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, 10), std::nullopt);
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {NAN, 0, 0}, 10), std::nullopt);
  // At 40 cells along (1, 2, 3) the z coordinate, the furthest, is only about 32.6, well inside
  // the held chunks, so the limit ends this walk.
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {1, 2, 3}, 40), std::nullopt);  // air all the way
  // No distance compares as within NaN, so the walk ends at the first face instead of running on.
  EXPECT_EQ(cast(air, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, NAN), std::nullopt);
}

TEST(SightSegment, ConvertsToCellsAroundTheStartChunk) {
  const auto seg = line_of_sight_segment({-0.5, 64, 31.999}, {-0.5, 70, 31.999});
  ASSERT_TRUE(seg);
  // The start's chunk is the floor of each coordinate over 16: -0.5 gives -1, 64 gives 4 and
  // 31.999 gives 1. The end is measured from that same chunk, so y = 70 becomes (70 - 64) * 3 = 18
  // cells.
  EXPECT_EQ(seg->base, (ChunkPos{-1, 4, 1}));
  EXPECT_FLOAT_EQ(seg->from[0], 46.5f);
  EXPECT_FLOAT_EQ(seg->from[1], 0);
  EXPECT_NEAR(seg->from[2], 47.997f, 1e-4f);
  EXPECT_FLOAT_EQ(seg->to[1], 18);

  EXPECT_TRUE(line_of_sight_segment({0, 0, 0}, {64, 0, 0}));
  EXPECT_FALSE(line_of_sight_segment({0, 0, 0}, {64.01, 0, 0}));
  // The limit is on the straight distance, not on each axis: 3 * 40 * 40 = 4800 exceeds 64 * 64 =
  // 4096.
  EXPECT_FALSE(line_of_sight_segment({0, 0, 0}, {40, 40, 40}));
  EXPECT_FALSE(line_of_sight_segment({0, NAN, 0}, {1, 0, 0}));
  EXPECT_FALSE(line_of_sight_segment({0, 0, 0}, {1, 0, INFINITY}));
}

TEST(SightLine, Decisions) {
  TestChunks chunks;
  chunks.fill_air({-1, 0, -1}, {5, 0, 1});
  chunks.set_block({10, 4, 5}, BlockState::uniform(kStone));  // a wall block
  chunks.set_block({3, 4, 5}, BlockState::uniform(kFern));
  struct Case {
    const char* name;
    std::array<double, 3> from, to;
    bool clear;
  };
  // Both points of the one-cell case fall in cell (30, 12, 15), since a block is three cells wide,
  // yet the line is blocked because the ray starts in stone. Only points that coincide skip the
  // walk. The unloaded case starts in chunk 5, the last one held, and ends in chunk 6.
  const Case cases[] = {
      {"open air", {0.5, 4.5, 2.5}, {60.5, 4.5, 2.5}, true},
      {"64 blocks apart", {0.5, 4.5, 2.5}, {64.5, 4.5, 2.5}, true},
      {"through a wall", {0.5, 4.5, 5.5}, {20.5, 4.5, 5.5}, false},
      {"through a fern", {0.5, 4.5, 5.5}, {5.5, 4.5, 5.5}, false},
      {"identical points inside stone", {10.5, 4.5, 5.5}, {10.5, 4.5, 5.5}, true},
      {"two points in one stone cell", {10.1, 4.1, 5.1}, {10.2, 4.2, 5.2}, false},
      {"into unloaded terrain", {80.5, 4.5, 2.5}, {100.5, 4.5, 2.5}, false},
      {"not finite", {0.5, NAN, 2.5}, {1.5, 4.5, 2.5}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(phys::sight_line_clear(&chunks, c.from, c.to), c.clear) << c.name;

  // Too long: refused without reading the world.
  chunks.lookups = 0;
  // The ends are 64.01 blocks apart. The counter is cleared just before because the cases above
  // have already read these chunks.
  EXPECT_FALSE(phys::sight_line_clear(&chunks, {0.5, 4.5, 2.5}, {64.51, 4.5, 2.5}));
  EXPECT_EQ(chunks.lookups, 0u);
  // A domain without chunks sees nothing.
  EXPECT_FALSE(phys::sight_line_clear(nullptr, {0.5, 4.5, 2.5}, {1.5, 4.5, 2.5}));
}

}  // namespace
}  // namespace varnok
