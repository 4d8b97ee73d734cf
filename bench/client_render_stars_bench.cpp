// Sorting the world's 2048 stars into the sky's bins: runs on joining a world and whenever the
// domain's place in the universe changes, never per frame.
#include <benchmark/benchmark.h>

#include "client/render/clouds.h"
#include "core/stars.h"

namespace {

using namespace varnok;

void BM_BinStars(benchmark::State& state) {
  const std::vector<Star> stars = generate_star_field(20240611);
  const std::array<int64_t, 3> place = world_position(20240611);
  for (auto _ : state) {
    client::render::clouds::StarBins bins = client::render::clouds::bin_stars(stars, place);
    benchmark::DoNotOptimize(bins.list.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stars.size()));
}
BENCHMARK(BM_BinStars)->Unit(benchmark::kMillisecond);

}  // namespace
