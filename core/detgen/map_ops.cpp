/*
 * Rewrites whole maps: noise fill, clamping, box blur and merging with a second map. The passes
 * that need untouched input while they work build their result in separate buffers first. Version
 * handling differs between them: a refused blur or combine leaves the version alone, while a
 * refused clamp has already raised it.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/detgen/map.h"

namespace varnok {

namespace {

size_t clamp_index(int64_t n, uint32_t side) {
  if (n < 0) return 0;
  const int64_t last = int64_t{side} - 1;
  return static_cast<size_t>(n > last ? last : n);
}

}  // namespace

void Map::fill_noise(uint64_t seed, const FractalParams& params, float amplitude) {
  // One sample step equals the scale in blocks, so noise is read at world columns and two maps
  // with different origins line up where they overlap.
  const float step = static_cast<float>(scale);
  const SamplePlane plane{side, side, static_cast<float>(origin_x), static_cast<float>(origin_z), step, step};
  std::vector<float> noise(samples.size(), 0.0f);
  // The buffer is the plane's own size, the sampler's only failure.
  (void)noise::sample_plane(seed, plane, params, noise);
  ++version;
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = noise[i] * amplitude;
}

bool Map::clamp(float low, float high) {
  ++version;
  // Written as a negated comparison so that a NaN bound is refused too; low > high would let it
  // through.
  if (!(high >= low)) return false;
  for (float& v : samples) {
    if (low > v) v = low;
    if (high < v) v = high;
  }
  return true;
}

Result<void, MapError> Map::blur(uint32_t radius) {
  if (radius == 0) return {};
  if (radius >= side) return MapError::blur_too_wide(radius, side);
  const int64_t r = radius;
  const float d = static_cast<float>(2 * r + 1);
  const size_t n = side;
  // Every sum is taken afresh in order of increasing offset: a sliding sum
  // rounds differently, and every machine must agree on the result.
  std::vector<float> across(samples.size(), 0.0f);
  for (size_t j = 0; j < n; ++j)
    for (size_t i = 0; i < n; ++i) {
      float s = 0.0f;
      // Clamping the index repeats the edge sample, so the divisor stays 2r + 1 everywhere. For a
      // row 9, 0, 0 and radius 1 the first sum is 9 + 9 + 0, giving 6.
      for (int64_t k = -r; k <= r; ++k) s = s + samples[j * n + clamp_index(int64_t(i) + k, side)];
      across[j * n + i] = s / d;
    }
  std::vector<float> down(samples.size(), 0.0f);
  for (size_t j = 0; j < n; ++j)
    for (size_t i = 0; i < n; ++i) {
      float s = 0.0f;
      for (int64_t k = -r; k <= r; ++k) s = s + across[clamp_index(int64_t(j) + k, side) * n + i];
      down[j * n + i] = s / d;
    }
  ++version;
  samples = std::move(down);
  return {};
}

Result<void, MapError> Map::combine(const Map& other, CombineMode mode) {
  if (side != other.side) return MapError::mismatch(side, other.side);
  ++version;
  const size_t count = std::min(samples.size(), other.samples.size());
  for (size_t n = 0; n < count; ++n) {
    const float a = samples[n], b = other.samples[n];
    float t = 0.0f;
    switch (mode) {
      // Sums and products skip the NaN repair below, so a NaN on either side carries through.
      case CombineMode::Add: samples[n] = a + b; continue;
      case CombineMode::Mul: samples[n] = a * b; continue;
      // A comparison with NaN is false and picks b. That is right when a is the NaN; when b is,
      // the test after the switch puts a back. Equal values also pick b, which decides the sign of
      // a zero.
      case CombineMode::Min: t = a < b ? a : b; break;
      case CombineMode::Max: t = a > b ? a : b; break;
    }
    samples[n] = std::isnan(t) ? a : t;
  }
  return {};
}

}  // namespace varnok
