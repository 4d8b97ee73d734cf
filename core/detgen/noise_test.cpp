/*
 * Checks the clamping, layout, buffer and bounds rules of the noise, largely by computing one
 * result along two paths. grid_values runs sample_grid into a buffer of the right length, and the
 * results are compared with single noise values, a second lattice or a bound. Where exact equality
 * is expected between paths, both must round alike, so the inputs and the order of operations
 * matter. Samples are held against bounds through expect_within, which allows a small slack. The
 * random trials draw from a fixed stream, so a reported trial number can be reproduced.
 */
#include "core/detgen/noise.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/detgen/rng.h"

namespace varnok {
namespace {

const FractalParams kFour{4, 0.02f, 2.0f, 0.5f};

// The buffer is sized from count() because the sampler accepts no other length. Use it only for
// small lattices, since a saturated count would be an impossible allocation. A refused call fails
// the test but still returns the zero-filled buffer.
std::vector<float> grid_values(uint64_t seed, const SampleGrid& g, const FractalParams& p) {
  std::vector<float> out(g.count());
  EXPECT_TRUE(noise::sample_grid(seed, g, p, out).ok());
  return out;
}

std::vector<uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<uint32_t> out;
  for (float f : v) out.push_back(std::bit_cast<uint32_t>(f));
  return out;
}

// The seeds cover no bits set, the top bit alone and all bits set. Comparing bits also rules out
// -0.0.
TEST(Noise, OriginIsZeroForEverySeed) {
  for (uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{42}, uint64_t{0x8000000000000000}, ~uint64_t{0}}) {
    EXPECT_EQ(std::bit_cast<uint32_t>(noise::simplex2(seed, 0.0f, 0.0f)), 0u) << seed;
    EXPECT_EQ(std::bit_cast<uint32_t>(noise::simplex3(seed, 0.0f, 0.0f, 0.0f)), 0u) << seed;
  }
}

TEST(Noise, CoordinatesClampAtTwoToTheTwentySecond) {
  // This is 2^22, exact in f32. Infinity clamps like any large value, but NaN must come through,
  // which a clamp built from plain comparisons can easily lose.
  const float edge = 4194304.0f;
  EXPECT_EQ(noise::simplex3(7, 5000000.0f, 1.3f, -2.7f), noise::simplex3(7, edge, 1.3f, -2.7f));
  EXPECT_EQ(noise::simplex3(7, 1.3f, -std::numeric_limits<float>::infinity(), 0.4f),
            noise::simplex3(7, 1.3f, -edge, 0.4f));
  EXPECT_EQ(noise::simplex2(7, 0.4f, 1e30f), noise::simplex2(7, 0.4f, edge));
  EXPECT_TRUE(std::isnan(noise::simplex3(7, std::nanf(""), 1.0f, 2.0f)));
  EXPECT_TRUE(std::isnan(noise::simplex2(7, 1.0f, std::nanf(""))));
}

TEST(Noise, OctaveCountsOutsideOneToSixteenAreHeldToIt) {
  const SampleGrid g{3, 2, 2, -5.5f, 7.25f, 100.0f, 0.75f};
  auto with = [&](uint32_t octaves) {
    FractalParams p = kFour;
    p.octaves = octaves;
    return bits_of(grid_values(9, g, p));
  };
  EXPECT_EQ(with(0), with(1));
  EXPECT_EQ(with(17), with(16));
  EXPECT_EQ(with(4294967295u), with(16));
  // Shows that the sixteenth octave still changes the sum. Without this, the checks above could
  // pass merely because late octaves had become too small to matter.
  EXPECT_NE(with(15), with(16));
}

TEST(Noise, OneOctaveIsTheNoiseAtTheScaledPoint) {
  const SampleGrid g{2, 2, 2, -3.0f, 4.5f, 11.0f, 1.5f};
  const FractalParams p{1, 0.37f, 2.0f, 0.5f};
  const std::vector<float> out = grid_values(5, g, p);
  for (uint64_t k = 0; k < 2; ++k)
    for (uint64_t j = 0; j < 2; ++j)
      for (uint64_t i = 0; i < 2; ++i) {
        // The order is step, then origin, then frequency, each rounded separately. Folding the
        // frequency into the step could change the last bit and break the exact comparison.
        // Element 5 of the buffer is sample (1, 0, 1), since 1 + 2·(0 + 2·1) = 5.
        const float x = static_cast<float>(i) * g.step + g.origin_x;
        const float y = static_cast<float>(j) * g.step + g.origin_y;
        const float z = static_cast<float>(k) * g.step + g.origin_z;
        EXPECT_EQ(out[i + 2 * (j + 2 * k)], noise::simplex3(5, x * 0.37f, y * 0.37f, z * 0.37f));
      }

  // The two axes differ in count, origin and step, so swapping u and v anywhere would show.
  const SamplePlane plane{2, 3, 1.0f, -2.0f, 0.5f, 3.0f};
  std::vector<float> flat(6);
  ASSERT_TRUE(noise::sample_plane(5, plane, p, flat).ok());
  for (uint64_t j = 0; j < 3; ++j)
    for (uint64_t i = 0; i < 2; ++i) {
      const float u = static_cast<float>(i) * 0.5f + 1.0f;
      const float v = static_cast<float>(j) * 3.0f + -2.0f;
      EXPECT_EQ(flat[i + 2 * j], noise::simplex2(5, u * 0.37f, v * 0.37f));
    }
}

