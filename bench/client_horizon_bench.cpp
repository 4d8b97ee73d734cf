// Far terrain: meshing one horizon tile at the finest level (16 samples a
// side, rolling ground with a lake) and at the coarser levels, the cost the
// frame's half-millisecond horizon budget is spent on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "client/mesher/horizon.h"

namespace varnok::client {
namespace {

constexpr MaterialId kStone = 1;
constexpr MaterialId kGrass = 2;
constexpr MaterialId kWater = 9;

HorizonTile terrain(uint8_t level) {
  const uint32_t n = ChunkSummary::side(level);
  std::vector<MaterialId> samples(ChunkSummary::sample_count(level), 0);
  for (uint32_t z = 0; z < n; ++z) {
    for (uint32_t x = 0; x < n; ++x) {
      const float fx = static_cast<float>(x) / n, fz = static_cast<float>(z) / n;
      const auto ground = static_cast<uint32_t>(n * (0.45f + 0.2f * std::sin(6.0f * fx) * std::cos(5.0f * fz)));
      for (uint32_t y = 0; y < n; ++y) {
        MaterialId m = y < ground ? (y + 1 == ground ? kGrass : kStone) : y < n / 2 ? kWater : 0;
        samples[x + n * y + n * n * z] = m;
      }
    }
  }
  return ChunkSummary::from_samples(level, std::move(samples)).value();
}

void BM_MeshHorizonTile(benchmark::State& state) {
  const auto level = static_cast<uint8_t>(state.range(0));
  ClientWorld world;
  world.fluid_material[1] = kWater;
  const HorizonTile tile = terrain(level);
  size_t quads = 0;
  for (auto _ : state) {
    mesher::ChunkMeshData mesh = mesher::mesh_horizon_tile(world, {4, 0, 4}, tile);
    quads = mesh.opaque.size() + mesh.fluid.size() / 4;
    benchmark::DoNotOptimize(mesh);
  }
  state.counters["quads"] = static_cast<double>(quads);
}
BENCHMARK(BM_MeshHorizonTile)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnok::client
