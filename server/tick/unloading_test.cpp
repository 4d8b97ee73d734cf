/*
 * Checks which chunks leave memory, how many go in a tick, and what becomes of their fluid and
 * mobs. The reach is tested through its plain functions, the rest by running the unload phase on a
 * chosen tick over a row of resident chunks. The tick numbers matter: a multiple of 20 rebuilds
 * the candidates, any other only drains what the queue still holds.
 */
#include "server/tick/unloading.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "server/tick/saving.h"
#include "server/tick/test_world_parts.h"

namespace varnok::tick {
namespace {

using testing::WorldPhaseTest;

TEST(UnloadReach, IsACylinderTwoChunksWiderThanTheView) {
  EXPECT_EQ(unload_reach(8), 10);
  EXPECT_EQ(unload_reach(253), 255);
  EXPECT_EQ(unload_reach(255), 255);
  struct Case {
    ChunkPos chunk;
    bool kept;
  };
  // Both limits are inclusive: (-6, 8) sums to exactly 100 and stays, while (10, 1) sums to 101
  // and goes.
  const Case cases[] = {
      {{10, 0, 0}, true},   {{10, 0, 1}, false}, {{-6, 0, 8}, true}, {{0, 12, 0}, true},
      {{0, -13, 0}, false}, {{7, 0, 8}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(within_reach(c.chunk, {0, 0, 0}, 10, 12), c.kept) << debug_string(c.chunk);
  // Far apart coordinates do not overflow.
  EXPECT_FALSE(within_reach({INT32_MAX, 0, 0}, {INT32_MIN, 0, 0}, 255, 255));
}

class UnloadingTest : public WorldPhaseTest {
 protected:
  void row(const std::string& domain, int n) {
    for (int i = 0; i < n; ++i) resident(domain, {i, 0, 100});
  }
  size_t loaded(const std::string& domain = "overworld") { return slot->loaded_chunks(domain).size(); }
  void tick(uint64_t t, bool saving = false) {
    with_frame(t, [](TickContext& ctx, TickFrame& frame) { unload_phase(ctx, frame); }, saving);
  }
};

TEST_F(UnloadingTest, AtMost32ChunksLeaveATickAndDirtyOnesArePassedOverWithoutCounting) {
  row("overworld", 40);
  slot->domain_chunks("overworld").mark_dirty({0, 0, 100});
  slot->domain_chunks("overworld").mark_dirty({1, 0, 100});
  // Of 40 candidates 38 are clean, so 32 leave wherever the two dirty ones stand in the queue.
  tick(20);
  EXPECT_EQ(loaded(), 40u - 32u);
  EXPECT_EQ(memory.chunks_unloaded.load(), 32u);
  EXPECT_EQ(memory.chunks_loaded.load(), 8u);
  // No rebuild on this tick: the 6 clean chunks come from the queue left by tick 20, making 32 + 6
  // = 38.
  tick(21);
  EXPECT_EQ(loaded(), 2u);  // the dirty ones stay
  EXPECT_EQ(memory.chunks_unloaded.load(), 38u);
  EXPECT_EQ(memory.chunks_loaded.load(), 2u);
  EXPECT_TRUE(slot->cached_chunk("overworld", {0, 0, 100}) != nullptr);
}

TEST_F(UnloadingTest, PlayersKeepTheChunksNearThemInTheirOwnDomainOnly) {
  row("overworld", 20);
  row(testing::kCave, 3);
  shared->insert_player(varnok::testing::player(1), BlockPos{0, 1, 1600});  // chunk (0, 0, 100)
  tick(40);
  EXPECT_EQ(loaded(), 11u);  // chunks 0..10 along x; the 8 chunk view reaches 10
  // The cave chunks share coordinates with kept ones, but no player is in that domain.
  EXPECT_EQ(loaded(testing::kCave), 0u);
}

TEST_F(UnloadingTest, ChunksWhoseFluidIsNotSavedStayUntilTheSaveWroteIt) {
  row("overworld", 2);
  {
    auto fluids = fluid.write().value();
    DomainFluid& d = fluids->domain_fluid("overworld");
    for (int i = 0; i < 2; ++i) fluid::scan_chunk_fluid(d, {i, 0, 100}, std::nullopt, slot->find_domain("overworld"));
    // Block z 1605 lies in chunk z 100, so this marks only chunk (0, 0, 100) as changed; its
    // neighbour is free to go.
    fluid::set_fluid_cell(d, {5, 3, 1605}, FluidWord::of(1, 27));  // a flow the step made would mark it the same way
  }
  tick(20);
  EXPECT_EQ(slot->loaded_chunks("overworld"), (std::vector<ChunkPos>{{0, 0, 100}}));
  EXPECT_EQ(domain_fluid().layers.count({0, 0, 100}), 1u);

  // This frame saves without unloading, so the chunk leaves at tick 60, the next rebuild that the
  // unload phase runs.
  with_frame(40, [](TickContext& ctx, TickFrame& frame) { save_fluid(ctx, frame); }, true);
  tick(60);
  EXPECT_EQ(loaded(), 0u);
  EXPECT_EQ(domain_fluid().layers.count({0, 0, 100}), 0u);
  EXPECT_EQ(domain_fluid().fluid_loaded.count({0, 0, 100}), 0u);
  auto stored = slot->load_fluid("overworld", {0, 0, 100});
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->at(block_index(local_block_of({5, 3, 1605}))), FluidWord::of(1, 27));
}

TEST_F(UnloadingTest, MobsOfUnloadedChunksAreSavedOrKeptWhenTheSaveFails) {
  row("overworld", 2);
  {
    auto e = entities.write().value();
    e->spawn("overworld", {0, 0, 100}, {});
    e->spawn("overworld", {1, 0, 100}, {});
    Entity mob;
    mob.source = "m";
    mob.chunk = {0, 0, 100};
    e->insert_spawned("overworld", mob);
    mob.chunk = {1, 0, 100};
    e->insert_spawned("overworld", mob);
  }
  // Makes the save fail after the chunks have already left memory, which is when the rows must be
  // put back.
  exec("DROP TABLE entities");
  log::Capture capture;
  tick(20);
  EXPECT_EQ(loaded(), 0u);
  bool logged = false;
  for (const auto& e : capture.events())
    logged |= e.message.starts_with("could not save the mobs of unloaded chunks; keeping them: ");
  EXPECT_TRUE(logged);
  auto e = entities.read().value();
  EXPECT_EQ(e->entities().live(), 2u);
  // The chunks still count as dirty, so their mobs remain listed as unsaved.
  EXPECT_FALSE(e->dirty_chunks().empty());
}

}  // namespace
}  // namespace varnok::tick
