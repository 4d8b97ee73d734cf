/*
 * Runs whole ticks over a real world store to check that serving answers a request, and that
 * chunks which arrive by another way are lit once. The fixture has no generation queue, so a
 * missing chunk is made by the test's generator during the tick itself. The last test leaves the
 * tick out and checks busy_total on clocks set by hand.
 */
#include "server/tick/serving.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/persist/test_world.h"
#include "server/state/test_support.h"

namespace varnok::tick {
namespace {

// Fills every chunk with material 2, the fixture's "m:stone", and counts its calls so that a test
// can prove a chunk was made exactly once.
class GroundGenerator : public world::ChunkGenerator {
 public:
  world::GeneratedTerrain generate_with_fluid(std::string_view, uint64_t, ChunkPos pos) override {
    ++generated;
    return {Chunk::uniform(pos, 2), std::nullopt, false};
  }
  world::Tint chunk_tint(std::string_view, uint64_t, ChunkPos) override { return {1, 2, 3}; }
  void disable_mod(std::string_view) override {}
  std::vector<std::string> disabled_mods() override { return {}; }
  int generated = 0;
};

// `parts` holds references to the stores, the waits and the watch, so those members are declared
// before it. The slot must hold a world before run_tick is called, which the constructor sees to.
class ServingPhaseTest : public testing::TestWorld {
 protected:
  ServingPhaseTest() { slot.emplace(open({"m:stone"}, {}), 7); }

  WorldSlot slot;
  HostState host;
  TickProfiler profiler;
  std::shared_ptr<SharedState> shared = testing::make_state();
  TickMemory memory;
  GroundGenerator generator;
  RwGuarded<LightStores> light{"the light store", LightTables{}};
  RwGuarded<FluidStore> fluid{"the fluid store"};
  worldgen::GenerationWaits waits;
  GenerationWatch lag;
  ServingParts parts{light, fluid, nullptr, waits, lag};
};

TEST_F(ServingPhaseTest, ATickAnswersQueuedChunkRequestsAndRecordsServingLines) {
  auto reply = shared->request_chunks("overworld", {0, -1, 0}, false, 0);
  ASSERT_TRUE(reply);
  // Tick 20 is a multiple of 20, yet the lag check is skipped because the queue is null.
  TickContext ctx{slot, host, profiler, *shared, memory, generator, {}, &parts};
  run_tick(ctx, 20);

  std::optional<ChunkReply> got;
  ASSERT_EQ(reply->poll(got), ReplyState::Answered);
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE((*got)->data.empty());
  EXPECT_TRUE((*got)->fluid.has_value());
  EXPECT_EQ((*got)->tint, (wire::Rgb8{1, 2, 3}));
  EXPECT_EQ(generator.generated, 1);
  EXPECT_EQ(shared->pending_chunk_requests(), 0u);
  EXPECT_GE(memory.chunks_relit.load(), 1u);
  // This counter grows by the `back` figure of the serving stats, so it stays at 0 here although
  // the generator ran once.
  EXPECT_EQ(memory.chunks_generated.load(), 0u);

  std::vector<std::string> lines;
  for (const auto& d : profiler.details())
    if (d.group == "serving") lines.emplace_back(d.name);
  // Pins the order of the lines as well as their names.
  EXPECT_EQ(lines, (std::vector<std::string>{"gen", "relight", "broadcast", "locks", "fluid load"}));
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->cached_chunk("overworld", {0, -1, 0}) != nullptr, true);
}

TEST_F(ServingPhaseTest, ChunksThatArrivedOtherwiseAreLitOnceAndCounted) {
  // Loads the chunk directly, with no request queued, so it reaches the tick only through the
  // domain's `arrived` list.
  ASSERT_TRUE(slot->ensure_chunk("overworld", {4, 0, 4}, generator).ok());
  TickContext ctx{slot, host, profiler, *shared, memory, generator, {}, &parts};
  run_tick(ctx, 3);
  // The list has to be drained, or the second tick below would light the same chunk again.
  EXPECT_TRUE(slot->domain_chunks("overworld").arrived.empty());
  {
    auto lit = light.read();
    ASSERT_TRUE(lit.ok());
    const LightStore* store = (*lit)->find("overworld");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->layers().count({4, 0, 4}), 1u);
  }
  // Exactly one: serving and the arrived-chunk pass must not both light it.
  EXPECT_EQ(memory.chunks_relit.load(), 1u);
  EXPECT_GE(memory.chunks_lit.load(), 1u);
  uint64_t arrived = 0;
  for (const auto& c : profiler.counts())
    if (c.group == "light" && c.name == "arrived") arrived += c.value;
  EXPECT_EQ(arrived, 1u);

  // Nothing arrived since: no pass, no relight.
  run_tick(ctx, 4);
  EXPECT_EQ(memory.chunks_relit.load(), 1u);
  EXPECT_TRUE(profiler.counts().empty());
}

TEST(WorkerBusyTime, SumsFinishedWorkAndTheJobsUnderWay) {
  using std::chrono::milliseconds;
  worldgen::WorkerClocks clocks(3);
  // Every clock is set relative to this one instant, so the sums are exact and don't depend on how
  // fast the test runs.
  const Clock::time_point now = Clock::now();
  (*clocks[0].lock())->busy_total = milliseconds(4);
  (*clocks[1].lock())->busy_total = milliseconds(1);
  (*clocks[1].lock())->busy_since = now - milliseconds(5);
  // A clock that reads ahead of the check adds nothing.
  (*clocks[2].lock())->busy_since = now + milliseconds(5);
  // 4 from the first clock, 1 + 5 from the second and 0 from the third make 10.
  EXPECT_EQ(busy_total(clocks, now), milliseconds(10));
  testing::poison(clocks[0]);
  // Poisoning the first clock loses its 4 ms and leaves the second's 6.
  EXPECT_EQ(busy_total(clocks, now), milliseconds(6));
}

}  // namespace
}  // namespace varnok::tick
