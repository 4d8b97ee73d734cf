/*
 * Checks that reused mesher memory changes where a mesh is built but not what it holds. Small
 * worlds are meshed twice, once through a MeshBuffers and once in fresh memory, and the results
 * compared; other tests follow buffer addresses and byte totals through take and give. A pooled
 * mesh keeps its lists until the test calls give_back, whereas the finished job has by then
 * returned its grid.
 */
#include "client/mesher/buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "client/mesher/job.h"
#include "client/mesher/testing/mesh_world.h"

namespace varnok::client::mesher {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The reference result: the job gets no buffers, and without a deadline it runs to its end in one
// call.
ChunkMeshData fresh_mesh(MeshWorld& w) {
  MeshJob job(w.gather(), w.pos);
  auto done = job.run(w.world, std::nullopt);
  return done ? std::move(done->data) : ChunkMeshData{};
}

SubNodeGrid gather_into(MeshWorld& w, MeshBuffers& buffers) {
  return SubNodeGrid::gather(w.chunk(), w.world.neighbour_chunks(w.pos), w.world, w.sets, buffers.take_grid());
}

// As the frame's remesh step meshes: the grid gathered into kept memory, the job drawing on the
// buffers.
ChunkMeshData pooled_mesh(MeshWorld& w, MeshBuffers& buffers) {
  // The job keeps a pointer to the buffers, so they must outlive it. The lists in the returned
  // mesh belong to the caller.
  MeshJob job(gather_into(w, buffers), w.pos, &buffers);
  auto done = job.run(w.world, std::nullopt);
  return done ? std::move(done->data) : ChunkMeshData{};
}

void expect_same_masks(const ColumnMasks* a, const ColumnMasks* b, const char* what) {
  // Stops this helper before b is dereferenced when only one side is null; the caller still goes
  // on to compare the other parts. Two nulls count as equal.
  ASSERT_EQ(a == nullptr, b == nullptr) << what << " present in one grid only";
  if (a != nullptr) {
    EXPECT_TRUE(a->words == b->words) << what;
  }
}

void expect_same_grid(const SubNodeGrid& a, const SubNodeGrid& b) {
  EXPECT_TRUE(a.cells() == b.cells());
  // The main masks are references and so are there in both grids; the others are pointers that may
  // be null.
  expect_same_masks(&a.main_masks(), &b.main_masks(), "main masks");
  expect_same_masks(a.fluid_masks(), b.fluid_masks(), "fluid masks");
  expect_same_masks(a.transparent_masks(), b.transparent_masks(), "transparent masks");
  expect_same_masks(a.cutout_masks(), b.cutout_masks(), "cutout masks");
  expect_same_masks(a.billboard_masks(), b.billboard_masks(), "billboard masks");
  expect_same_masks(a.model_masks(), b.model_masks(), "model masks");
  ASSERT_EQ(a.fluid_box() == nullptr, b.fluid_box() == nullptr) << "fluid box present in one grid only";
  if (a.fluid_box() != nullptr) {
    EXPECT_TRUE(a.fluid_box()->level == b.fluid_box()->level);
    EXPECT_TRUE(a.fluid_box()->solid == b.fluid_box()->solid);
  }
  EXPECT_EQ(a.sprite_runs(), b.sprite_runs());
  EXPECT_EQ(a.model_blocks(), b.model_blocks());
  EXPECT_EQ(a.flicker_blocks(), b.flicker_blocks());
}

// A pool of water at many amounts on a stone floor, one side toward a chunk not yet arrived.
MeshWorld pond() {
  MeshWorld w;
  for (ChunkPos step : kFaceSteps) {
    if (step != ChunkPos{1, 0, 0}) w.hold(step);
  }
  fill_blocks(w, {0, 0, 0}, {15, 2, 15}, kStone);
  for (int32_t z = 0; z < 16; ++z) {
    // The surface alternates between y 3 and y 4 like a chessboard, and the amounts run within
    // 1..27: x = 4, z = 0 gives 1 + 28 % 27 = 2.
    for (int32_t x = 4; x < 16; ++x) w.water(x, 3 + (x + z) % 2, z, static_cast<uint16_t>(1 + (x * 7 + z) % 27));
  }
  // Sun falls from 15 to 0 along the diagonal while blue rises from 0 to 15; i = 3 gives 0xC003.
  for (int32_t i = 0; i < 16; ++i) w.light_block(i, 4, i, static_cast<Light>(0x1000 * (15 - i) | i));
  return w;
}

// Leaf blocks with holes under light that changes from block to block: cutout faces only.
MeshWorld canopy() {
  MeshWorld w;
  for (int32_t z = 0; z < 16; ++z) {
    for (int32_t y = 6; y < 12; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        // One position in four stays a hole, since z alone steps through every remainder of 4.
        // Light is set for holes and leaves alike, because faces beside a hole take light from it.
        if ((x * 5 + y * 3 + z) % 4 != 0) w.block(x, y, z, kLeaves);
        w.light_block(x, y, z, static_cast<Light>((x * 31 + y * 7 + z * 13) & 0xFFFF));
      }
    }
  }
  return w;
}

