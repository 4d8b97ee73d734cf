// Per-player chunk lists are rebuilt whenever a player crosses a chunk border,
// crumble orders are drawn for every block a dig bites into, and the random
// tick draws three blocks per loaded chunk per tick.
#include <benchmark/benchmark.h>

#include "core/block.h"
#include "core/detgen/rng.h"

namespace {

void BM_NeighbourhoodDefaultView(benchmark::State& state) {
  varnok::ChunkPos centre{12, -3, 40};
  for (auto _ : state) {
    auto list = varnok::neighbourhood(centre, 8, 12);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_NeighbourhoodDefaultView);

void BM_CrumbleOrder(benchmark::State& state) {
  int32_t x = 0;
  for (auto _ : state) {
    auto order = varnok::crumble_order(0xC0FFEE, {x++, 64, -9}, 0.3, 1.0, -0.2);
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(BM_CrumbleOrder);

void BM_RandomTickBlocks(benchmark::State& state) {
  uint64_t tick = 0;
  for (auto _ : state) {
    auto blocks = varnok::random_tick_blocks(42, {3, 4, 5}, tick++);
    benchmark::DoNotOptimize(blocks.data());
  }
}
BENCHMARK(BM_RandomTickBlocks);

void BM_RngBelow(benchmark::State& state) {
  varnok::RngStream rng = varnok::rng_stream(1, 2, 3, 4, "bench");
  for (auto _ : state) benchmark::DoNotOptimize(rng.below(1000003));
}
BENCHMARK(BM_RngBelow);

}  // namespace
