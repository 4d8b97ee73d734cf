/*
 * Runs whole ticks over a small world to check the frame around the phases: span names, phase
 * order, what is published at the end, and the panics when the world is missing. The fixture owns
 * everything a tick refers to, so memory and lease state carry over between ticks of one test. The
 * context leaves the serving, parts and players pointers null, so what is tested is the order and
 * the bookkeeping rather than the work of those phases.
 */
#include "server/tick/tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/persist/test_world.h"
#include "server/state/test_support.h"
#include "server/world/sim_generator.h"

namespace varnok::tick {
namespace {

class TickFrameTest : public testing::TestWorld {
 protected:
  TickFrameTest() { slot.emplace(open({"m:stone"}), 7); }

  // The context holds references to the fixture's members, so it must not outlive the test. The
  // final empty braces are the phase probe; later members keep their null defaults.
  TickContext context() { return TickContext{slot, host, profiler, *shared, memory, generator, {}}; }

  std::vector<std::string> spans() const {
    std::vector<std::string> names;
    for (const auto& s : profiler.spans()) names.emplace_back(s.name);
    return names;
  }

  WorldSlot slot;
  HostState host;
  TickProfiler profiler;
  std::shared_ptr<SharedState> shared = testing::make_state();
  TickMemory memory;
  world::SimGenerator generator{nullptr};  // without mods every chunk the tick makes is air
};

// Ticks 0 and 40 save as multiples of 40, 41 saves only because it was requested, and 7 does not
// save. One memory serves all four cases, so a request that outlived its tick would show up in a
// later case.
TEST_F(TickFrameTest, RecordsTwelveSpansAndFifteenOnSavingTicks) {
  struct Case {
    uint64_t tick;
    bool requested;
    std::vector<std::string> spans;
  };
  const std::vector<std::string> plain{"edits", "players", "digging",  "placing", "mods",   "serving",
                                       "light", "player hooks", "entities", "fluid", "unload", "saving"};
  std::vector<std::string> saving = plain;
  // The "saving" span is not marked save_only and closes plain ticks too, so the three extra spans
  // go in just before it.
  saving.insert(saving.end() - 1, {"save chunks", "save mod state", "save entities"});
  const Case cases[] = {{7, false, plain}, {40, false, saving}, {0, false, saving}, {41, true, saving}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    memory.save_requested = c.requested;
    TickContext ctx = context();
    run_tick(ctx, c.tick);
    EXPECT_EQ(spans(), c.spans);
    ASSERT_TRUE(slot.has_value());
    // The lease must end empty: a world still in it would be one the hooks could reach between
    // ticks.
    EXPECT_TRUE(host.lease.read().value()->has_value() == false);
    EXPECT_FALSE(memory.save_requested);
  }
}

TEST_F(TickFrameTest, RunsEveryPhaseOnceInOrderAndSavingOnlyOnSavingTicks) {
  std::vector<Phase> seen;
  TickContext ctx = context();
  ctx.phase_probe = [&](Phase p) { seen.push_back(p); };
  run_tick(ctx, 7);
  // Of the 29 phases three are save_only, which leaves 26 on a plain tick.
  ASSERT_EQ(seen.size(), 26u);
  // Strictly rising enum values rule out both a repeat and a swap. This holds only while Phase
  // lists its values in the same order as kTickOrder, so a new phase needs the same relative place
  // in both.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
  EXPECT_EQ(seen.back(), Phase::SaveFluid);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Phase::SaveChunks), 0);

  seen.clear();
  run_tick(ctx, 80);
  EXPECT_EQ(seen.size(), 29u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
}

TEST_F(TickFrameTest, RestoresThePathAllowanceAndPublishesWorldCounters) {
  // Both values start out wrong on purpose, so the checks pass only if the tick writes them.
  host.path_allowance = 12;
  memory.chunks_dirty = 99;
  TickContext ctx = context();
  run_tick(ctx, 3);
  EXPECT_EQ(host.path_allowance.load(), HostState::kPathAllowance);
  EXPECT_EQ(memory.chunks_dirty.load(), 0u);
  EXPECT_EQ(memory.totals.ticks, 1u);
}

TEST_F(TickFrameTest, SendsTheTicksBlockChangesAtItsEnd) {
  auto sub = shared->subscribe();
  shared->broadcast_to_chunk_watchers(
      "overworld", wire::ServerMessage::BlockChanged{wire::BlockChange{wire::BlockChange::Block{{1, 2, 3}, 2}}, {}});
  // Nothing arrives yet: a block change for chunk watchers is held back until a tick sends it.
  ASSERT_EQ(sub.try_next().kind, BroadcastEvent::Kind::Empty);
  TickContext ctx = context();
  run_tick(ctx, 5);
  BroadcastEvent sent = sub.try_next();
  ASSERT_EQ(sent.kind, BroadcastEvent::Kind::Item);
  EXPECT_EQ(sent.item.messages().size(), 1u);
}

TEST_F(TickFrameTest, TheMinuteSummaryComesOnNonZeroMultiplesOf1200) {
  TickContext ctx = context();
  // Tick 0 is a multiple of 1200 but has no minute behind it; 1199 and 1201 catch a report that is
  // one tick off.
  for (uint64_t tick : {0u, 1199u, 1200u, 1201u, 2400u}) {
    log::Capture capture;
    run_tick(ctx, tick);
    size_t summaries = 0;
    for (const auto& e : capture.events())
      if (e.message.starts_with("tick means, last minute: ")) ++summaries;
    EXPECT_EQ(summaries, tick != 0 && tick % 1200 == 0 ? 1u : 0u) << tick;
  }
  // Five ticks ran, and the totals copied at the last report already include the tick that made
  // it.
  EXPECT_EQ(memory.previous_minute.ticks, 5u);  // the 2400th tick counts in its own minute
}

TEST_F(TickFrameTest, AWorldMissingFromItsSlotStopsTheThread) {
  slot.reset();
  TickContext ctx = context();
  try {
    run_tick(ctx, 1);
    FAIL() << "the tick ran without a world";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message, "the world is put back at the end of every tick");
  }
}

TEST_F(TickFrameTest, AWorldThatDoesNotComeBackFromTheHooksStopsTheThread) {
  TickContext ctx = context();
  TickFrame frame;
  // Stands in for the start of a tick, since lend works on the frame's world and not on the slot.
  frame.world.emplace(std::move(*slot));
  lend(ctx, frame);
  EXPECT_FALSE(frame.world.has_value());
  { auto stolen = host.lease.take_back(); }
  // The scope above took the world out of the lease and destroyed it, so take_back finds nothing
  // to return.
  try {
    take_back(ctx, frame);
    FAIL() << "the world came back from nowhere";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message, "the world was lent and did not come back");
  }
}

}  // namespace
}  // namespace varnok::tick