// Stone cells and nothing else: no optional part in the grid.
MeshWorld plain() {
  MeshWorld w;
  w.light({0, 0, 0}, 0xF000);
  // Ten scattered cells; i = 10 lands on (10, 22, 14).
  for (int32_t i = 0; i < 48; i += 5) w.cell(i, (i * 7) % 48, (i * 11) % 48, kStone);
  return w;
}

struct Named {
  std::string name;
  MeshWorld world;
};

// Runs all 16 ordered pairs, a world after itself included, because leftovers depend on what came
// before: after the pond, the plain grid must report no fluid masks and no fluid box. Each pair
// starts with empty buffers, so earlier pairs cannot influence it.
TEST(MeshBuffers, ChunkAfterChunkGathersAndMeshesAsInFreshMemory) {
  std::vector<Named> worlds;
  worlds.push_back({"busy", busy_world()});
  worlds.push_back({"pond", pond()});
  worlds.push_back({"canopy", canopy()});
  worlds.push_back({"plain", plain()});
  for (Named& first : worlds) {
    for (Named& second : worlds) {
      SCOPED_TRACE(first.name + " then " + second.name);
      MeshBuffers buffers;
      buffers.give_back(pooled_mesh(first.world, buffers));
      // The second chunk's grid is gathered into the first one's memory.
      SubNodeGrid grid = gather_into(second.world, buffers);
      expect_same_grid(grid, second.world.gather());
      // Without this the buffers would hold no grid, and the mesh below would be gathered into a
      // new one instead of used memory.
      buffers.give_grid(std::move(grid));
      EXPECT_EQ(pooled_mesh(second.world, buffers), fresh_mesh(second.world));
    }
  }
}

TEST(MeshBuffers, ASavedJobKeepsItsMemoryWhileOtherChunksMesh) {
  MeshWorld busy = busy_world();
  MeshWorld water = pond();
  MeshBuffers buffers;
  buffers.give_back(pooled_mesh(busy, buffers));

  // The frame's budget is spent: the job stops after every step, past its first direction.
  const MeshClock::time_point start{std::chrono::hours(1)};
  const std::function<MeshClock::time_point()> clock = [start] { return start + 3ms; };
  // Takes the grid the first mesh left behind and holds it while unfinished, so the ponds meshed
  // below have to work in other memory. Had the job left anything it still needs in the buffers, a
  // pond would overwrite it and the final comparison would fail.
  MeshJob saved(gather_into(busy, buffers), busy.pos, &buffers);
  for (int step = 0; step < 60; ++step) ASSERT_FALSE(saved.run(busy.world, MeshDeadline{start, clock}));

  // Meanwhile other chunks take and give back grids, scratch and lists.
  for (int i = 0; i < 3; ++i) buffers.give_back(pooled_mesh(water, buffers));

  auto done = saved.run(busy.world, std::nullopt);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->data, fresh_mesh(busy));
}

TEST(MeshBuffers, TheNextChunkWritesIntoTheListsAndGridHandedBack) {
  MeshWorld w = canopy();
  MeshBuffers buffers;
  ChunkMeshData first = pooled_mesh(w, buffers);
  ASSERT_FALSE(first.cutout.empty());
  const Quad* cutout = first.cutout.data();
  ASSERT_EQ(buffers.kept_grids(), 1u);
  // Taken out only to read its address. Moving a vector hands over its allocation, so the address
  // still identifies the memory after the grid goes back.
  SubNodeGrid grid = buffers.take_grid();
  const MaterialId* cells = grid.cells().data();
  buffers.give_grid(std::move(grid));
  // Has to come before the second job runs, or no cutout list would be there for it to reuse.
  buffers.give_back(std::move(first));

  MeshJob job(gather_into(w, buffers), w.pos, &buffers);
  auto second = job.run(w.world, std::nullopt);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->data.cutout.data(), cutout);
  ASSERT_EQ(buffers.kept_grids(), 1u);
  EXPECT_EQ(buffers.take_grid().cells().data(), cells);
}

