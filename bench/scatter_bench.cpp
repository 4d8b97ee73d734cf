// Tree scatter over a 3 x 3 area of surface chunks: each chunk asks every
// square its trees can reach from, samples the ground column of each
// candidate and stamps the parts that land inside it.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/detgen/buffer.h"
#include "core/detgen/density.h"
#include "core/detgen/scatter.h"
#include "core/detgen/schematic.h"

namespace {

using namespace varnok;

// 12·noise2 + 20 - y: rolling hills around y = 20.
Density hills() {
  DensityOp n;
  n.kind = DensityKind::Noise2;
  n.amplitude = 12.0f;
  n.params = {4, 0.02f, 2.0f, 0.5f};
  n.stream_hash = stream_hash("terrain");
  return Density::compile({n, DensityOp::constant(20), DensityOp::binary(DensityKind::Add), DensityOp::coord(1),
                           DensityOp::binary(DensityKind::Sub)})
      .value();
}

// A tapering trunk six blocks tall under a clump of leaves.
std::shared_ptr<const Schematic> tree() {
  ShapeSpec trunk;
  trunk.kind = PathShape{{{0.5, 0, 0.5, 0.45}, {0.5, 6, 0.5, 0.25}}};
  trunk.material = 3;
  trunk.priority = 1;
  ShapeSpec leaves;
  leaves.kind = EllipsoidShape{{0.5, 6.5, 0.5}, {2.5, 2, 2.5}};
  leaves.material = 4;
  leaves.rough = 0.3;
  return std::make_shared<const Schematic>(Schematic::from_shapes({trunk, leaves}).value());
}

void BM_TreeScatter3x3(benchmark::State& state) {
  const Density depth = hills();
  ScatterSpec spec;
  spec.depth = &depth;
  spec.schematics = {tree()};
  spec.cell = 6;
  spec.chance = 0.6f;
  uint64_t placed = 0;
  for (auto _ : state) {
    for (int32_t cz = 0; cz < 3; ++cz)
      for (int32_t cx = 0; cx < 3; ++cx) {
        ChunkBuffer buffer(ChunkPos{cx, 1, cz}, 0x5EED, kAir, {}, {}, {});
        placed += scatter(buffer, buffer.seed(), spec).value();
        benchmark::DoNotOptimize(buffer.materials().data());
      }
  }
  state.counters["placements"] = benchmark::Counter(double(placed), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(int64_t(state.iterations()) * 9);
}
BENCHMARK(BM_TreeScatter3x3)->Unit(benchmark::kMillisecond);

void BM_TreeShapes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tree());
}
BENCHMARK(BM_TreeShapes)->Unit(benchmark::kMicrosecond);

}  // namespace
