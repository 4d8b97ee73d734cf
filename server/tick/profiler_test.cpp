/*
 * Feeds hand-made times to the tick profiler, the statistics summed over ticks and the generation
 * watch, and compares their texts and counters exactly. The profiler cases go through FakeTick:
 * spans are marked first, store calls are then attributed by their start time, and the report is
 * read last. The statistics are filled straight into their public maps or fed from a profiler, and
 * a report covers the difference of two snapshots. Log output is read back through a capture that
 * has to exist before the call under test.
 */
#include "server/tick/profiler.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace varnok::tick {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr Nanos us(int64_t n) { return microseconds(n); }

// A profiler driven by a hand-moved clock, so durations are exact.
struct FakeTick {
  TickProfiler p;
  // An hour past the clock's epoch, so a time before the tick, such as t0 minus 5 ms, is still an
  // ordinary positive one.
  Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  Clock::time_point now = t0;
  FakeTick() { p.begin_tick(t0); }
  // The clock moves before the mark, so the span runs from the previous mark, or from t0, to the
  // new now: 300 µs of edits and 4400 µs of mods put the second mark at t0 + 4.7 ms.
  void span(std::string_view name, Nanos d) {
    now += d;
    p.mark(name, now);
  }
  // The offset counts from t0 and not from the moved clock, so a call can be placed inside a span
  // that is already marked.
  world::StoreCall call(const char* name, Nanos offset, Nanos d) const { return {name, t0 + offset, d}; }
};

TEST(TickProfiler, ReproducesTheExampleReport) {
  FakeTick t;
  t.span("edits", us(300));
  t.span("mods", us(4400));
  t.p.add_detail("serving", "gen", milliseconds(3), false);
  t.span("serving", us(200));
  // Details and counts name their span as the group and may be recorded before that span is
  // marked; the report joins them by name.
  t.p.add_detail("fluid", "solver", us(6900), true);
  t.p.add_detail("fluid", "broadcast", us(800), true);
  t.p.add_detail("fluid", "hooks", us(49), true);
  for (const char* name : {"active", "carried", "deferred", "evaporating", "chunks", "relit"}) {
    // Zero counts are recorded on purpose: the report has to show them, in the order they were
    // added.
    uint64_t value = std::string_view(name) == "active" ? 3 : std::string_view(name) == "chunks" ? 2 : 0;
    t.p.add_count("fluid", name, value);
  }
  t.span("fluid", us(8100));
  t.p.add_count("save chunks", "written", 57);
  t.p.add_count("save chunks", "left", 0);
  t.span("save chunks", us(40300));
  t.span("saving", us(400));
  // Save chunks runs from 13.0 to 53.3 ms, so both starts fall in it: 38.2 + 1.7 = 39.9 ms in 2
  // calls. Only the first reaches the 5 ms of kSlowCall and is named.
  t.p.attribute_store_calls({t.call("save chunk batch", us(14000), us(38200)),
                             t.call("load chunk", us(15000), us(1700))});
  t.p.wal_bytes = 13'107'200;
  // The total runs to the time passed in, so it holds 3.2 ms that no span covers. Spans come
  // longest first, those under 0.5 ms are dropped, and the 49 µs hooks detail, which would print
  // as 0.0ms, is missing.
  EXPECT_EQ(t.p.phase_report(t.t0 + us(56900)),
            "56.9ms total: save chunks 40.3ms (57 written, 0 left; sqlite 39.9ms in 2 calls: save chunk batch 38.2ms, "
            "WAL 12.5 MiB), fluid 8.1ms (solver 6.9ms, broadcast 0.8ms; 3 active, 0 carried, 0 deferred, 0 "
            "evaporating, 2 chunks, 0 relit), mods 4.4ms");
}

