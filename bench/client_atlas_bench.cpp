// Building the block atlas and its mip chain, as the client does whenever the
// set of block textures changes: 4,096 materials, half of them see-through
// (bled and coverage-kept on every level).
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "client/texture/atlas.h"

namespace varnok::client::texture {
namespace {

constexpr uint32_t kSlots = 4096;

std::vector<std::optional<Image>> pictures() {
  std::vector<std::optional<Image>> out;
  out.reserve(kSlots);
  uint32_t seed = 12345;
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    Image image = new_image(16, 16, {0, 0, 0, 255});
    const bool see_through = slot % 2 == 1;
    for (uint32_t i = 0; i < 256; ++i) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t* p = &image.pixels[i * 4];
      p[0] = static_cast<uint8_t>(seed >> 24);
      p[1] = static_cast<uint8_t>(seed >> 16);
      p[2] = static_cast<uint8_t>(seed >> 8);
      // Leaves: about a third of the texels clear.
      if (see_through && (seed >> 4) % 3 == 0) p[3] = 0;
    }
    out.emplace_back(std::move(image));
  }
  return out;
}

void BM_BuildAtlasWithMips(benchmark::State& state) {
  const auto source = pictures();
  for (auto _ : state) {
    Atlas atlas = build_atlas(source, kSlots);
    for (uint32_t slot = 1; slot < kSlots; slot += 2) atlas.see_through[slot] = 1;
    auto levels = atlas_mips(atlas);
    benchmark::DoNotOptimize(levels.data());
  }
}
BENCHMARK(BM_BuildAtlasWithMips)->Unit(benchmark::kMillisecond);

void BM_AtlasMipsOnly(benchmark::State& state) {
  Atlas atlas = build_atlas(pictures(), kSlots);
  for (uint32_t slot = 1; slot < kSlots; slot += 2) atlas.see_through[slot] = 1;
  for (auto _ : state) {
    auto levels = atlas_mips(atlas);
    benchmark::DoNotOptimize(levels.data());
  }
}
BENCHMARK(BM_AtlasMipsOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnok::client::texture
