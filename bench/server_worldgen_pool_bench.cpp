// Generated chunks per second from the worker pool alone: jobs submitted,
// generated on the workers over the C++ test terrain and collected, with no
// tick adopting, lighting or answering them. Beside the end-to-end figure of
// server_worldgen_bench this tells whether the workers or the tick's side
// limits generation when workers are added.
#include <benchmark/benchmark.h>

#include <thread>

#include "server/worldgen/queue.h"
#include "server/worldgen/testing/pool.h"

namespace {

using namespace varnok;

constexpr int kChunksPerRound = 256;

void BM_WorkerPoolOnly(benchmark::State& state) {
  worldgen::testing::TestPool pool;
  auto queue = worldgen::spawn_workers(pool.config(), static_cast<uint64_t>(state.range(0)));
  if (!queue.ok()) {
    state.SkipWithError("the workers did not start");
    return;
  }
  int32_t round = 0;
  for (auto _ : state) {
    // The queue caps the jobs in flight: keep it topped up as answers come.
    int sent = 0;
    size_t got = 0;
    while (got < kChunksPerRound) {
      while (sent < kChunksPerRound && queue->submit("overworld", {sent % 16, 0, round * 16 + sent / 16}, 42)) ++sent;
      got += queue->collect().size();
      if (got < kChunksPerRound) std::this_thread::yield();
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * kChunksPerRound);
}
BENCHMARK(BM_WorkerPoolOnly)->Arg(1)->Arg(2)->Arg(4)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
