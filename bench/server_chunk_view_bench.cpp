// Choosing the chunks to request for every connection in one 50 ms step, at
// the largest view distances (32 across, 16 up and down: 139,425 positions).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/block.h"
#include "server/net/chunk_view.h"

namespace {

using namespace varnok;

constexpr int kConnections = 16;
// With 16 players each connection may have two full chunks outstanding.
constexpr size_t kBudget = 2;

// Views whose clients hold every full chunk nearer than `held_radius`
// (horizontally), with a few sealed chunks scattered around so sight walks
// meet them.
std::vector<ChunkView> views(int32_t held_radius) {
  std::vector<ChunkView> out;
  for (int i = 0; i < kConnections; ++i) {
    const ChunkPos centre{i * 100, 0, -i * 100};
    ChunkView view("overworld", centre, 32, 16);
    for (const ChunkPos& p : neighbourhood(centre, 32, 16)) {
      const int64_t dx = p.x - centre.x, dz = p.z - centre.z;
      if (dx * dx + dz * dz >= int64_t{held_radius} * held_radius) continue;
      view.chunk_delivered(p, (p.x * 7 + p.y * 3 + p.z) % 29 == 0);
    }
    out.push_back(std::move(view));
  }
  return out;
}

// A fresh join: nothing held, the nearest positions are wanted at once.
void BM_ChunksToRequestFresh(benchmark::State& state) {
  std::vector<ChunkView> all = views(0);
  for (auto _ : state) {
    for (ChunkView& v : all) benchmark::DoNotOptimize(v.chunks_to_request(kBudget));
  }
}
BENCHMARK(BM_ChunksToRequestFresh)->Unit(benchmark::kMillisecond);

// Most of the area held: each call walks far out before it finds the edge.
void BM_ChunksToRequestMostlyHeld(benchmark::State& state) {
  std::vector<ChunkView> all = views(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    for (ChunkView& v : all) benchmark::DoNotOptimize(v.chunks_to_request(kBudget));
  }
}
BENCHMARK(BM_ChunksToRequestMostlyHeld)->Arg(16)->Arg(30)->Unit(benchmark::kMillisecond);

// Everything held: the whole area is walked and nothing is wanted.
void BM_ChunksToRequestAllHeld(benchmark::State& state) {
  std::vector<ChunkView> all = views(64);
  for (auto _ : state) {
    for (ChunkView& v : all) benchmark::DoNotOptimize(v.chunks_to_request(kBudget));
  }
}
BENCHMARK(BM_ChunksToRequestAllHeld)->Unit(benchmark::kMillisecond);

// A player crossing into the next chunk: both areas are rebuilt and the
// far edge unloaded.
void BM_MoveCentre(benchmark::State& state) {
  std::vector<ChunkView> all = views(20);
  int32_t step = 1;
  for (auto _ : state) {
    for (ChunkView& v : all) {
      ChunkPos c = v.centre();
      c.x += step;
      benchmark::DoNotOptimize(v.move_centre(c));
    }
    step = -step;
  }
}
BENCHMARK(BM_MoveCentre)->Unit(benchmark::kMillisecond);

// One peer asking for the smallest distance and its largest in turn, with a
// chunk request after each as its step makes: what one reshape costs the
// connection's thread (the server's default cap, then the protocol's).
void BM_ViewDistanceFlip(benchmark::State& state) {
  const auto h = static_cast<uint8_t>(state.range(0)), v = static_cast<uint8_t>(state.range(1));
  const ChunkPos centre{0, 0, 0};
  ChunkView view("overworld", centre, h, v);
  for (const ChunkPos& p : neighbourhood(centre, h, v)) view.chunk_delivered(p, false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(view.set_view_distance(1, 1));
    benchmark::DoNotOptimize(view.chunks_to_request(kBudget));
    benchmark::DoNotOptimize(view.set_view_distance(h, v));
    benchmark::DoNotOptimize(view.chunks_to_request(kBudget));
  }
}
BENCHMARK(BM_ViewDistanceFlip)->Args({8, 12})->Args({32, 16})->Unit(benchmark::kMicrosecond);

}  // namespace
