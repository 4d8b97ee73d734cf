// Mods' creatures search routes on the simulation thread; one search may make
// up to 10,000 expansions and the searches of a tick share 8,000. The worst
// case is a goal that cannot be reached across open ground, searched until the
// budget runs out.
#include <benchmark/benchmark.h>

#include <atomic>

#include "core/path/search.h"
#include "core/phys/testing/test_world.h"

namespace {

using namespace varnok;

class OpenGround final : public HeldWorld {
 public:
  OpenGround() {
    chunks.fill_air({-5, -1, -5}, {4, 1, 4});
    for (int32_t x = -80; x < 80; ++x)
      for (int32_t z = -80; z < 80; ++z) chunks.set_block({x, -1, z}, BlockState::uniform(5));
    // A goal on a pillar no walker can climb.
    for (int32_t y = 0; y < 6; ++y) chunks.set_block({60, y, 60}, BlockState::uniform(5));
    // Some scattered one-block steps so that climbs are tried too.
    for (int32_t x = -80; x < 80; x += 7)
      for (int32_t z = -80; z < 80; z += 5) chunks.set_block({x, 0, z}, BlockState::uniform(5));
  }
  const ChunkMap* domain_chunks(std::string_view) const override { return &chunks; }
  std::span<const MaterialId> passable() const override { return {}; }

  testing::TestChunks chunks;
};

const OpenGround& ground() {
  static const OpenGround g;
  return g;
}

void BM_FindPathUnreachableFullBudget(benchmark::State& state) {
  const OpenGround& g = ground();
  for (auto _ : state) {
    std::atomic<uint32_t> pool{path::kMaxBudget};
    auto route =
        path::find_path(&g, pool, "overworld", {0.5, 0, 0.5}, {60.5, 6, 60.5}, PathOptions{path::kMaxBudget, 2, 1, 3});
    benchmark::DoNotOptimize(route);
  }
  state.SetItemsProcessed(state.iterations() * path::kMaxBudget);
}
BENCHMARK(BM_FindPathUnreachableFullBudget)->Unit(benchmark::kMillisecond);

void BM_FindPathAcrossOpenGround(benchmark::State& state) {
  const OpenGround& g = ground();
  for (auto _ : state) {
    std::atomic<uint32_t> pool{path::kPoolPerTick};
    auto route = path::find_path(&g, pool, "overworld", {-40.5, 0, -30.5}, {50.5, 0, 45.5}, PathOptions{});
    benchmark::DoNotOptimize(route);
  }
}
BENCHMARK(BM_FindPathAcrossOpenGround)->Unit(benchmark::kMicrosecond);

}  // namespace
