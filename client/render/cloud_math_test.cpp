/*
 * Checks the CPU side of the cloud and star drawing without a GPU: the byte layout of the uniform
 * record, the sizes of reduced targets and occupancy levels, the bounds of the noise field, and
 * the packing of stars into direction bins. Expected values are literal numbers or formulas
 * repeated in the test, so a changed constant in the cloud code shows up here as a mismatch. The
 * star tests fill bins with bin_stars and then use oct_encode to find a star again, the way a
 * lookup by direction works.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <set>

#include "client/render/clouds.h"

namespace varnok::client::render {
namespace {

using namespace clouds;

TEST(CloudUniforms, FieldsSitAtTheShadersOffsets) {
  // The record is 32 groups of four floats. A field inserted or resized in the middle shifts what
  // follows it, so the first offset to fail points to where the layout departs from the shader's.
  EXPECT_EQ(sizeof(Uniforms), 512u);
  EXPECT_EQ(offsetof(Uniforms, camera), 128u);
  EXPECT_EQ(offsetof(Uniforms, sun_direction), 160u);
  EXPECT_EQ(offsetof(Uniforms, weather), 240u);
  EXPECT_EQ(offsetof(Uniforms, genera_reach), 304u);
  EXPECT_EQ(offsetof(Uniforms, map), 336u);
  EXPECT_EQ(offsetof(Uniforms, occupancy), 368u);
  EXPECT_EQ(offsetof(Uniforms, rainbow), 384u);
  EXPECT_EQ(offsetof(Uniforms, disc), 432u);
  EXPECT_EQ(offsetof(Uniforms, zenith_step), 448u);
  EXPECT_EQ(offsetof(Uniforms, toward_sun), 464u);
  EXPECT_EQ(offsetof(Uniforms, glow_wide), 480u);
  EXPECT_EQ(offsetof(Uniforms, glow_narrow), 496u);
}

TEST(CloudSizing, ReducedTargetsRoundUp) {
  struct Case {
    uint32_t divisor, width, height, want_w, want_h;
  };
  // Division rounds up: 1921 / 4 is 480.25 and gives 481, so the last partial column still has a
  // reduced texel. A 1 by 1 window stays 1 by 1 instead of becoming an empty target.
  for (Case c : {Case{4, 1920, 1080, 480, 270}, Case{4, 1921, 1081, 481, 271}, Case{2, 1921, 1081, 961, 541},
                 Case{4, 1, 1, 1, 1}}) {
    auto size = reduced_size(c.divisor, c.width, c.height);
    EXPECT_EQ(size[0], c.want_w) << c.width;
    EXPECT_EQ(size[1], c.want_h) << c.height;
  }
}

TEST(CloudSizing, LargeCubeFollowsTheQualityScale) {
  EXPECT_EQ(large_cube(8, 3), 4.0f);   // fine halves the cubes
  EXPECT_EQ(large_cube(8, 2), 8.0f);
  EXPECT_EQ(large_cube(8, 1), 16.0f);
  EXPECT_EQ(large_cube(0.4f, 2), 1.0f);  // never under a block
  EXPECT_EQ(large_cube(8, 0), 0.0f);     // off
  EXPECT_EQ(large_cube(0, 2), 0.0f);     // no deck
}

TEST(CloudSizing, OccupancyLevelsForANormalDeck) {
  // Normal quality draws at half size: the pixel angle counts twice.
  OccupancyPlan plan = occupancy_plan(8, quality_row(2).reach, 2 * 0.001f);
  EXPECT_EQ(plan.whole, 512u);
  EXPECT_EQ(plan.largest, 118u);
  // These equal 512, 256, 128, 64, 32 and 16 with a cap of 118. They add up to 466, and column 0
  // is kept for the camera's own texel, hence a width of 467.
  EXPECT_EQ(plan.sides, (std::array<uint32_t, 6>{118, 118, 118, 64, 32, 16}));
  EXPECT_EQ(plan.row + 1, 467u);
  EXPECT_EQ(plan.tallest, 118u);
  // Without a cube size the plan has whole 0, the value draw_occupancy tests before it records a
  // pass.
  EXPECT_EQ(occupancy_plan(0, 4000, 0.002f).whole, 0u);
}

TEST(CloudSizing, ShadeCornerMovesInSixteenBlockSteps) {
  // Half the 4096 block square is taken off and the result floored to 16: 100 - 2048 = -1948 gives
  // -1952. Below zero it must still floor, so -4097 gives -4112 and not -4096.
  EXPECT_EQ(shade_corner(100), -1952.0f);
  EXPECT_EQ(shade_corner(-2049), -4112.0f);
  EXPECT_EQ(shade_corner(2048), 0.0f);
}

TEST(CloudField, CoverRaisesTheWaterLine) {
  EXPECT_EQ(heap_threshold(0), 0.95f);
  EXPECT_EQ(heap_threshold(1), -0.10f);
  // Cover outside 0 to 1 acts as the nearer end.
  EXPECT_EQ(heap_threshold(-3), 0.95f);
  EXPECT_EQ(heap_threshold(7), -0.10f);
}

TEST(CloudField, HashesSpreadAndStayInRange) {
  std::set<uint32_t> seen;
  for (int x = -8; x < 8; ++x) {
    for (int y = -8; y < 8; ++y) {
      seen.insert(hash_bits(static_cast<float>(x), static_cast<float>(y), 7));
      const float h = hash2(static_cast<float>(x), static_cast<float>(y), 7);
      EXPECT_GE(h, 0.0f);
      EXPECT_LE(h, 1.0f);
      for (float v : hash4(static_cast<float>(x), static_cast<float>(y), 7)) EXPECT_LE(v, 1.0f);
    }
  }
  // The 16 by 16 whole points give 256 different hashes, with no collision for this seed.
  EXPECT_EQ(seen.size(), 256u);
  // Truncation, as the shader's integer conversion: -0.5 and 0.5 share cell 0.
  EXPECT_EQ(hash_bits(-0.5f, 0.5f, 3), hash_bits(0, 0, 3));
  // Value noise meets the hashes at whole points.
  EXPECT_EQ(value2(3, -2, 11), hash2(3, -2, 11));
}

TEST(CloudField, SlabGrowsOnlyWithTheGeneraPresent) {
  Uniforms u;
  u.sun_direction[3] = 100;  // floor
  u.sun[3] = 40;             // thickness
  u.colour[3] = 8;           // large cube
  u.shade[3] = 2;            // small cube
  // This is 3.6 + 38.1128 + 2.4 = 44.1128, so with the floor at 100 and one large cube of margin
  // the top lies at 152.1128.
  const float heaps = 40 * 0.09f + 40 * 0.55f * 1.22f * 1.42f + 2 * 1.2f;
  auto slab = deck_slab(u);
  EXPECT_FLOAT_EQ(slab[0], 100 - (40 * 0.06f + 2 * 0.6f));
  EXPECT_FLOAT_EQ(slab[1], 100 + heaps + 8);
  // A reach of 0.5 already gives the full altocumulus height, a top of 214: presence counts here,
  // not amount.
  u.genera_reach[1] = 0.5f;  // altocumulus lies far higher
  EXPECT_FLOAT_EQ(deck_slab(u)[1], 100 + 40 * 2.6f + 2 + 8);
  // Assigning the whole vector also clears the altocumulus reach, leaving storms alone to set the
  // top at 371.2.
  u.genera_reach = {0, 0, 1, 0};  // storms higher still
  EXPECT_FLOAT_EQ(deck_slab(u)[1], 100 + 40 * 5.5f * 1.04f + 40 * 0.8f + 2 * 1.2f + 8);
}

TEST(StarMap, OctahedralEncodingRoundTrips) {
  for (int i = 0; i < 500; ++i) {
    const float a = static_cast<float>(i) * 0.731f, b = static_cast<float>(i) * 0.377f - 3.0f;
    std::array<float, 3> d{std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b)};
    auto uv = oct_encode(d);
    auto back = oct_decode(uv[0], uv[1]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], d[c], 1e-5) << i;
  }
  // Poles and the seam of the lower half.
  for (std::array<float, 3> d : {std::array<float, 3>{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0.6f, 0, -0.8f}}) {
    auto uv = oct_encode(d);
    auto back = oct_decode(uv[0], uv[1]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], d[c], 1e-5);
  }
}

// Distinct stars (by direction) among the entries of the list.
std::set<std::array<uint32_t, 3>> distinct(const StarBins& b) {
  std::set<std::array<uint32_t, 3>> out;
  for (const auto& e : b.list) out.insert({e[0], e[1], e[2]});
  return out;
}

TEST(StarBinning, TheStarUnderTheViewerIsLeftOut) {
  const std::vector<Star> stars = generate_star_field(42);
  ASSERT_EQ(stars.size(), 2048u);
  EXPECT_EQ(distinct(bin_stars(stars, {0, 0, 0})).size(), 2048u);
  // From inside the catalogue some bins crowd; what is listed has a direction.
  for (const auto& e : bin_stars(stars, stars[5].position).list) {
    // The first three words are the float bits of a unit direction. A star at the viewer has
    // offset zero, and normalising that would give NaN, which fails this check.
    const float x = std::bit_cast<float>(e[0]), y = std::bit_cast<float>(e[1]), z = std::bit_cast<float>(e[2]);
    EXPECT_NEAR(x * x + y * y + z * z, 1.0f, 1e-5);
  }
  const Star three[] = {stars[0], stars[1], stars[2]};
  EXPECT_EQ(distinct(bin_stars(three, stars[1].position)).size(), 2u);
}

TEST(StarBinning, BinsPointIntoTheListAndEveryStarSitsInItsOwnBin) {
  const std::vector<Star> stars = generate_star_field(7);
  const StarBins b = bin_stars(stars, {0, 0, 0});
  EXPECT_LE(b.list.size(), kStarListEntries);
  for (const auto& [offset, count] : b.bins) {
    EXPECT_LE(count, kStarsPerBin);
    EXPECT_LE(uint64_t{offset} + count, b.list.size());
  }
  // A star is found in the bin its own direction encodes to: what the shader looks up.
  for (const auto& e : b.list) {
    std::array<float, 3> d{std::bit_cast<float>(e[0]), std::bit_cast<float>(e[1]), std::bit_cast<float>(e[2])};
    auto uv = oct_encode(d);
    // The clamp keeps a coordinate of exactly 1 in the last cell: 0.99999 * 32 truncates to 31.
    // Bins are stored row by row, 32 to a row.
    const uint32_t cx = std::min<uint32_t>(static_cast<uint32_t>(std::clamp(uv[0], 0.0f, 0.99999f) * 32), 31);
    const uint32_t cy = std::min<uint32_t>(static_cast<uint32_t>(std::clamp(uv[1], 0.0f, 0.99999f) * 32), 31);
    const auto [offset, count] = b.bins[cy * 32 + cx];
    bool found = false;
    for (uint32_t i = offset; i < offset + count; ++i) found = found || b.list[i] == e;
    EXPECT_TRUE(found);
  }
}

TEST(StarBinning, ACrowdedBinKeepsItsBrightestAndTheListStopsAtItsCap) {
  // 100 stars within one bin, each brighter than the last.
  std::vector<Star> crowd;
  for (uint32_t i = 0; i < 100; ++i) {
    Star s;
    // The farthest star is 99,000 off the axis at a distance of 1e12, about 1e-7, so the crowd
    // shares the bin of straight ahead.
    s.position = {static_cast<int64_t>(i) * 1000, static_cast<int64_t>(i) * 700, 1'000'000'000'000};
    s.brightness = static_cast<float>(i + 1) / 101.0f;
    crowd.push_back(s);
  }
  StarBins b = bin_stars(crowd, {0, 0, 0});
  const uint32_t bin = [&] {
    auto uv = oct_encode({0, 0, 1});
    return static_cast<uint32_t>(uv[1] * 32) * 32 + static_cast<uint32_t>(uv[0] * 32);
  }();
  ASSERT_EQ(b.bins[bin][1], 64u);
  uint32_t dimmest = 0xFFFF;
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t bright = b.list[b.bins[bin][0] + i][3] & 0xFFFF;
    EXPECT_LE(bright, dimmest) << "brightest first";
    dimmest = bright;
  }
  // The 64 brightest of 100: the dimmest kept is star 36 (brightness 37/101).
  const double mapped = std::sqrt(37.0 / 101.0 / (1.0 + 1e-6)) * 0.82 + 0.18;
  // Here mapped is about 0.6763. One step of a 16-bit value is about 1.5e-5, so the tolerance
  // allows little more than one step of rounding.
  EXPECT_NEAR(dimmest / 65535.0, mapped, 2e-5);

  // Stars everywhere, each bin full: the list stops short of its cap and later bins are empty.
  std::vector<Star> sky;
  for (int i = 0; i < 20000; ++i) {
    // A golden angle spiral spreads the directions evenly over the sphere; the half step keeps z
    // off both poles.
    const double a = i * 2.399963, z = 1.0 - 2.0 * (i + 0.5) / 20000.0, r = std::sqrt(1 - z * z);
    Star s;
    s.position = {static_cast<int64_t>(std::cos(a) * r * 1e12), static_cast<int64_t>(std::sin(a) * r * 1e12),
                  static_cast<int64_t>(z * 1e12)};
    s.brightness = 0.5f;
    sky.push_back(s);
  }
  b = bin_stars(sky, {0, 0, 0});
  EXPECT_LE(b.list.size(), kStarListEntries);
  // The unused tail is shorter than one full bin.
  EXPECT_GT(b.list.size(), kStarListEntries - kStarsPerBin);
  EXPECT_EQ(b.bins.back()[1], 0u);
  EXPECT_EQ(b.bins.back()[0], 0u);
}

TEST(StarBinning, BrightnessAndWarmthPackIntoSixteenBitsEach) {
  Star s;
  s.position = {0, 0, 1000};
  s.brightness = 0.25f;  // near: the distance does not dim it
  s.warmth = 1.0f;
  StarBins b = bin_stars(std::span(&s, 1), {0, 0, 0});
  ASSERT_FALSE(b.list.empty());
  const uint32_t w = b.list[0][3];
  // The square root of 0.25 is 0.5, which maps to 0.59 and packs as 38666 in the low half of the
  // word; warmth takes the high half.
  EXPECT_EQ(w & 0xFFFF, static_cast<uint32_t>(std::lround((0.5 * 0.82 + 0.18) * 65535)));
  EXPECT_EQ(w >> 16, 65535u);
  EXPECT_EQ(std::bit_cast<float>(b.list[0][2]), 1.0f);
}

}  // namespace
}  // namespace varnok::client::render
