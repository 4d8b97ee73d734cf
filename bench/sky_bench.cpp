// The sky's generated parts: the star catalogue a client and every mod VM
// build once per world, the star finder that walks it, and the bolt shape a
// client builds for each strike.
#include <benchmark/benchmark.h>

#include "core/lightning.h"
#include "core/stars.h"

namespace varnok {
namespace {

void BM_GenerateStarField(benchmark::State& state) {
  uint64_t seed = 1;
  for (auto _ : state) benchmark::DoNotOptimize(generate_star_field(seed++));
}
BENCHMARK(BM_GenerateStarField);

void BM_StarInView(benchmark::State& state) {
  const std::vector<Star> stars = generate_star_field(7);
  float t = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(star_in_view(stars, {1000, 2000, 3000}, {0.3f, 0.8f, -0.5f}, t));
    t += 0.001f;
  }
}
BENCHMARK(BM_StarInView);

void BM_BoltPath(benchmark::State& state) {
  const auto branches = static_cast<uint8_t>(state.range(0));
  uint64_t seed = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lightning::bolt_path({10, 300, -20}, {60, 64, 35}, seed++, branches));
  }
}
BENCHMARK(BM_BoltPath)->Arg(0)->Arg(3)->Arg(8);

void BM_FlashIntensity(benchmark::State& state) {
  float t = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lightning::flash_intensity(42, 8, t));
    t = t > 8.0f ? 0.0f : t + 0.01f;
  }
}
BENCHMARK(BM_FlashIntensity);

}  // namespace
}  // namespace varnok