// The limit is compared on the exact duration and not on the printed one: 499 µs would print as
// 0.5ms and is still left out, while exactly 500 µs is shown.
TEST(TickProfiler, LeavesOutSpansUnderHalfAMillisecond) {
  FakeTick t;
  t.span("edits", Nanos(499'999));
  t.span("mods", us(500));
  EXPECT_EQ(t.p.phase_report(t.now), "1.0ms total: mods 0.5ms");
  FakeTick quiet;
  quiet.span("edits", us(499));
  EXPECT_EQ(quiet.p.phase_report(quiet.now), "0.5ms total: nothing over 0.5ms");
}

TEST(TickProfiler, StorePieceShowsOneCallAndNoWalWithoutSlowCalls) {
  FakeTick t;
  t.span("saving", milliseconds(6));
  t.p.wal_bytes = 1048576;
  // Exactly 5 ms already counts as slow, so the call is named and the WAL size follows it.
  t.p.attribute_store_calls({t.call("identities", us(0), milliseconds(5))});
  EXPECT_EQ(t.p.phase_report(t.now), "6.0ms total: saving 6.0ms (sqlite 5.0ms in 1 call: identities 5.0ms, WAL 1.0 MiB)");

  FakeTick fast;
  fast.span("saving", milliseconds(6));
  fast.p.wal_bytes = 1048576;
  // One nanosecond short of slow: neither a call name nor the WAL size appears, although the sum
  // of 5.04 ms prints as 5.0ms.
  fast.p.attribute_store_calls({fast.call("a", us(0), Nanos(4'999'999)), fast.call("b", us(10), us(40))});
  EXPECT_EQ(fast.p.phase_report(fast.now), "6.0ms total: saving 6.0ms (sqlite 5.0ms in 2 calls)");
  EXPECT_TRUE(fast.p.slow_store_calls().empty());

  FakeTick tiny;
  tiny.span("saving", milliseconds(1));
  tiny.p.add_count("saving", "rows", 0);
  // 40 µs of store time would print as 0.0ms, so the sqlite piece is left out; the zero row count
  // stays.
  tiny.p.attribute_store_calls({tiny.call("a", us(0), us(40))});
  EXPECT_EQ(tiny.p.phase_report(tiny.now), "1.0ms total: saving 1.0ms (0 rows)");
}

// The spans cover 0 to 1, 1 to 2 and 2 to 3 ms, and a span owns its start but not its end. Players
// therefore gets the calls at 1.0 and 1.5 ms, which fold into one entry of 2 calls and 1 + 2 = 3
// µs.
TEST(TickProfiler, AttributesStoreCallsToTheSpanRunningAtTheirStart) {
  FakeTick t;
  t.span("edits", milliseconds(1));
  t.span("players", milliseconds(1));
  t.span("saving", milliseconds(1));
  t.p.attribute_store_calls({
      {"early", t.t0 - milliseconds(5), us(1)},  // before the tick: first span
      t.call("boundary", milliseconds(1), us(1)),  // exactly at a span's end: the next span
      t.call("late", milliseconds(9), us(1)),  // after the last mark: the last span
      t.call("players again", us(1500), us(2)),
  });
  ASSERT_EQ(t.p.store_by_span().size(), 3u);
  EXPECT_EQ(t.p.store_by_span()[0].span, "edits");
  EXPECT_EQ(t.p.store_by_span()[1].span, "players");
  EXPECT_EQ(t.p.store_by_span()[1].calls, 2u);
  EXPECT_EQ(t.p.store_by_span()[1].duration, us(3));
  EXPECT_EQ(t.p.store_by_span()[2].span, "saving");

  // Without a marked span the call is kept under a stand-alone name instead of being lost.
  FakeTick unmarked;
  unmarked.p.attribute_store_calls({unmarked.call("x", us(0), us(1))});
  ASSERT_EQ(unmarked.p.store_by_span().size(), 1u);
  EXPECT_EQ(unmarked.p.store_by_span()[0].span, "unmarked");
}

TEST(TickProfiler, DetailsSumAndKeepTheirFirstListedFlag) {
  FakeTick t;
  t.p.add_detail("light", "relight", us(100), true);
  // The second add only lengthens the entry to 150 µs; its false does not take back the listed
  // flag set by the first.
  t.p.add_detail("light", "relight", us(50), false);
  t.p.add_count("fluid", "active", 2);
  t.p.add_count("fluid", "active", 3);
  ASSERT_EQ(t.p.details().size(), 1u);
  EXPECT_EQ(t.p.details()[0].duration, us(150));
  EXPECT_TRUE(t.p.details()[0].listed);
  EXPECT_EQ(t.p.counts()[0].value, 5u);

  t.span("light", us(1));
  // At 6 ms the call is also a slow one, so all five lists hold something before begin_tick has to
  // empty them.
  t.p.attribute_store_calls({t.call("x", us(0), milliseconds(6))});
  t.p.wal_bytes = 1;
  t.p.begin_tick(t.now);
  EXPECT_TRUE(t.p.spans().empty() && t.p.details().empty() && t.p.counts().empty() &&
              t.p.store_by_span().empty() && t.p.slow_store_calls().empty());
  EXPECT_FALSE(t.p.wal_bytes.has_value());
}

TEST(TickBudget, ExactlyFiftyMillisecondsIsWithinBudget) {
  EXPECT_FALSE(over_budget(milliseconds(50)));
  // One nanosecond over is enough, as the comparison is not rounded to milliseconds.
  EXPECT_TRUE(over_budget(Nanos(50'000'001)));
}

TEST(TickBudget, WarningTextUsesTheServingLineOnlyWhenChunksMoved) {
  ServingStats s;
  // Generation time alone does not bring up the serving part; it appears below once chunks came
  // back or wait, even with none served.
  s.gen = milliseconds(3);
  EXPECT_EQ(over_budget_text("R", s, 4, 9), "R \u2014 world 4 chunks dirty, 9 summary rows");
  s.back = 1;
  s.waiting = 7;
  s.dark_for_free = 2;
  EXPECT_EQ(over_budget_text("R", s, 0, 0),
            "R \u2014 serving 0 chunks, 0 summaries, 0 deferred; gen 3.0ms, light 0.0ms (relight 0.0ms, broadcast "
            "0.0ms, locks 0.0ms, fluid load 0.0ms; 2 dark for free); 0 to workers, 1 back, 7 waiting \u2014 world 0 "
            "chunks dirty, 0 summary rows");
}

TEST(TickStats, MinuteReportMatchesTheExampleShape) {
  TickStats stats;
  stats.ticks = 1200;
  // Stores a total of mean times 1200 over 1200 occurrences, so the report divides back to the
  // mean exactly. An empty name stands for the span itself, any other for a part of it.
  auto put = [&](const char* g, const char* n, int64_t mean_us) {
    stats.durations[{g, n}] = {us(mean_us * 1200), 1200};
  };
  put("serving", "", 1100);
  put("serving", "broadcast", 200);
  put("serving", "fluid load", 50);
  put("serving", "gen", 400);
  put("serving", "locks", 10);
  put("serving", "relight", 300);
  put("fluid", "", 900);
  put("fluid", "broadcast", 80);
  put("fluid", "solver", 700);
  put("fluid", "hooks", 4);  // under 5 µs a tick: left out
  put("saving", "", 310);
  put("saving", "sqlite", 290);
  put("edits", "", 20);
  for (auto [name, v] : {std::pair{"active", 3}, {"carried", 0}, {"chunks", 2}, {"deferred", 0}, {"evaporating", 0},
                         {"relit", 0}}) {
    stats.counts[{"fluid", name}] = {uint64_t(v) * 1200, 1200};
  }
  // The leading figure adds the spans only: 1.10 + 0.90 + 0.31 + 0.02 = 2.33. Spans come by
  // falling mean, their parts and counts in the map's alphabetical order.
  EXPECT_EQ(stats.minute_report(),
            "2.33ms a tick over 1200 ticks: serving 1.10ms (broadcast 0.20ms, fluid load 0.05ms, gen 0.40ms, locks "
            "0.01ms, relight 0.30ms), fluid 0.90ms (broadcast 0.08ms, solver 0.70ms; 3 active, 0 carried, 2 chunks, 0 "
            "deferred, 0 evaporating, 0 relit), saving 0.31ms (sqlite 0.29ms), edits 0.02ms");
}

TEST(TickStats, SinceCoversOnlyWhatGrewAndCountsAverageOverRecordingTicks) {
  TickStats previous;
  FakeTick t;
  t.span("mods", us(100));
  previous.add_tick(t.p);
  TickStats current = previous;
  uint64_t values[] = {1, 2, 4};
  for (uint64_t v : values) {
    // Without a fresh tick the count would pile up in the profiler, and 1, 3 and 7 would be added
    // instead of 1, 2 and 4.
    t.p.begin_tick(t.now);
    t.span("mods", us(100));
    t.p.add_count("fluid", "active", v);
    t.span("fluid", us(10));
    current.add_tick(t.p);
  }
  TickStats d = TickStats::since(current, previous);
  // The tick already in `previous` is taken off: four ticks less one. The active counts sum to 7
  // over 3 recording ticks, and the mean of 2.33 prints as 2.
  EXPECT_EQ(d.ticks, 3u);
  EXPECT_EQ(d.durations.at({"mods", ""}).occurrences, 3u);
  EXPECT_EQ(d.counts.at({"fluid", "active"}).sum, 7u);
  EXPECT_EQ(d.minute_report(), "0.11ms a tick over 3 ticks: mods 0.10ms, fluid 0.01ms (2 active)");
  // With the snapshots swapped nothing grew, and the unsigned counters must give zero instead of
  // wrapping round.
  EXPECT_EQ(TickStats::since(previous, current).minute_report(), "0.00ms a tick over 0 ticks: nothing");
}

TEST(TickStats, MinuteReportCoversTheTicksSinceThePreviousSnapshot) {
  TickStats previous;
  TickStats current;
  FakeTick t;
  t.span("mods", us(100));
  // add_tick only reads the profiler, so adding the same tick four times counts as four ticks.
  for (int i = 0; i < 4; ++i) current.add_tick(t.p);
  log::Capture capture;
  report_minute(current, previous, true);
  // The first report made `current` the new `previous`, so the second finds no gain.
  report_minute(current, previous, false);
  auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "tick means, last minute: 0.10ms a tick over 4 ticks: mods 0.10ms");
  EXPECT_EQ(events[0].level, log::Level::Info) << "a minute with a tick over its budget";
  EXPECT_EQ(events[1].message, "tick means, last minute: 0.00ms a tick over 0 ticks: nothing");
  EXPECT_EQ(events[1].level, log::Level::Debug) << "a minute of ticks within their budget";
  EXPECT_EQ(previous.ticks, 4u);
}

TEST(GenerationWatch, WarnsAtTheFourthBusyCheckAndResetsWhenWorkersIdle) {
  GenerationWatch watch;
  Clock::time_point t = Clock::time_point{} + std::chrono::hours(1);
  Nanos busy{0};
  auto check = [&](int busy_percent, uint64_t waiting) {
    t += std::chrono::seconds(1);
    // The busy total keeps growing across checks. At 95 percent it gains 1900 ms in a second, out
    // of the 2000 ms two workers have.
    busy += milliseconds(2 * 10 * busy_percent);  // two workers
    return watch.check(t, busy, 2, waiting);
  };
  // The first check has nothing to compare with and only sets the baseline, so the third busy one
  // after it warns, with a streak of 3.
  EXPECT_FALSE(watch.check(t, busy, 2, 5));
  EXPECT_FALSE(check(95, 5));
  EXPECT_FALSE(check(95, 5));
  auto warned = check(95, 5);
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->behind, std::chrono::seconds(3));
  EXPECT_EQ(warned->busy_percent, 95u);
  EXPECT_EQ(warned->streak, 3u);
  EXPECT_EQ(generation_behind_text(5, 2, 12345, 2, *warned),
            "generation behind: 5 chunks waiting, 2 in flight, 12.3 ms/chunk \u2014 2 workers generating 95% of the "
            "time for 3 s");
  log::Capture capture;
  warn_generation_behind(5, 2, 12345, 2, *warned);
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].field("ms_per_chunk"), "12.3");
  EXPECT_EQ(capture.events()[0].field("behind_seconds"), "3");
  // 89 percent is too little and ends the streak: the 95 percent check after it starts from one
  // again and stays silent.
  EXPECT_FALSE(check(89, 5));
  EXPECT_FALSE(check(95, 5));
  EXPECT_FALSE(check(95, 0));
  EXPECT_FALSE(watch.check(t, busy, 2, 5));  // no time since the last check
}

}  // namespace
}  // namespace varnok::tick
