// Bit-exact reference values of the noise: every machine and every build
// (including ones allowed to use newer instruction sets) must reproduce them,
// or two servers would generate different terrain from one seed.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "core/detgen/noise.h"

namespace varnok {
namespace {

// Comparing bit patterns instead of floats makes the check exact: -0.0 and 0.0 differ, and a NaN
// equals a NaN with the same bits.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

std::vector<uint32_t> all_bits(const std::vector<float>& v) {
  std::vector<uint32_t> out;
  for (float f : v) out.push_back(bits(f));
  return out;
}

constexpr uint64_t kMaxSeed = ~uint64_t{0};

TEST(NoiseReference, SingleValues) {
  struct Case {
    bool three;
    uint64_t seed;
    float x, y, z;
    uint32_t want;
  };
  // Rows with three set to false go to simplex2, so their z never reaches the noise. The last row
  // wants positive zero, so a result of -0.0 would fail.
  const Case cases[] = {
      {false, 0, 0.5f, 0.25f, 0, 0x3EDC1FA2},
      {false, 42, 10.75f, -3.5f, 0, 0x3EE2F48E},
      {false, kMaxSeed, -100.125f, 37.0f, 0, 0x3E90B1BE},
      {true, 0, 0.5f, 0.25f, 0.125f, 0x3EA22412},
      {true, 42, 10.75f, -3.5f, 2.25f, 0x3E59F5B2},
      {true, kMaxSeed, -100.125f, 37.0f, -0.5f, 0x3E1B7B2A},
      {true, 1, 3.0f, 3.0f, 3.0f, 0x00000000},
  };
  for (const Case& c : cases) {
    const float got = c.three ? noise::simplex3(c.seed, c.x, c.y, c.z) : noise::simplex2(c.seed, c.x, c.y);
    EXPECT_EQ(bits(got), c.want) << (c.three ? "simplex3" : "simplex2") << " seed " << c.seed << " at " << c.x
                                 << ", " << c.y << ", " << c.z;
  }
}

TEST(NoiseReference, Samplers) {
  const SampleGrid grid{2, 1, 1, 10.0f, 20.0f, 30.0f, 1.0f};
  const FractalParams four{4, 0.02f, 2.0f, 0.5f};
  std::vector<float> out(2);

  ASSERT_TRUE(noise::sample_grid(42, grid, four, out).ok());
  EXPECT_EQ(all_bits(out), (std::vector<uint32_t>{0x3E75AC90, 0x3E99AEE9}));

  // The stretch of 4 turns y = 20 into 5 before the frequency applies, so the first octave reads y
  // near 0.1 instead of 0.4.
  ASSERT_TRUE(noise::sample_grid_stretched(42, grid, four, 1.0f, 4.0f, 1.0f, out).ok());
  EXPECT_EQ(all_bits(out), (std::vector<uint32_t>{0x3ED33F6B, 0x3ECFE41F}));

  // Both counts share one expected result because 0 is raised to 1.
  for (uint32_t octaves : {0u, 1u}) {
    FractalParams one = four;
    one.octaves = octaves;
    ASSERT_TRUE(noise::sample_grid(42, grid, one, out).ok());
    EXPECT_EQ(all_bits(out), (std::vector<uint32_t>{0x3F45DDA6, 0x3F4B3BF0})) << octaves << " octaves";
  }

  const SamplePlane plane{2, 1, 10.0f, 30.0f, 1.0f, 1.0f};
  ASSERT_TRUE(noise::sample_plane(42, plane, four, out).ok());
  EXPECT_EQ(all_bits(out), (std::vector<uint32_t>{0xBE0136DF, 0xBDC2B7E5}));
}

TEST(NoiseReference, Bounds) {
  // Only x has width; y and z are single values. The check for a value must come first, since the
  // bounds are read through the optional.
  const auto one = noise::simplex3_bounds(42, noise::Box{0.2f, 0.22f, 0.4f, 0.4f, 0.6f, 0.6f});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(bits(one->low), 0x3F398EFFu);
  EXPECT_EQ(bits(one->high), 0x3F5877CFu);

  // The box spans the two grid points of the Samplers test, with the same seed and settings. Their
  // sums there, about 0.240 and 0.300, lie inside this range of about 0.167 to 0.366.
  const auto fractal = noise::fractal_bounds(42, noise::Box{10.0f, 11.0f, 20.0f, 20.0f, 30.0f, 30.0f},
                                             FractalParams{4, 0.02f, 2.0f, 0.5f});
  EXPECT_EQ(bits(fractal.low), 0x3E2B7DD6u);
  EXPECT_EQ(bits(fractal.high), 0x3EBB6876u);
}

}  // namespace
}  // namespace varnok
