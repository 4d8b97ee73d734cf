/*
 * Checks that sanitize brings ends and look into range, that bolt_path and flash_intensity keep
 * their promises of shape and brightness, and that unseeded_bolt_seed mixes its inputs in a fixed
 * order. The sweeps use fixed seeds, so a failure repeats on the next run, and two of them also
 * count the cases they reached so that they can't pass without testing anything.
 */
#include "core/lightning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/wire/limits.h"

namespace varnok {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

LightningSpec bolt(std::array<double, 3> from, std::array<double, 3> to) {
  LightningSpec s;
  s.from = from;
  s.to = to;
  return s;
}

TEST(LightningSanitize, BoundsEndsAndLength) {
  struct Case {
    std::array<double, 3> from, to, want_from, want_to;
  };
  // The second bolt is 5000 long and straight down, so its end is cut to 100 - 4096 = -3996. In
  // the last, an infinite start becomes 0, not the nearest limit, while the finite 1e9 is clamped
  // to 64096.
  const Case cases[] = {
      {{0, 0, 0}, {10000, 0, 0}, {0, 0, 0}, {4096, 0, 0}},
      {{0, 100, 0}, {0, -4900, 0}, {0, 100, 0}, {0, -3996, 0}},
      {{5, 6, 7}, {kNaN, 1, INFINITY}, {5, 6, 7}, {5, 1, 7}},
      {{1e9, kNaN, -INFINITY}, {64096, 0, 0}, {64096, 0, 0}, {64096, 0, 0}},
  };
  for (const Case& c : cases) {
    const LightningSpec s = bolt(c.from, c.to).sanitize();
    EXPECT_EQ(s.from, c.want_from);
    // The start is compared exactly because cutting never moves it; the cut end carries rounding.
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(s.to[a], c.want_to[a], 1e-9) << a;
  }
}

// A bolt cut to the limit must pass the message check that measures it again:
// ends far from the origin, in every direction, over many lengths.
TEST(LightningSanitize, ACutBoltAlwaysPassesTheWireCheck) {
  RngStream rng = RngStream::from_seed(0x5eed);
  // Uniform in [-1, 1), with all 53 bits of a double.
  auto unit = [&rng] { return static_cast<double>(rng.next_u64() >> 11) * 0x1p-52 - 1.0; };
  int cut = 0;
  for (int i = 0; i < 20000; ++i) {
    std::array<double, 3> from{}, to{};
    for (int a = 0; a < 3; ++a) {
      from[a] = unit() * LightningSpec::kCoordinateLimit;
      // Up to 9000 on each axis gives lengths on both sides of 4096, and some ends beyond the
      // coordinate limit.
      to[a] = from[a] + unit() * 9000;
    }
    const LightningSpec s = bolt(from, to).sanitize();
    wire::LightningBolt wire_bolt{s.from, s.to, s.seed, s.colour, s.width, s.branches, s.ticks};
    ASSERT_TRUE(wire::bolt_in_range(wire_bolt)) << i;
    const double dx = s.to[0] - s.from[0], dy = s.to[1] - s.from[1], dz = s.to[2] - s.from[2];
    // A result within a block of the limit is taken as one that was cut, since few uncut bolts
    // land there.
    if (dx * dx + dy * dy + dz * dz > 4095.0 * 4095.0) ++cut;
  }
  EXPECT_GT(cut, 1000);  // the cases that matter were there
}

TEST(LightningSanitize, BoundsTheLook) {
  LightningSpec s;
  s.colour = {NAN, 3.0f, -1.0f};
  s.width = NAN;
  s.branches = 20;
  s.ticks = 0;
  s.radius = 5000.0f;
  s.seed = 99;
  LightningSpec out = s.sanitize();
  EXPECT_EQ(out.colour, (std::array<float, 3>{0.85f, 2.0f, 0.0f}));
  EXPECT_EQ(out.width, 0.4f);
  EXPECT_EQ(out.branches, 8);
  EXPECT_EQ(out.ticks, 1);
  EXPECT_EQ(out.radius, 1024.0f);
  EXPECT_EQ(out.seed, 99u);
  // The second pass reaches the upper limits of width and ticks, which the NaN and 0 above did
  // not. An infinite radius takes the default 256, not the cap of 1024.
  s.width = 20.0f;
  s.ticks = 500;
  s.radius = INFINITY;
  out = s.sanitize();
  EXPECT_EQ(out.width, 8.0f);
  EXPECT_EQ(out.ticks, 200);
  EXPECT_EQ(out.radius, 256.0f);
}

TEST(BoltPath, SameSeedSameBolt) {
  const auto a = lightning::bolt_path({10, 200, 30}, {40, 60, -20}, 1234, 5);
  EXPECT_EQ(a, lightning::bolt_path({10, 200, 30}, {40, 60, -20}, 1234, 5));
  EXPECT_NE(a, lightning::bolt_path({10, 200, 30}, {40, 60, -20}, 1235, 5));
  ASSERT_GE(a.size(), 64u);
  // The trunk runs from the start to the far end, relative to `from`.
  EXPECT_EQ(a.front().a, (std::array<float, 3>{0, 0, 0}));
  // Exact equality holds because jagged_line copies its end points through unchanged and these
  // differences are whole numbers a float can hold.
  EXPECT_EQ(a[63].b, (std::array<float, 3>{30, -140, -50}));
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(a[i].width, 1.0f);
}

TEST(BoltPath, APointBoltHasOnlyItsTrunk) {
  // Eight branches are asked for, but bolt_path returns after the trunk when the ends coincide.
  const auto segments = lightning::bolt_path({5, 5, 5}, {5, 5, 5}, 7, 8);
  ASSERT_EQ(segments.size(), 64u);
  for (const BoltSegment& s : segments) {
    EXPECT_EQ(s.a, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(s.b, (std::array<float, 3>{0, 0, 0}));
  }
}

// Over many bolts: never more than 64 + 16 x 8 segments, branch widths taper
// from 0.484 to 0.016, and a falling bolt's branches stay above 80% of the way
// from their start down to the struck ground.
TEST(BoltPath, BranchesStayShortOfTheGround) {
  size_t with_branches = 0;
  for (uint64_t seed = 0; seed < 300; ++seed) {
    const std::array<double, 3> to{static_cast<double>(seed % 17) * 3.0 - 20.0, -150.0,
                                   static_cast<double>(seed % 5) * 7.0};
    // Passes 20 without sanitize, so bolt_path's own cap of 8 is what keeps the count in bounds.
    const auto segments = lightning::bolt_path({0, 0, 0}, to, seed, 20);
    ASSERT_LE(segments.size(), lightning::kMaxSegments);
    // A branch without room adds none of its 16 segments, so the rest divides evenly and the loop
    // below can step from branch to branch.
    ASSERT_EQ((segments.size() - 64) % 16, 0u);
    const float ground = -150.0f;
    for (size_t first = 64; first < segments.size(); first += 16) {
      ++with_branches;
      const float start_y = segments[first].a[1];
      // A start at -50 gives -50 + 0.8 x -100 = -130.
      const float floor = start_y + 0.8f * (ground - start_y);
      EXPECT_NEAR(segments[first].width, 0.484375f, 1e-6);
      EXPECT_NEAR(segments[first + 15].width, 0.015625f, 1e-6);
      for (size_t i = first; i < first + 16; ++i) {
        EXPECT_GE(segments[i].b[1], floor - 1e-3f) << seed;
      }
    }
  }
  EXPECT_GT(with_branches, 0u);
}

TEST(FlashIntensity, FullAtOnceThenFadingAndGone) {
  for (uint64_t seed : {0ull, 1ull, 77ull, 0xFFFFFFFFFFFFFFFFull}) {
    EXPECT_EQ(lightning::flash_intensity(seed, 8, 0.0f), 1.0f);
    EXPECT_EQ(lightning::flash_intensity(seed, 8, -3.0f), 1.0f);
    EXPECT_EQ(lightning::flash_intensity(seed, 8, 8.0f), 0.0f);
    EXPECT_EQ(lightning::flash_intensity(seed, 8, 100.0f), 0.0f);
    EXPECT_EQ(lightning::flash_intensity(seed, 8, NAN), 0.0f);
    // A negative t is below a life of 0, so only the separate check for no ticks gives 0 here.
    EXPECT_EQ(lightning::flash_intensity(seed, 0, -1.0f), 0.0f);
    float lowest = 1.0f;
    // With 8 ticks a dip reaches at least 0.6 to each side, so steps of 0.01 pass within about
    // 0.005 of its centre, where the dip factor is below 0.16.
    for (float t = 0.0f; t < 8.0f; t += 0.01f) {
      const float b = lightning::flash_intensity(seed, 8, t);
      EXPECT_LE(b, 1.0f - 0.4f * t / 8.0f + 1e-6f);
      lowest = std::min(lowest, b);
    }
    // At least one dip comes close to its 0.15 floor.
    EXPECT_LT(lowest, 0.2f);
  }
}

TEST(UnseededBoltSeed, MixesTheCounterThenEachCoordinate) {
  // SplitMix64's first output from state 0.
  EXPECT_EQ(splitmix64(0), 0xE220A8397B1DCDAFull);
  const std::array<double, 3> from{1, 2, 3};
  const std::array<double, 3> to{4, 5, 6};
  // Repeats the chain by hand, which pins the order: counter first, then the start's axes, then
  // the end's.
  uint64_t h = splitmix64(0);
  for (double c : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) h = splitmix64(h ^ std::bit_cast<uint64_t>(c));
  EXPECT_EQ(lightning::unseeded_bolt_seed(0, from, to), h);
  EXPECT_NE(lightning::unseeded_bolt_seed(1, from, to), h);
}

}  // namespace
}  // namespace varnok
