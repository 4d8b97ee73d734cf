/*
 * Derives reproducible random streams from a seed, three coordinates and a label. rng_stream
 * hashes these into one word, from_seed expands it into four state words, and each draw advances
 * that state through next_u64. Results therefore depend on the order of calls, and below and
 * point_in_ball may use up a varying number of draws.
 */
#include "core/detgen/rng.h"
#include "core/numeric.h"

#include <bit>
#include <cmath>
#include <limits>

namespace varnok {

namespace {

constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;

uint64_t mix64(uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z;
}

// Float to i64 truncating toward zero, clamped to the i64 range.
int64_t saturating_trunc(double v) {
  // The limit is 2^63 because the largest i64 has no exact double.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (v < -kTwo63) return std::numeric_limits<int64_t>::min();
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(v);
}

}  // namespace

uint64_t splitmix64(uint64_t state) { return mix64(state + kGoldenGamma); }

RngStream RngStream::from_seed(uint64_t h) {
  RngStream r;
  // The four mixer inputs differ and mix64 is reversible, so the words differ and the state cannot
  // be all zero, from which next_u64 would never move.
  for (uint64_t i = 0; i < 4; ++i) r.s[i] = splitmix64(h + i * kGoldenGamma);
  return r;
}

uint64_t RngStream::next_u64() {
  const uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  return result;
}

uint64_t RngStream::below(uint64_t n) {
  if (n == 0) return 0;
  // (2^64 - n) mod n == 2^64 mod n, computed without 128-bit division.
  const uint64_t threshold = (0 - n) % n;
  for (;;) {
    const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * n;
    if (static_cast<uint64_t>(product) >= threshold) return static_cast<uint64_t>(product >> 64);
  }
}

bool RngStream::next_bool() { return (next_u64() >> 63) != 0; }

float RngStream::next_f32() { return static_cast<float>(next_u64() >> 40) * 0x1p-24f; }

std::array<int64_t, 3> RngStream::point_in_ball(int64_t radius) {
  float v[3];
  for (;;) {
    for (float& c : v) {
      const float u = static_cast<float>(next_u64() >> 40) * 0x1p-24f;
      c = (u + u) - 1.0f;
    }
    // Each square is rounded before the sum (contraction is off for the whole build).
    const float xx = v[0] * v[0];
    const float yy = v[1] * v[1];
    const float zz = v[2] * v[2];
    if (!((xx + yy) + zz > 1.0f)) break;
  }
  const double r = static_cast<double>(radius);
  // Truncation pulls toward the centre: with radius 10, 0.25 gives 2.
  return {saturating_trunc(static_cast<double>(v[0]) * r), saturating_trunc(static_cast<double>(v[1]) * r),
          saturating_trunc(static_cast<double>(v[2]) * r)};
}

RngStream rng_stream(uint64_t seed, int32_t x, int32_t y, int32_t z, std::string_view label) {
  uint64_t h = mix64((seed ^ fnv1a64(label)) + kGoldenGamma);
  for (int32_t c : {x, y, z}) {
    // Going through uint32_t stops sign extension, so -1 enters as 0xFFFFFFFF.
    const uint64_t u = static_cast<uint32_t>(c);
    h ^= mix64((h ^ u) + kGoldenGamma);
  }
  return RngStream::from_seed(h);
}

}  // namespace varnok
