// The profiler runs on every tick: fifteen marks, the timed details and counts,
// the store-call attribution and the merge into the run's statistics.
#include <benchmark/benchmark.h>

#include "server/tick/profiler.h"

namespace {

using varnok::tick::Nanos;

// Measures what profiling itself costs: recording one full tick with its store calls attributed,
// and separately merging a recorded tick into the run's statistics. Both benchmarks get their tick
// from record_tick, which walks these names in order and marks each one once.
constexpr const char* kSpans[] = {"edits",  "players", "digging",     "placing",        "mods",
                                  "serving", "light",   "player hooks", "entities",       "fluid",
                                  "unload", "save chunks", "save mod state", "save entities", "saving"};

// Details and counts go in before the mark of the span they belong to: ten details and six counts
// beside the fifteen marks.
void record_tick(varnok::tick::TickProfiler& p) {
  p.begin_tick();
  for (const char* span : kSpans) {
    if (std::string_view(span) == "serving") {
      for (const char* d : {"gen", "relight", "broadcast", "locks", "fluid load"}) p.add_detail("serving", d, Nanos(900), false);
    }
    if (std::string_view(span) == "fluid") {
      for (const char* d : {"solver", "broadcast", "edits", "hooks", "relight"}) p.add_detail("fluid", d, Nanos(700), true);
      for (const char* c : {"active", "carried", "deferred", "evaporating", "chunks", "relit"}) p.add_count("fluid", c, 3);
    }
    p.mark(span);
  }
}

void BM_ProfileOneTick(benchmark::State& state) {
  varnok::tick::TickProfiler p;
  // Eight copies of one call, sharing a single start time, built outside the loop so that only the
  // attribution is timed.
  std::vector<varnok::world::StoreCall> calls(8, {"save chunk batch", varnok::tick::Clock::now(), Nanos(20'000)});
  for (auto _ : state) {
    record_tick(p);
    p.attribute_store_calls(calls);
    benchmark::DoNotOptimize(p.store_by_span().data());
  }
}
BENCHMARK(BM_ProfileOneTick);

void BM_MergeTickIntoStats(benchmark::State& state) {
  varnok::tick::TickProfiler p;
  // Recorded once, so each iteration merges the same tick and pays for add_tick alone.
  record_tick(p);
  varnok::tick::TickStats stats;
  for (auto _ : state) {
    stats.add_tick(p);
    benchmark::DoNotOptimize(stats.ticks);
  }
}
BENCHMARK(BM_MergeTickIntoStats);

}  // namespace
