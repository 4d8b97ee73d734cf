// Deterministic random streams: every random decision that must come out the
// same on every machine draws from an `RngStream` seeded from the world seed, a
// position and a text label, so drawing more under one label never shifts another.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace varnok {

// A xoshiro256++ generator. A plain value: copy it to fork the sequence.
struct RngStream {
  std::array<uint64_t, 4> s{};

  // The first four outputs of a SplitMix64 generator whose state starts at `h`.
  static RngStream from_seed(uint64_t h);

  uint64_t next_u64();
  // Uniform in 0..n-1 by multiply-and-reject (no modulo bias); 0 without drawing when n is 0.
  uint64_t below(uint64_t n);
  bool next_bool();
  // k * 2^-24 for k in 0..2^24-1: never 1.0.
  float next_f32();
  // A point drawn uniformly from the unit ball by rejection, scaled by `radius`
  // and truncated toward zero (saturating).
  std::array<int64_t, 3> point_in_ball(int64_t radius);

  friend bool operator==(const RngStream&, const RngStream&) = default;
};

// One SplitMix64 output from the generator state `state`: the golden gamma
// added, then the finaliser, all modulo 2^64.
uint64_t splitmix64(uint64_t state);

// The stream for (seed, position, label). Coordinates enter as their unsigned
// 32-bit patterns, so -1 is 0xFFFFFFFF, never sign-extended. The label is raw bytes.
RngStream rng_stream(uint64_t seed, int32_t x, int32_t y, int32_t z, std::string_view label);

}  // namespace varnok
