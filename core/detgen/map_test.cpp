#include "core/detgen/map.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/detgen/rng.h"

namespace varnok {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

Map map_of(uint32_t side, uint32_t scale, int32_t ox, int32_t oz, std::vector<float> samples) {
  Map m = Map::zeros(side, scale, ox, oz).value();
  m.samples = std::move(samples);
  return m;
}

TEST(MapError, Texts) {
  EXPECT_EQ(MapError::bad_side(1025).message(), "a map may be 1 to 1024 samples a side, not 1025");
  EXPECT_EQ(MapError::zero_scale().message(), "a map's scale must be at least one block a sample");
  EXPECT_EQ(MapError::mismatch(256, 128).message(), "maps must match to combine: 256 x 256 against 128 x 128");
  EXPECT_EQ(MapError::blur_too_wide(300, 256).message(), "a blur radius of 300 is wider than a map 256 samples across");
}

TEST(Map, ZerosChecksSideThenScale) {
  const Map m = Map::zeros(256, 16, 0, 0).value();
  EXPECT_EQ(m.samples.size(), 65536u);
  EXPECT_EQ(m.version, 0u);
  for (float s : m.samples) ASSERT_EQ(std::bit_cast<uint32_t>(s), 0u);  // +0.0
  EXPECT_EQ(Map::zeros(0, 16, 0, 0).error(), MapError::bad_side(0));
  EXPECT_EQ(Map::zeros(1025, 16, 0, 0).error(), MapError::bad_side(1025));
  EXPECT_EQ(Map::zeros(4, 0, 0, 0).error(), MapError::zero_scale());
  EXPECT_EQ(Map::zeros(0, 0, 0, 0).error(), MapError::bad_side(0));
  EXPECT_TRUE(Map::zeros(1024, 1, INT32_MIN, INT32_MAX).ok());
}

TEST(MapSampling, BilinearWithClampedEdges) {
  // Side 2, scale 4: row z = 0 holds 0, 4 and row z = 1 holds 8, 12.
  const Map m = map_of(2, 4, 0, 0, {0, 4, 8, 12});
  struct Case {
    int32_t x, z;
    float want;
  };
  const Case cases[] = {
      {0, 0, 0}, {2, 0, 2}, {0, 2, 4}, {2, 2, 6}, {4, 4, 12}, {100, -50, 4}, {-7, 100, 8}, {1, 3, 7},
      {INT32_MIN, INT32_MAX, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(m.sample(c.x, c.z), c.want) << c.x << ", " << c.z;

  const Map one = map_of(1, 16, 0, 0, {7.25f});
  for (auto [x, z] : {std::pair{0, 0}, {5, -3}, {-100000, 77}, {INT32_MAX, INT32_MIN}}) EXPECT_EQ(one.sample(x, z), 7.25f);
  for (int32_t h : one.chunk_heightmap(-4, 9)) EXPECT_EQ(h, 7);
}

TEST(MapSampling, OutsideTheRegionReadsOnlyTheEdgeColumn) {
  // Column 1 is infinite: reading it with a zero weight still gives NaN, so a
  // finite value proves the column was never read.
  const Map m = map_of(2, 1, 10, 0, {3.0f, kInf, 3.0f, kInf});
  EXPECT_EQ(m.sample(9, 0), 3.0f);
  EXPECT_TRUE(std::isnan(m.sample(10, 0)));
}

TEST(MapSampling, ChunkHeightsRoundDownAndSaturate) {
  // A chunk west of the origin reads columns -16..-1, all clamped to column 0,
  // while rows follow z.
  const Map rows = map_of(2, 16, 0, 0, {20.9f, 99.0f, -0.5f, 99.0f});
  const ChunkHeights h = rows.chunk_heightmap(-1, 0);
  EXPECT_EQ(h[0], 20);                // z = 0 is row 0 exactly
  EXPECT_EQ(h[15 + 16 * 8], 10);      // z = 8: 20.9 + (-0.5 - 20.9) / 2 = 10.2
  EXPECT_EQ(rows.chunk_heightmap(-1, 1)[0], -1);  // row 1, -0.5
  for (int x = 0; x < 16; ++x) EXPECT_EQ(h[size_t(x + 16 * 3)], h[size_t(16 * 3)]);

  struct Case {
    float sample;
    int32_t height;
  };
  const Case cases[] = {{3.0e9f, INT32_MAX}, {-3.0e9f, INT32_MIN}, {20.9f, 20}, {-0.5f, -1}, {-0.0f, 0},
                        {std::nanf(""), 0},
                        // inf - inf is NaN even under a zero weight, and NaN is height 0.
                        {kInf, 0}};
  for (const Case& c : cases) {
    const ChunkHeights heights = map_of(1, 1, 0, 0, {c.sample}).chunk_heightmap(0, 0);
    EXPECT_EQ(heights[0], c.height) << c.sample;
    EXPECT_EQ(heights[255], c.height) << c.sample;
  }
}

TEST(MapSampling, NaNMaps) {
  const float nan = std::nanf("");
  const Map m = map_of(3, 2, 0, 0, std::vector<float>(9, nan));
  EXPECT_EQ(m.bounds_in_box(0, 3, 0, 3), (std::pair{kInf, -kInf}));
  EXPECT_EQ(m.bounds_in_box(-100000, 100000, -100000, 100000), (std::pair{kInf, -kInf}));
  EXPECT_TRUE(std::isnan(m.sample(1, 1)));
  for (int32_t h : m.chunk_heightmap(0, 0)) EXPECT_EQ(h, 0);
  // A NaN sample among numbers never replaces them.
  const Map mixed = map_of(2, 1, 0, 0, {nan, 1.0f, -2.0f, nan});
  EXPECT_EQ(mixed.bounds_in_box(0, 0, 0, 0), (std::pair{-2.0f, 1.0f}));
}

TEST(MapBounds, CoverTheSamplesAColumnCanRead) {
  // Side 8, scale 4, origin (-16, 8): sample (i, j) = 10j + i.
  std::vector<float> s(64);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) s[size_t(j * 8 + i)] = float(10 * j + i);
  const Map m = map_of(8, 4, -16, 8, s);
  // Inside one square (columns 1..2 of sample space): its four corners.
  EXPECT_EQ(m.bounds_in_box(-11, -10, 13, 14), (std::pair{11.0f, 22.0f}));
  EXPECT_EQ(m.bounds_in_box(-10, -11, 14, 13), m.bounds_in_box(-11, -10, 13, 14));
  // Far outside the region the edges are read.
  EXPECT_EQ(m.bounds_in_box(1000, 2000, -500, -400), (std::pair{7.0f, 7.0f}));

  // Random boxes on a random map: every sample of the box lies in the bound.
  RngStream rng = rng_stream(3, 0, 0, 0, "map bounds");
  Map r = Map::zeros(16, 3, -20, 7).value();
  for (float& v : r.samples) v = rng.next_f32() * 200.0f - 100.0f;
  for (int trial = 0; trial < 200; ++trial) {
    const int32_t xa = int32_t(rng.below(80)) - 40, xb = xa + int32_t(rng.below(12));
    const int32_t za = int32_t(rng.below(80)) - 20, zb = za + int32_t(rng.below(12));
    const auto [lo, hi] = r.bounds_in_box(xb, xa, zb, za);
    for (int32_t x = xa; x <= xb; ++x)
      for (int32_t z = za; z <= zb; ++z) {
        const float v = r.sample(x, z);
        ASSERT_LE(lo, v) << x << ", " << z;
        ASSERT_GE(hi, v) << x << ", " << z;
      }
  }
}

TEST(MapBounds, WideBoxesTakeTheWholeMap) {
  // 100 x 100 samples, scale 1: a box of 65 x 65 columns covers 66 x 66 > 4096
  // samples, so even the far corner counts.
  Map m = Map::zeros(100, 1, 0, 0).value();
  m.samples[99 * 100 + 99] = 500.0f;
  m.samples[5] = -3.0f;
  EXPECT_EQ(m.bounds_in_box(0, 64, 0, 64), (std::pair{-3.0f, 500.0f}));
  // 63 x 63 columns cover 64 x 64 = 4096 samples: only those are visited.
  EXPECT_EQ(m.bounds_in_box(0, 62, 0, 62), (std::pair{-3.0f, 0.0f}));
}

TEST(Map, OffsetAndScaleFollowTheFloatRules) {
  const float nan = std::nanf("");
  Map m = map_of(2, 1, 0, 0, {-2.0f, 3.0f, kInf, nan});
  m.scale_by(0.0f);
  EXPECT_EQ(m.version, 1u);
  EXPECT_EQ(std::bit_cast<uint32_t>(m.samples[0]), 0x80000000u);  // -0.0
  EXPECT_EQ(std::bit_cast<uint32_t>(m.samples[1]), 0u);
  EXPECT_TRUE(std::isnan(m.samples[2]));
  EXPECT_TRUE(std::isnan(m.samples[3]));
  m.offset(1.5f);
  EXPECT_EQ(m.version, 2u);
  EXPECT_EQ(m.samples[0], 1.5f);
  m.offset(nan);
  for (float s : m.samples) EXPECT_TRUE(std::isnan(s));
}

TEST(MapHandle, CopiesShareOneMap) {
  const MapHandle a(Map::zeros(4, 1, 0, 0).value());
  const MapHandle b = a;
  a.lock().value()->offset(1.5f);
  EXPECT_EQ(b.lock().value()->samples[3], 1.5f);
  EXPECT_TRUE(a.same_map(b));
  EXPECT_FALSE(a.same_map(MapHandle(Map::zeros(4, 1, 0, 0).value())));
}

TEST(MapHandle, AFaultUnderTheLockPoisonsTheMap) {
  const MapHandle h(Map::zeros(4, 1, 0, 0).value());
  // A reported error returns normally and leaves the map usable.
  auto reported = [&]() -> Status {
    auto guard = h.lock().value();
    return Error("refused");
  };
  EXPECT_FALSE(reported().ok());
  EXPECT_FALSE(h.is_poisoned());

  const std::optional<std::string> fault = catch_panic([&] {
    auto guard = h.lock().value();
    guard->offset(1.0f);
    panic("half-way through");
  });
  ASSERT_TRUE(fault.has_value());
  EXPECT_TRUE(h.is_poisoned());
  const MapHandle other = h;
  EXPECT_EQ(other.lock().error().message(), "this map was poisoned by an earlier error");
  // The cache has its own lock and its own poisoned state.
  EXPECT_TRUE(h.lock_snapshot_cache().ok());
}

}  // namespace
}  // namespace varnok
