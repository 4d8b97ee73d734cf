// Chunk generation throughput on one thread: a typical terrain generator
// (fractal hills minus height, laid down as palette bands at block and at
// cell resolution) and the most expensive program a mod can compile.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/detgen/buffer.h"
#include "core/detgen/density.h"
#include "core/detgen/fill_density.h"

namespace {

using namespace varnok;

Density must(std::vector<DensityOp> ops) { return Density::compile(std::move(ops)).value(); }

DensityOp noise(const char* stream, float amplitude) {
  DensityOp op;
  op.kind = DensityKind::Noise;
  op.params = {4, 0.02f, 2.0f, 0.5f};
  op.amplitude = amplitude;
  op.stream_hash = stream_hash(stream);
  return op;
}

// 24·noise + 20 - y.
Density reference() {
  return must({noise("terrain", 24.0f), DensityOp::constant(20), DensityOp::binary(DensityKind::Add),
               DensityOp::coord(1), DensityOp::binary(DensityKind::Sub)});
}

// 2047 distinct noise nodes summed, minus y, abs: 4096 operations, nothing shared.
Density worst_case() {
  std::vector<DensityOp> ops;
  for (int i = 0; i < 2047; ++i) {
    ops.push_back(noise("worst", 1.0f + float(i) / 4096.0f));
    if (i > 0) ops.push_back(DensityOp::binary(DensityKind::Add));
  }
  ops.push_back(DensityOp::coord(1));
  ops.push_back(DensityOp::binary(DensityKind::Sub));
  ops.push_back(DensityOp::unary(DensityKind::Abs));
  return must(std::move(ops));
}

const std::vector<PaletteBand> kBands = {{0, 3}, {1, 2}, {4, 1}};

// Chunks along the surface, so that every chunk is evaluated.
ChunkPos surface_chunk(int64_t i) { return {int32_t(i % 64), int32_t(i % 3) - 1, int32_t(i / 64 % 64)}; }

void BM_ReferencePalette(benchmark::State& state) {
  const Density d = reference();
  const auto detail = static_cast<FillDetail>(state.range(0));
  int64_t i = 0;
  for (auto _ : state) {
    ChunkBuffer b(surface_chunk(i++), 42, 0, {}, {}, {});
    auto r = detail == FillDetail::Block ? fill_palette_blocks(b, d, 42, kBands)
                                         : fill_palette_cells(b, d, 42, kBands, detail);
    benchmark::DoNotOptimize(r.ok());
  }
  state.counters["chunks"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReferencePalette)
    ->Arg(int(FillDetail::Block))
    ->Arg(int(FillDetail::Smooth))
    ->Arg(int(FillDetail::Sampled))
    ->Unit(benchmark::kMillisecond);

void BM_WorstCaseProgram(benchmark::State& state) {
  const Density d = worst_case();
  int64_t i = 0;
  for (auto _ : state) {
    ChunkBuffer b(surface_chunk(i++), 42, 0, {}, {}, {});
    auto r = fill_density_blocks(b, d, 42, 1);
    benchmark::DoNotOptimize(r.ok());
  }
  state.counters["chunks"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorstCaseProgram)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