TEST(MeshBuffers, AListIsTakenWhereItFitsBest) {
  struct Case {
    size_t wanted;
    size_t from;  // the kept list handed out: the smallest with room, else the largest, grown
  };
  const Case cases[] = {{1, 100}, {100, 100}, {101, 500}, {400, 500}, {2000, 2000}, {5000, 2000}};
  // Given in mixed order, so neither the first nor the last list is right for every case. For 400
  // the search starts at 500, passes over 100 as too small and 2000 as larger than needed; for
  // 5000 nothing fits and it ends at 2000.
  const size_t rooms[] = {500, 100, 2000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    MeshBuffers buffers;
    const Quad* from = nullptr;
    for (size_t room : rooms) {
      std::vector<Quad> list;
      list.reserve(room);
      if (room == c.from) from = list.data();
      buffers.give_quads(std::move(list));
    }
    const std::vector<Quad> taken = buffers.take_quads(c.wanted);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(taken.capacity(), std::max(c.wanted, c.from));
    // A list that had to grow was reallocated, so its address says nothing about where it came
    // from.
    if (c.wanted <= c.from) {
      EXPECT_EQ(taken.data(), from);
    }
    EXPECT_EQ(buffers.kept_lists(), 2u);
    // The list's original room leaves the total, even if it grew: for 5000 wanted, 600 entries'
    // worth remains.
    EXPECT_EQ(buffers.list_bytes(), (500 + 100 + 2000 - c.from) * sizeof(Quad));
  }
  MeshBuffers buffers;
  buffers.give_quads(std::vector<Quad>(10));
  EXPECT_EQ(buffers.take_quads(0).capacity(), 0u) << "a class without faces takes nothing";
  EXPECT_EQ(buffers.kept_lists(), 1u);
}

TEST(MeshBuffers, KeepsAFewListsAndGridsWithinItsBounds) {
  MeshBuffers buffers;
  for (int i = 0; i < 10; ++i) {
    buffers.give_quads(std::vector<Quad>(1000));
    buffers.give_fluid(std::vector<FluidVertex>(1000));
    buffers.give_grid(SubNodeGrid());
    buffers.give_scratch(MeshScratch{});
  }
  // Ten of each were offered; five quad lists and two fluid lists stay, seven in all.
  EXPECT_EQ(buffers.kept_lists(), MeshBuffers::kQuadLists + MeshBuffers::kFluidLists);
  EXPECT_EQ(buffers.list_bytes(),
            MeshBuffers::kQuadLists * 1000 * sizeof(Quad) + MeshBuffers::kFluidLists * 1000 * sizeof(FluidVertex));
  EXPECT_EQ(buffers.kept_grids(), MeshBuffers::kGrids);

  // Lists whose room would take the total past the bound are freed, however few are kept.
  MeshBuffers big;
  // Rounded down, so two such lists fit within the bound together and leave too little for a
  // third.
  const size_t half = MeshBuffers::kListBytes / 2 / sizeof(Quad);
  big.give_quads(std::vector<Quad>(half));
  big.give_quads(std::vector<Quad>(half));
  big.give_quads(std::vector<Quad>(half));
  EXPECT_EQ(big.kept_lists(), 2u);
  EXPECT_LE(big.list_bytes(), MeshBuffers::kListBytes);
  // The byte bound is shared by both kinds: this list is refused although no fluid list is kept
  // yet.
  big.give_fluid(std::vector<FluidVertex>(1000));
  EXPECT_EQ(big.kept_lists(), 2u);
  // The taken list dies with this statement and is not given back, so one half remains counted.
  EXPECT_EQ(big.take_quads(half).capacity(), half);
  EXPECT_EQ(big.list_bytes(), half * sizeof(Quad));
}

}  // namespace
}  // namespace varnok::client::mesher