TEST(Noise, WrongBufferLengthIsRefusedUntouched) {
  const SampleGrid g{4, 2, 3, 0, 0, 0, 1};
  const SamplePlane plane{4, 6, 0, 0, 1, 1};
  // Both lattices need 24 samples (4·2·3 and 4·6), so these lengths are one short and one long.
  // The same buffer goes through all three samplers, and the 99s must survive every refusal.
  for (size_t len : {size_t{23}, size_t{25}}) {
    std::vector<float> out(len, 99.0f);
    auto r = noise::sample_grid(1, g, kFour, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), GenError::buffer_size(len, 24));
    EXPECT_EQ(r.error().message(), "buffer holds " + std::to_string(len) + " samples but the region needs 24");
    EXPECT_FALSE(noise::sample_grid_stretched(1, g, kFour, 1, 2, 1, out).ok());
    EXPECT_EQ(noise::sample_plane(1, plane, kFour, out).error(), GenError::buffer_size(len, 24));
    EXPECT_EQ(out, std::vector<float>(len, 99.0f));
  }
}

TEST(Noise, EmptyLatticesSucceedWithEmptyBuffers) {
  EXPECT_TRUE(noise::sample_grid(1, SampleGrid{0, 16, 16, 0, 0, 0, 1}, kFour, {}).ok());
  EXPECT_TRUE(noise::sample_plane(1, SamplePlane{3, 0, 0, 0, 1, 1}, kFour, {}).ok());
  // A zero count wins over counts whose product would overflow.
  const uint64_t huge = uint64_t{1} << 40;
  EXPECT_TRUE(noise::sample_grid(1, SampleGrid{huge, huge, 0, 0, 0, 0, 1}, kFour, {}).ok());
  // The true product is 2^120, which would wrap to 0 in 64 bits. The error must report the
  // saturated count instead.
  std::vector<float> one(1);
  EXPECT_EQ(noise::sample_grid(1, SampleGrid{huge, huge, huge, 0, 0, 0, 1}, kFour, one).error(),
            GenError::buffer_size(1, std::numeric_limits<uint64_t>::max()));
}

TEST(Noise, StretchDividesBeforeTheFrequency) {
  // Halving the x origin and step is exact here, so a stretch of 2 along x must
  // give the same bits.
  const SampleGrid g{5, 3, 2, 10.0f, 20.0f, 30.0f, 1.0f};
  std::vector<float> stretched(g.count());
  ASSERT_TRUE(noise::sample_grid_stretched(42, g, kFour, 2.0f, 1.0f, 1.0f, stretched).ok());
  // The other axes keep step 1, so compare row by row against grids of one row.
  for (uint64_t k = 0; k < g.nz; ++k)
    for (uint64_t j = 0; j < g.ny; ++j) {
      // Sample i of the stretched row lies at (i + 10) / 2, and here at i·0.5 + 5. For i = 3 both
      // give 6.5 with no rounding, so every later step sees the same input.
      const SampleGrid row{5, 1, 1, 5.0f, 20.0f + static_cast<float>(j), 30.0f + static_cast<float>(k), 0.5f};
      const std::vector<float> want = grid_values(42, row, kFour);
      for (uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(stretched[i + 5 * (j + 3 * k)]), std::bit_cast<uint32_t>(want[i]));
    }
  std::vector<float> unit(g.count());
  ASSERT_TRUE(noise::sample_grid_stretched(42, g, kFour, 1.0f, 1.0f, 1.0f, unit).ok());
  EXPECT_EQ(bits_of(unit), bits_of(grid_values(42, g, kFour)));
}

TEST(Noise, ZeroWeightSumsAreNotFiniteRatherThanErrors) {
  // A gain of -1 with two octaves: weights 1 and -1 add to zero.
  const SampleGrid g{2, 1, 1, 0.3f, 0.6f, 0.9f, 1.0f};
  const std::vector<float> out = grid_values(3, g, FractalParams{2, 1.0f, 2.0f, -1.0f});
  // Infinity and NaN both pass; grid_values has already checked that the call itself succeeds.
  for (float v : out) EXPECT_FALSE(std::isfinite(v));
}

// --- bounds -------------------------------------------------------------

// A bound holds every sample up to f32 rounding: the bound and the sample round
// along different paths.
void expect_within(float v, float low, float high, int trial = -1) {
  // The fixed part covers values near zero and the other grows with the sample: at v = 1 the slack
  // is about 2e-5.
  const float slack = 1e-5f + 1e-5f * std::fabs(v);
  EXPECT_LE(low - slack, v) << "trial " << trial;
  EXPECT_GE(high + slack, v) << "trial " << trial;
}

