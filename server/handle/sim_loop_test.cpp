/*
 * Checks the fixed step at two levels. The `TickClock` tests feed made-up durations to `advance`,
 * so their results are exact. The loop tests run `run_loop` on the real clock and therefore assert
 * bounds or consistency rather than exact tick counts, with the stop raised beforehand or from
 * inside a tick.
 */
#include "server/handle/sim_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.h"

namespace varnok::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(TickClock, GrantsWholeStepsAndForgetsWhatLiesBeyondFive) {
  struct Step {
    nanoseconds elapsed;
    uint32_t due;
    uint32_t dropped;
    nanoseconds backlog;
  };
  // The steps of one case share a clock, so each starts from the backlog the one before left: 49
  // ms grants nothing, and 1 ms more completes a step.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"remainder stays", {{milliseconds(49), 0, 0, milliseconds(49)},
                           {milliseconds(1), 1, 0, milliseconds(0)},
                           {milliseconds(1), 0, 0, milliseconds(1)}}},
      {"five and a quarter", {{milliseconds(275), 5, 0, milliseconds(25)}}},
      {"six steps", {{milliseconds(300), 5, 1, milliseconds(0)}}},
      {"two-second stall", {{milliseconds(2000), 5, 35, milliseconds(0)}}},
      {"clock went back", {{milliseconds(-5), 0, 0, milliseconds(0)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickClock clock;
    uint64_t granted = 0, dropped = 0;
    for (const Step& s : c.steps) {
      TickGrant grant = clock.advance(s.elapsed);
      EXPECT_EQ(grant.due, s.due);
      EXPECT_EQ(grant.dropped, s.dropped);
      EXPECT_EQ(clock.backlog(), s.backlog);
      // With no step due, the wait is what the backlog lacks: 49 ms owed leaves 1 ms.
      EXPECT_EQ(grant.wait, grant.due == 0 ? kStep - s.backlog : nanoseconds(0));
      granted += s.due;
      dropped += s.dropped;
    }
    EXPECT_EQ(clock.granted(), granted);
    EXPECT_EQ(clock.dropped(), dropped);
  }
}

TEST(TickClock, ABacklogBeyondAnyCountSaturatesInsteadOfWrapping) {
  TickClock clock;
  TickGrant grant = clock.advance(nanoseconds::max());
  EXPECT_EQ(grant.due, 5u);
  // The longest signed span is about 184 billion steps of 50 ms, more than 32 bits hold, so the
  // step count is capped at 4,294,967,295 before five are granted.
  EXPECT_EQ(grant.dropped, 4'294'967'295u - 5u);
  EXPECT_EQ(clock.backlog(), nanoseconds(0));
}

TEST(SimLoop, AStopSetBeforeTheLoopRunsNoTick) {
  SimControl control;
  control.stop = true;
  log::Capture capture;
  uint64_t ran = run_loop(control, [](uint64_t) { FAIL() << "a tick ran"; });
  EXPECT_EQ(ran, 0u);
  auto stopped = capture.with_message("simulation stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].field("ticks"), "0");
  EXPECT_EQ(stopped[0].field("dropped"), "0");
}

TEST(SimLoop, TicksAreNumberedFromZeroAndCountedUntilTheStop) {
  SimControl control;
  std::vector<uint64_t> seen;
  uint64_t ran = run_loop(control, [&](uint64_t tick) {
    seen.push_back(tick);
    if (seen.size() == 3) control.stop = true;
  });
  // The burst that saw the stop may have run to its end.
  ASSERT_GE(seen.size(), 3u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(ran, seen.size());
  EXPECT_EQ(control.ticks.load(), seen.size());
}

TEST(SimLoop, APausedLoopRunsNoTickAndBuildsNoBacklog) {
  SimControl control;
  control.paused = true;
  log::Capture capture;
  uint64_t ran = 0;
  // The first tick raises the stop, so whatever runs comes from a single burst. `ran` is read only
  // after the join.
  std::thread loop([&] { ran = run_loop(control, [&](uint64_t) { control.stop = true; }); });
  std::this_thread::sleep_for(milliseconds(400));
  // Resumed after eight pause polls: the time paused is never owed.
  control.paused = false;
  loop.join();
  EXPECT_GE(ran, 1u);
  EXPECT_LE(ran, 5u);
  // Had the 400 ms been owed, about eight steps would have come due at once, and those beyond five
  // would have been dropped with this warning.
  EXPECT_TRUE(capture.with_message("simulation fell behind; dropped ticks rather than chasing them").empty());
}

TEST(SimLoop, ATickThatThrowsEndsTheLoopWithoutTheStopLine) {
  SimControl control;
  log::Capture capture;
  EXPECT_THROW(run_loop(control, [](uint64_t) { throw std::runtime_error("boom"); }), std::runtime_error);
  // The exception leaves `run_loop` before its closing log line, so that line marks an orderly end
  // only.
  EXPECT_TRUE(capture.with_message("simulation stopped").empty());
}

TEST(SimControl, TheSlowestTickOnlyEverRises) {
  SimControl control;
  control.raise_max_tick_micros(70'000);
  control.raise_max_tick_micros(60'000);
  EXPECT_EQ(control.max_tick_micros.load(), 70'000u);
}

}  // namespace
}  // namespace varnok::sim
