/*
 * Checks world reads, support checks, axis sweeps, fluid reads and the walker's open-block test
 * against small hand-built chunk sets. The VoxelWorld tests place chunks first, then build a view
 * that counts cells from a base chunk and notes the absent chunks it meets. Absent chunks count as
 * solid in these tests, so bodies and walkers never pass into ground that isn't loaded. A chunk is
 * 16 blocks or 48 cells along an edge, which is where most coordinates below come from.
 */
#include "core/phys/voxel_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/chunk.h"
#include "core/phys/testing/test_world.h"

namespace varnok {
namespace {

using testing::TestChunks;
using testing::TestFluid;

// Stone is left out of kPassable, so it blocks bodies; fern and grass are in it, so bodies pass
// through them.
constexpr MaterialId kStone = 5;
constexpr MaterialId kFern = 9;
constexpr MaterialId kGrass = 11;
const std::vector<MaterialId> kPassable = {kFern, kGrass};

// The distance a sweep keeps from the face it hits. It is a power of two, so it is exact as a
// float.
constexpr float kGap = 1.0f / 1024;

// Air everywhere in the chunks -1..1 on each axis.
struct Fixture {
  // With chunks -1..1 held, cells -48..95 can be read on each axis; anything beyond lies in an
  // absent chunk.
  TestChunks chunks;
  Fixture() { chunks.fill_air({-1, -1, -1}, {1, 1, 1}); }
  // The view is given a pointer to this fixture's chunks, so the fixture has to outlive it.
  VoxelWorld view(ChunkPos base = {}) { return VoxelWorld(&chunks, kPassable, {}, nullptr, base); }
};

TEST(FloorCell, FloorsAndSaturates) {
  struct Case {
    float v;
    int32_t cell;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Negative fractions tell flooring from truncation: -0.5 gives -1, not 0. 2147483648.0f is 2^31,
  // one past INT32_MAX, so it must clamp, because converting an out-of-range float to an integer
  // is undefined in C++. -2^31 is exactly INT32_MIN and fits. NaN has no floor and maps to 0.
  const Case cases[] = {
      {2.5f, 2},          {3.0f, 3},           {-0.5f, -1},      {-3.0f, -3},
      {-3.25f, -4},       {std::nanf(""), 0},  {3e9f, INT32_MAX}, {2147483648.0f, INT32_MAX},
      {-3e9f, INT32_MIN}, {inf, INT32_MAX},    {-inf, INT32_MIN}, {-2147483648.0f, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(phys::floor_cell(c.v), c.cell);
  }
}

TEST(VoxelWorld, CellsCountFromTheBaseChunk) {
  Fixture f;
  f.chunks.set_cell({47, 0, 0}, kStone);  // the last cell of chunk (0, 0, 0) in x
  f.chunks.set_cell({-1, -1, -1}, kStone);
  VoxelWorld base0 = f.view();
  EXPECT_EQ(phys::cell_at(base0, 47, 0, 0).material, kStone);
  EXPECT_EQ(phys::cell_at(base0, -1, -1, -1).material, kStone);
  // Moving the base by one chunk shifts each x by 48: world cell 47 becomes -1, and -1 becomes
  // -49.
  VoxelWorld base1 = f.view({1, 0, 0});
  EXPECT_EQ(phys::cell_at(base1, -1, 0, 0).material, kStone);
  EXPECT_EQ(phys::cell_at(base1, -49, -1, -1).material, kStone);
  // This is world cell 48, the first of chunk (1, 0, 0), which the fixture holds.
  EXPECT_TRUE(phys::cell_at(base1, 0, 0, 0).found);
  EXPECT_FALSE(base1.touched_absent());
}

TEST(VoxelWorld, PredicatesForBodiesAndRays) {
  Fixture f;
  f.chunks.set_cell({0, 0, 0}, kStone);
  f.chunks.set_cell({1, 0, 0}, kFern);
  // A partial block: cells outside its mask read as air.
  f.chunks.set_block({1, 0, 0}, BlockState::partial(kStone, 1));
  // Block (1, 0, 0) covers cells 3..5 in x. Mask 1 sets bit 0 alone, so cell 3 is stone and cell 4
  // is air.
  VoxelWorld w = f.view();
  struct Case {
    const char* name;
    int32_t x, y, z;
    bool body, ray;
  };
  // The fern separates the two predicates: a body passes it, a ray doesn't. Cell 200 is in chunk
  // 4, which is absent and blocks both.
  const Case cases[] = {
      {"stone", 0, 0, 0, true, true},     {"fern", 1, 0, 0, false, true},   {"air", 2, 0, 0, false, false},
      {"partial, in the mask", 3, 0, 0, true, true}, {"partial, outside the mask", 4, 0, 0, false, false},
      {"absent chunk", 200, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(phys::body_blocked(w, c.x, c.y, c.z), c.body);
    EXPECT_EQ(phys::ray_cell_blocked(w, c.x, c.y, c.z), c.ray);
  }
}

TEST(VoxelWorld, AbsentChunksAreRecordedOnceAndAtMostEight) {
  Fixture f;
  VoxelWorld w = f.view();
  // Cell 100 is in chunk 2 (100 / 48), so three reads of it must leave a single record.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(phys::body_blocked(w, 100, 0, 0));
  EXPECT_TRUE(w.touched_absent());
  EXPECT_EQ(std::vector<ChunkPos>(w.missing().begin(), w.missing().end()), (std::vector<ChunkPos>{{2, 0, 0}}));

  // The twelve reads touch chunks (0, 0, 2) to (0, 0, 13). With (2, 0, 0) already in slot 0, seven
  // more fit, so slot 7 holds (0, 0, 8) and the later ones are dropped.
  for (int32_t i = 0; i < 12; ++i) phys::ray_cell_blocked(w, 0, 0, 48 * (2 + i));
  ASSERT_EQ(w.missing().size(), VoxelWorld::kMaxMissing);
  EXPECT_EQ(w.missing()[0], (ChunkPos{2, 0, 0}));
  EXPECT_EQ(w.missing()[7], (ChunkPos{0, 0, 8}));
}

TEST(VoxelWorld, SupportUnderTheFootprint) {
  Fixture f;
  f.chunks.set_cell({10, 5, 10}, kStone);
  f.chunks.set_cell({20, 5, 20}, kFern);
  VoxelWorld w = f.view();
  struct Case {
    const char* name;
    Vec3 pos;
    float width;
    bool supported;
  };
  // The stone fills 10..11 in x and z, and its top is y = 6. At x = 9.5 a width of 1.0 spans
  // 9.0..10.0 and only touches the cell's edge, while 1.2 spans 8.9..10.1 and overlaps it.
  const Case cases[] = {
      {"resting exactly on the cell", {10.5f, 6.0f, 10.5f}, 0.6f, true},
      {"just above", {10.5f, 6.01f, 10.5f}, 0.6f, false},
      {"a face on the cell boundary does not reach it", {9.5f, 6.0f, 10.5f}, 1.0f, false},
      {"a wide footprint reaches it", {9.5f, 6.0f, 10.5f}, 1.2f, true},
      {"a fern supports nothing", {20.5f, 6.0f, 20.5f}, 1.8f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(phys::has_support(w, c.pos, c.width), c.supported);
  }
  EXPECT_FALSE(w.touched_absent());
}

TEST(VoxelWorld, AFootprintOverAnUnloadedChunkIsSupportedAndRecordedOnce) {
  Fixture f;
  // The footprint spans x -0.4..1.4 and z 23.1..24.9. Its cells at x = -1 fall in a held air
  // chunk, those at x = 0 and 1 in the removed one, so the absent chunk alone provides the
  // support.
  f.chunks.remove({0, -1, 0});
  VoxelWorld w = f.view();
  // Feet on y = 0: the cells under them are in chunk (0, -1, 0), partly under (-1, -1, 0) too.
  EXPECT_TRUE(phys::has_support(w, {0.5f, 0.0f, 24.0f}, 1.8f));
  EXPECT_TRUE(w.touched_absent());
  EXPECT_EQ(std::vector<ChunkPos>(w.missing().begin(), w.missing().end()), (std::vector<ChunkPos>{{0, -1, 0}}));
}

TEST(VoxelWorld, SweepStopsShortOfTheFirstBlockingLayer) {
  Fixture f;
  f.chunks.set_cell({3, 1, 1}, kStone);
  f.chunks.set_cell({6, 1, 1}, kStone);
  f.chunks.fill_cells({0, 5, 0}, {10, 5, 10}, kStone);
  f.chunks.set_cell({9, 1, 1}, kFern);
  VoxelWorld w = f.view();
  // Both low boxes span 0.5..2.0 in y and z, so they cover row 1, where the stones and the fern
  // stand.
  const Box at_three{{1.2f, 0.5f, 0.5f}, {3.0f, 2.0f, 2.0f}};
  const Box near_wall{{0.2f, 0.5f, 0.5f}, {2.0f, 2.0f, 2.0f}};
  const Box on_floor{{1.0f, 6.0f, 1.0f}, {2.0f, 8.0f, 2.0f}};
  const Box past_wall{{7.5f, 0.5f, 0.5f}, {8.5f, 2.0f, 2.0f}};
  struct Case {
    const char* name;
    Box box;
    int axis;
    float d;
    bool hit;
    float travelled;
  };
  // Travel is the distance to the near face less the gap, never reversed: near_wall ends at 2.0
  // and the stone starts at 3.0, giving 1 - 1/1024. A face already at 3.0 would get -1/1024, so it
  // is clamped to 0. Moving down, the gap is added instead: from 7.5 to the floor's top at 6.0 is
  // -1.5 + 1/1024.
  const Case cases[] = {
      {"face on the layer: clamped to 0", at_three, 0, 1.0f, true, 0.0f},
      {"stops 1/1024 short", near_wall, 0, 3.0f, true, 1.0f - kGap},
      {"short of the wall", near_wall, 0, 0.5f, false, 0.5f},
      {"the first obstacle wins", near_wall, 0, 10.0f, true, 1.0f - kGap},
      {"resting on the floor, moving down", on_floor, 1, -0.24f, true, 0.0f},
      {"falling onto the floor", Box{{1.0f, 7.5f, 1.0f}, {2.0f, 9.0f, 2.0f}}, 1, -3.0f, true, 6.0f - 7.5f + kGap},
      {"backwards into the wall", past_wall, 0, -2.0f, true, 7.0f - 7.5f + kGap},
      {"through a fern", past_wall, 0, 1.0f, false, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const phys::SweepResult r = phys::sweep_axis(w, c.box, c.axis, c.d);
    EXPECT_EQ(r.hit, c.hit);
    EXPECT_FLOAT_EQ(r.travelled, c.travelled);
  }
}

// The store holds no chunks, so a single cell read would both count a lookup and report a hit.
// Zero distance and zero cross-section must therefore return before reading. The last sweep has
// volume and a distance far outside the int32 cell range, and still has to stop.
TEST(VoxelWorld, SweepsThatReadNothing) {
  TestChunks none;
  VoxelWorld w(&none, {}, {}, nullptr, {});
  const phys::SweepResult zero = phys::sweep_axis(w, Box{{0, 0, 0}, {1, 1, 1}}, 0, 0.0f);
  EXPECT_FALSE(zero.hit);
  EXPECT_EQ(zero.travelled, 0.0f);
  // A box with no cross-section meets nothing, however far it goes.
  const phys::SweepResult flat = phys::sweep_axis(w, Box{{0, 3, 0}, {1, 3, 1}}, 0, 1e9f);
  EXPECT_FALSE(flat.hit);
  EXPECT_EQ(flat.travelled, 1e9f);
  EXPECT_EQ(none.lookups, 0u);
  EXPECT_FALSE(w.touched_absent());
  // Everything is unloaded, so a real box is stopped at once.
  EXPECT_TRUE(phys::sweep_axis(w, Box{{0, 0, 0}, {1, 1, 1}}, 1, -1e30f).hit);
  EXPECT_TRUE(w.touched_absent());
}

TEST(VoxelWorld, FluidAtReadsBlocksFromTheBase) {
  Fixture f;
  f.chunks.fill_air({2, 0, 0}, {2, 0, 0});
  TestFluid fluid;
  // The layer is set in world blocks, while fluid_at counts from base chunk (1, 0, 0), 16 blocks
  // further on: 16 reads as 0, 40 as 24 and -20 as -36.
  fluid.set({16, 0, 0}, FluidWord::of(3, 27));    // chunk (1, 0, 0)
  fluid.set({40, 0, 0}, FluidWord::of(2, 9));     // chunk (2, 0, 0)
  fluid.set({-20, 0, 0}, FluidWord::of(2, 9));    // chunk (-2, 0, 0): not held
  VoxelWorld w(&f.chunks, {}, {}, &fluid, {1, 0, 0});
  EXPECT_EQ(w.fluid_at(0, 0, 0), FluidWord::of(3, 27).bits);
  EXPECT_EQ(w.fluid_at(24, 0, 0), FluidWord::of(2, 9).bits);
  EXPECT_EQ(w.fluid_at(1, 0, 0), 0);           // a dry block
  EXPECT_EQ(w.fluid_at(0, 16, 0), 0);          // a chunk without a layer
  EXPECT_EQ(w.fluid_at(-36, 0, 0), 0);         // a layer for a chunk not held
  // Unlike cell reads, a fluid read in a chunk that isn't held gives 0 and leaves no missing
  // record.
  EXPECT_FALSE(w.touched_absent());

  VoxelWorld dry(&f.chunks, {}, {}, nullptr, {1, 0, 0});
  EXPECT_EQ(dry.fluid_at(0, 0, 0), 0);
}

TEST(WalkerBlock, OpenWhenTheBottomLayerIsFree) {
  TestChunks chunks;
  chunks.fill_air({0, 0, 0}, {0, 0, 0});
  const auto put = [&](int32_t x, const BlockState& s) { chunks.set_block({x, 0, 0}, s); };
  // 0x1C0E07 sets bits 0-2, 9-11 and 18-20, the nine bottom cells: a step up in y adds 3 to a
  // cell's index. Removing them from the 27-bit full mask leaves the upper two layers.
  constexpr uint32_t kUpperTwoLayers = 0x7FFFFFF & ~0x1C0E07u;
  BlockCells grass_floor = BlockCells::filled(kStone);
  BlockCells stone_corner = BlockCells::filled(kAir);
  for (uint32_t i : {0u, 1u, 2u, 9u, 10u, 11u, 18u, 19u, 20u}) grass_floor[i] = kGrass;
  // Index 26 is in the top layer, so what is put there must not change the answer.
  grass_floor[26] = kFern;
  stone_corner[20] = kStone;
  stone_corner[26] = kGrass;
  put(1, BlockState::uniform(kStone));
  put(2, BlockState::uniform(kFern));
  put(3, BlockState::partial(kStone, kUpperTwoLayers));
  put(4, BlockState::partial(kStone, 1u << 18));
  put(5, BlockState::partial(kFern, 0x1C0E07));
  put(6, BlockState::mixed(grass_floor));
  put(7, BlockState::mixed(stone_corner));
  struct Case {
    const char* name;
    int32_t x;
    bool open;
  };
  // Only chunk (0, 0, 0) is held, so x = 16 and x = -1 are the nearest blocks in absent chunks on
  // either side.
  const Case cases[] = {
      {"air", 0, true},
      {"stone", 1, false},
      {"passable", 2, true},
      {"solid only in the upper two layers", 3, true},
      {"one bottom cell", 4, false},
      {"passable bottom", 5, true},
      {"mixed with a passable bottom", 6, true},
      {"mixed with one stone bottom cell", 7, false},
      {"absent chunk", 16, false},
      {"negative block in an absent chunk", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path::block_open(&chunks, kPassable, {c.x, 0, 0}), c.open);
  }
  // Having no chunk source at all counts as closed too, like an absent chunk.
  EXPECT_FALSE(path::block_open(nullptr, kPassable, {0, 0, 0}));
}

}  // namespace
}  // namespace varnok