TEST(NoiseBounds, PointBoxHoldsThePointsValue) {
  for (float x : {0.2f, -7.75f, 123.4f}) {
    const float y = x * 0.5f, z = -x;
    const auto b = noise::simplex3_bounds(11, noise::Box{x, x, y, y, z, z});
    ASSERT_TRUE(b.has_value());
    const float v = noise::simplex3(11, x, y, z);
    expect_within(v, b->low, b->high);
  }
}

TEST(NoiseBounds, LargeBoxesDeclineAndTakeTheOctaveLimit) {
  const noise::Box big{0, 10, 0, 10, 0, 10};
  EXPECT_FALSE(noise::simplex3_bounds(1, big).has_value());
  // With no bound for its single octave, the sum falls back to the full octave range, and the
  // limit must come through the weighting bit for bit.
  const auto f = noise::fractal_bounds(1, big, FractalParams{1, 1.0f, 2.0f, 0.5f});
  EXPECT_EQ(std::bit_cast<uint32_t>(f.high), 0x40720419u);
  EXPECT_EQ(f.low, -noise::kOctaveLimit);
  // Far-apart ends would overflow a naive cell count.
  EXPECT_FALSE(noise::simplex3_bounds(1, noise::Box{-4e6f, 4e6f, -4e6f, 4e6f, -4e6f, 4e6f}).has_value());
}

TEST(NoiseBounds, OneOctaveIsTheScaledSimplexBound) {
  const noise::Box box{10, 12, -3, -2, 5, 5.5f};
  // A power of two scales these ends without rounding, so both calls see the same box: x runs from
  // 2.5 to 3, for example.
  const float f = 0.25f;
  const auto one = noise::simplex3_bounds(77, noise::Box{10 * f, 12 * f, -3 * f, -2 * f, 5 * f, 5.5f * f});
  ASSERT_TRUE(one.has_value());
  const auto frac = noise::fractal_bounds(77, box, FractalParams{1, f, 2.0f, 0.5f});
  EXPECT_EQ(frac.low, one->low);
  EXPECT_EQ(frac.high, one->high);
}

TEST(NoiseBounds, EndOrderDoesNotMatter) {
  const auto a = noise::simplex3_bounds(5, noise::Box{1.0f, 1.5f, -0.5f, 0.25f, 2.0f, 2.75f});
  const auto b = noise::simplex3_bounds(5, noise::Box{1.5f, 1.0f, 0.25f, -0.5f, 2.75f, 2.0f});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->low, b->low);
  EXPECT_EQ(a->high, b->high);
}

// For random seeds and small boxes, no sample of the box escapes the bound.
TEST(NoiseBounds, SamplesNeverEscapeTheBound) {
  RngStream rng = rng_stream(2024, 0, 0, 0, "noise bounds");
  auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * rng.next_f32(); };
  for (int trial = 0; trial < 300; ++trial) {
    const uint64_t seed = rng.next_u64();
    const float step = uniform(0.01f, 0.6f);
    // Braced initialisation evaluates its elements left to right, so the draws always fill the
    // same fields. Function arguments would not give that order. Each count is 1 to 5, so the
    // subtractions below never wrap.
    const SampleGrid g{1 + rng.below(5), 1 + rng.below(5), 1 + rng.below(5), uniform(-50, 50), uniform(-50, 50),
                       uniform(-50, 50), step};
    // The far ends use the sampler's own formula, so the last sample on each axis lands exactly on
    // the box edge instead of a rounding step outside it.
    const noise::Box box{g.origin_x, static_cast<float>(g.nx - 1) * step + g.origin_x,
                         g.origin_y, static_cast<float>(g.ny - 1) * step + g.origin_y,
                         g.origin_z, static_cast<float>(g.nz - 1) * step + g.origin_z};
    const auto single = noise::simplex3_bounds(seed, box);
    if (single) {
      EXPECT_GE(single->low, -noise::kOctaveLimit);
      EXPECT_LE(single->high, noise::kOctaveLimit);
      const std::vector<float> one = grid_values(seed, g, FractalParams{1, 1.0f, 2.0f, 0.5f});
      for (float v : one) expect_within(v, single->low, single->high, trial);
    }
    // Fractal sums, including a negative gain whose bound comes out reversed.
    const float gain = (trial % 2 == 0) ? 0.5f : -0.5f;
    const FractalParams p{trial % 2 == 0 ? 4u : 2u, uniform(0.05f, 1.5f), 2.0f, gain};
    // Unlike simplex3_bounds, this always returns a range, so the fractal check also runs in
    // trials where the single bound declined.
    const auto bound = noise::fractal_bounds(seed, box, p);
    const float lo = std::fmin(bound.low, bound.high), hi = std::fmax(bound.low, bound.high);
    for (float v : grid_values(seed, g, p)) expect_within(v, lo, hi, trial);
  }
}

}  // namespace
}  // namespace varnok
