#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"

namespace varnok::client {
namespace {

using namespace std::chrono_literals;

class Remesh : public ::testing::Test {
 protected:
  App& app() { return *h.app; }
  void hold(ChunkPos pos, MaterialId material) { app().world.chunks.insert_or_assign(pos, Chunk::uniform(pos, material)); }
  // Time stands still: nothing runs out.
  void plenty_of_time() {
    const auto later = app().clock_origin + 1h;
    app().clock = [later] { return later; };
  }
  // Every reading of the clock is 5 ms after the one before: a deadline
  // stops a chunk after one step.
  void no_time_left() {
    auto t = std::make_shared<App::Clock::time_point>(app().clock_origin + 1h);
    app().clock = [t] { return *t += 5ms; };
  }
  std::vector<ChunkPos> uploaded() const {
    std::vector<ChunkPos> out;
    for (const auto& u : h.renderer.uploads) out.push_back(u.pos);
    return out;
  }
  testing::AppHarness h;
};

TEST_F(Remesh, TenEditedChunksAreMeshedInOneFrameFarBeyondTheOrdinaryBudget) {
  // Every reading of the clock is 0.4 ms after the one before: the ten take
  // well over 2 ms and well under a frame's meshing of edits.
  auto t = std::make_shared<App::Clock::time_point>(app().clock_origin + 1h);
  app().clock = [t] { return *t += 400us; };
  for (int32_t x = 0; x < 10; ++x) {
    hold({x, 0, 0}, 1);
    app().world.remesh_now.insert({x, 0, 0});
  }
  EXPECT_EQ(app().remesh_within_budget(), 10u);
  EXPECT_EQ(h.renderer.uploads.size(), 10u);
  EXPECT_FALSE(app().mesh_job);
  EXPECT_GT(app().remesh_second.worst_ms, 2.0);
  EXPECT_EQ(app().remesh_second.chunks, 10u);
}

// A server that edits more chunks than a frame can mesh: the frame meshes the
// edits nearest the camera until its time for edits is spent, and the rest
// stay edits (ahead of every ordinary chunk) for the next frames.
TEST_F(Remesh, EditsBeyondAFrameWaitNearestFirstForTheNextFrames) {
  app().camera_chunk = {8, 0, 0};
  auto send = [&](net::NetEvent e) { ASSERT_TRUE(h.events->send(std::move(e)).ok()); };
  // A frame applies only its share of the events: apply them all, frame after frame.
  auto apply_all = [&] {
    do {
      ASSERT_TRUE(app().apply_server_messages());
    } while (app().drain_cut_short);
  };
  for (int32_t x = 0; x < 16; ++x) {
    send(net::NetEvent{net::NetEvent::ChunkData{{x, 0, 0}, std::make_unique<Chunk>(Chunk::uniform({x, 0, 0}, 1)),
                                                {}, std::nullopt}});
  }
  apply_all();
  app().world.remesh.clear();  // as if every chunk were meshed already
  for (int32_t x = 0; x < 16; ++x) {
    send(net::NetEvent{
        net::NetEvent::BlockChanged{wire::BlockChange{wire::BlockChange::Block{{16 * x + 5, 5, 5}, 2}}, std::nullopt}});
  }
  apply_all();
  app().world.remesh.insert({20, 0, 0});  // an ordinary chunk waits behind the edits
  hold({20, 0, 0}, 1);
  // From here each reading of the clock takes 3 ms, so a frame has time for a few meshes; the
  // events above were all applied on a clock standing still.
  auto t = std::make_shared<App::Clock::time_point>(app().clock_origin + 1h);
  app().clock = [t] { return *t += 3ms; };

  std::vector<std::size_t> per_frame;
  for (int frame = 0; frame < 20 && h.renderer.uploads.size() < 16; ++frame) {
    per_frame.push_back(app().remesh_within_budget());
    ASSERT_GE(per_frame.back(), 1u) << "every frame meshes an edit";
  }
  ASSERT_GT(per_frame.size(), 1u) << "sixteen edits do not all land in one frame";
  EXPECT_LT(per_frame[0], 16u);
  const std::vector<ChunkPos> order = uploaded();
  ASSERT_EQ(order.size(), 16u);
  EXPECT_EQ(order[0], (ChunkPos{8, 0, 0}));
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_LE(std::abs(order[i - 1].x - 8), std::abs(order[i].x - 8)) << "nearest first, across frames too";
  }
  EXPECT_EQ(std::set<ChunkPos>(order.begin(), order.end()).size(), 16u) << "each edited chunk meshed once";
  EXPECT_TRUE(app().world.remesh_now.empty());
  EXPECT_EQ(std::count(order.begin(), order.end(), ChunkPos{20, 0, 0}), 0) << "the ordinary chunk comes after";
}

TEST_F(Remesh, FourOrdinaryChunksAFrameNearestFirst) {
  plenty_of_time();
  app().origin_shift = {100, 0, 0};
  app().camera_chunk = {100, 0, 0};  // the mirror's (0, 0, 0)
  for (int32_t x = 1; x <= 6; ++x) {
    hold({x, 0, 0}, 1);
    app().world.remesh.insert({x, 0, 0});
  }
  app().world.remesh.insert({40, 0, 0});  // no longer held: skipped
  EXPECT_EQ(app().remesh_within_budget(), 4u);
  EXPECT_EQ(uploaded(), (std::vector<ChunkPos>{{101, 0, 0}, {102, 0, 0}, {103, 0, 0}, {104, 0, 0}}));
  EXPECT_EQ(app().world.remesh, (std::set<ChunkPos>{{5, 0, 0}, {6, 0, 0}}));
}

TEST_F(Remesh, AirWithoutFluidAroundGetsTheEmptyMeshWithoutTheMesher) {
  no_time_left();  // the mesher would stop after one step and keep its job
  hold({0, 0, 0}, 0);
  app().world.remesh.insert({0, 0, 0});
  EXPECT_EQ(app().remesh_within_budget(), 1u);
  ASSERT_EQ(h.renderer.uploads.size(), 1u);
  mesher::ChunkMeshData empty;
  empty.open_sky = app().world.chunk_state({0, 0, 0});
  EXPECT_EQ(h.renderer.uploads[0].data, empty);
  EXPECT_FALSE(app().mesh_job);

  // Beside a wet chunk the mesher runs.
  FluidLayer wet;
  ASSERT_TRUE(wet.set(0, 0, 0, FluidWord::of(1, 27)));
  app().world.fluid.insert_or_assign(ChunkPos{0, 1, 0}, wet);
  app().world.remesh.insert({0, 0, 0});
  EXPECT_EQ(app().remesh_within_budget(), 0u);
  ASSERT_TRUE(app().mesh_job);
  EXPECT_EQ(app().mesh_job->pos(), (ChunkPos{0, 0, 0}));
}

TEST_F(Remesh, ASavedJobIsFinishedInAQuietFrameWithoutStartingOver) {
  no_time_left();
  hold({0, 0, 0}, 1);
  hold({1, 0, 0}, 1);
  app().world.remesh.insert({0, 0, 0});
  app().world.remesh.insert({1, 0, 0});
  EXPECT_EQ(app().remesh_within_budget(), 0u);
  ASSERT_TRUE(app().mesh_job);
  EXPECT_EQ(app().world.remesh, (std::set<ChunkPos>{{1, 0, 0}})) << "the rest waits";
  const uint32_t steps = app().mesh_job->steps_done();

  // Running out again keeps the job, with progress, and the frame's positions.
  EXPECT_EQ(app().remesh_within_budget(), 0u);
  ASSERT_TRUE(app().mesh_job);
  EXPECT_GT(app().mesh_job->steps_done(), steps);
  EXPECT_EQ(app().world.remesh, (std::set<ChunkPos>{{1, 0, 0}}));
  app().world.remesh.clear();

  // Nothing dirty at all: the job still goes on and lands.
  plenty_of_time();
  EXPECT_EQ(app().remesh_within_budget(), 1u);
  EXPECT_EQ(uploaded(), (std::vector<ChunkPos>{{0, 0, 0}}));
  EXPECT_FALSE(app().mesh_job);
}

TEST_F(Remesh, ASavedJobIsDroppedWhenItsChunkChangesOrGoes) {
  no_time_left();
  hold({0, 0, 0}, 1);
  app().world.remesh.insert({0, 0, 0});
  app().remesh_within_budget();
  ASSERT_TRUE(app().mesh_job);
  const uint32_t steps = app().mesh_job->steps_done();

  // Changed again: meshed afresh, once.
  app().world.remesh.insert({0, 0, 0});
  app().remesh_within_budget();
  ASSERT_TRUE(app().mesh_job);
  EXPECT_EQ(app().mesh_job->steps_done(), steps) << "a fresh job, not the old one resumed";

  // Unloaded: the job goes and no mesh comes back for the chunk.
  app().on_chunk_unload({0, 0, 0});
  plenty_of_time();
  EXPECT_EQ(app().remesh_within_budget(), 0u);
  EXPECT_FALSE(app().mesh_job);
  EXPECT_TRUE(h.renderer.uploads.empty());
}

TEST_F(Remesh, MeshedChunksLeaveTheirMemoryToTheNextOnes) {
  plenty_of_time();
  hold({0, 0, 0}, 1);
  Chunk& holed = app().world.chunks.insert_or_assign(ChunkPos{4, 0, 0}, Chunk::uniform({4, 0, 0}, 2)).first->second;
  for (int32_t i = 0; i < 16; i += 3) holed.set_block({i, (i * 5) % 16, (i * 7) % 16}, BlockState::uniform(0));
  app().world.remesh.insert({0, 0, 0});
  EXPECT_EQ(app().remesh_within_budget(), 1u);
  // The grid and, once uploaded, the face lists are kept for the next chunk.
  EXPECT_EQ(app().mesh_buffers.kept_grids(), 1u);
  EXPECT_GE(app().mesh_buffers.kept_lists(), 1u);

  app().world.remesh.insert({4, 0, 0});
  EXPECT_EQ(app().remesh_within_budget(), 1u);
  ASSERT_EQ(h.renderer.uploads.size(), 2u);
  mesher::MeshJob fresh(
      mesher::SubNodeGrid::gather(holed, app().world.neighbour_chunks({4, 0, 0}), app().world, app().tables.draw_sets),
      {4, 0, 0});
  auto expected = fresh.run(app().world, std::nullopt);
  ASSERT_TRUE(expected.has_value());
  expected->data.open_sky = app().world.chunk_state({4, 0, 0});
  EXPECT_EQ(h.renderer.uploads[1].data, expected->data);
  EXPECT_EQ(app().mesh_buffers.kept_grids(), 1u);
}

}  // namespace
}  // namespace varnok::client
