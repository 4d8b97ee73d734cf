// The noise samplers are the inner loop of chunk generation: a density fill
// samples a chunk's 16³ block grid, or the 18³ margin lattice around it for
// sub-block detail, once per noise node.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/detgen/noise.h"

namespace {

using varnok::FractalParams;
using varnok::SampleGrid;
using varnok::SamplePlane;

FractalParams params(benchmark::State& state) {
  return FractalParams{static_cast<uint32_t>(state.range(1)), 0.02f, 2.0f, 0.5f};
}

// range(0): samples per edge (16 for the block grid, 18 for the margin lattice);
// range(1): octaves.
void BM_SampleGrid(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  // A chunk at (3, -1, 7), block centres.
  const SampleGrid grid{n, n, n, 48.5f, -15.5f, 112.5f, 1.0f};
  const FractalParams p = params(state);
  std::vector<float> out(grid.count());
  for (auto _ : state) {
    auto r = varnok::noise::sample_grid(0x5EED, grid, p, out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_SampleGrid)->ArgsProduct({{16, 18}, {1, 4, 16}});

void BM_SampleGridStretched(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const SampleGrid grid{n, n, n, 48.5f, -15.5f, 112.5f, 1.0f};
  const FractalParams p = params(state);
  std::vector<float> out(grid.count());
  for (auto _ : state) {
    auto r = varnok::noise::sample_grid_stretched(0x5EED, grid, p, 1.0f, 4.0f, 1.0f, out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_SampleGridStretched)->ArgsProduct({{16, 18}, {1, 4, 16}});

// Heightmaps sample one 16 x 16 plane per chunk (18 x 18 with a margin).
void BM_SamplePlane(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const SamplePlane plane{n, n, 48.0f, 112.0f, 1.0f, 1.0f};
  const FractalParams p = params(state);
  std::vector<float> out(plane.count());
  for (auto _ : state) {
    auto r = varnok::noise::sample_plane(0x5EED, plane, p, out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_SamplePlane)->ArgsProduct({{16, 18}, {1, 4, 16}});

// A density fill asks for the bound of each noise node over its chunk before
// deciding whether to sample at all.
void BM_FractalBoundsOverAChunk(benchmark::State& state) {
  const varnok::noise::Box chunk{48.0f, 64.0f, -16.0f, 0.0f, 112.0f, 128.0f};
  const FractalParams p = params(state);
  for (auto _ : state) benchmark::DoNotOptimize(varnok::noise::fractal_bounds(0x5EED, chunk, p));
}
BENCHMARK(BM_FractalBoundsOverAChunk)->ArgsProduct({{16}, {1, 4, 16}});

}  // namespace
