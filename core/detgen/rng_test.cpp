/*
 * Pins the random streams to fixed numbers, so a machine or a change that yields another sequence
 * fails here. Seeding, raw outputs and derived draws are compared with golden values, and the
 * bounded and ball draws are also checked for how many raw outputs they consume. That count is
 * measured by copying the stream before a call and stepping the copy forward with `advanced`,
 * since two streams are equal exactly when their states are.
 */
#include "core/detgen/rng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace varnok {
namespace {

// The stream comes in by value, so drawing here leaves the caller's stream where it was.
std::vector<uint64_t> draws(RngStream r, int n) {
  std::vector<uint64_t> out;
  for (int i = 0; i < n; ++i) out.push_back(r.next_u64());
  return out;
}

// Works on its own copy and hands that back; if it equals a stream that has just made a call, that
// call took n raw outputs.
RngStream advanced(RngStream r, int n) {
  for (int i = 0; i < n; ++i) r.next_u64();
  return r;
}

TEST(RngStream, FromSeedIsTheSplitMix64Sequence) {
  // Published SplitMix64 outputs for state 1234567.
  EXPECT_EQ(RngStream::from_seed(1234567).s, (std::array<uint64_t, 4>{6457827717110365317ull, 3203168211198807973ull,
                                                                      9817491932198370423ull, 4593380528125082431ull}));
}

TEST(RngStream, NextIsXoshiro256PlusPlus) {
  // Reference outputs of xoshiro256++ from the state {1, 2, 3, 4}.
  EXPECT_EQ(draws(RngStream{{1, 2, 3, 4}}, 4),
            (std::vector<uint64_t>{41943041ull, 58720359ull, 3588806011781223ull, 3591011842654386ull}));
}

// Golden streams that every machine must reproduce; the last row enters negative
// and extreme coordinates, which must be widened with zeros, never sign-extended.
TEST(RngStream, SeededStreamsMatchGoldenValues) {
  // State and outputs are held apart so that a failure tells a wrong seeding from a wrong
  // generator step.
  struct Case {
    uint64_t seed;
    int32_t x, y, z;
    std::string label;
    std::array<uint64_t, 4> state;
    std::vector<uint64_t> outputs;
  };
  const Case cases[] = {
      {0,
       0,
       0,
       0,
       "",
       {0x89c2903debd01979ull, 0xbf8cc9cce2a7e048ull, 0x4f1469427f52453cull, 0xe69eb95472f6b7faull},
       {0x52f1f3a6a5884a1dull, 0xb4b5aad5e67f3260ull, 0x586630382ce47f8eull}},
      {42,
       1,
       -2,
       3,
       "dig:crumble",
       {0xa4ea2b77e01c1b0eull, 0x6f1756c55a2970dull, 0x3ddcea9bcb803aull, 0x69c89c2733784939ull},
       {0x7473f5aa03a37471ull, 0xddb5ba55915a9262ull, 0x657f8bdeb779cdeeull}},
      {0xFFFFFFFFFFFFFFFFull,
       -1,
       2147483647,
       -2147483647 - 1,
       "engine:random_tick",
       {0xe51acf71b4297453ull, 0x73a4b4075c0c6c4eull, 0xa54669fe48ecb08bull, 0x8ed63d1857e9e8c0ull},
       {0x2a20d9203de36cd9ull, 0x26f0bed7ecb16df0ull, 0x75c571140898d8a4ull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RngStream r = rng_stream(c.seed, c.x, c.y, c.z, c.label);
    EXPECT_EQ(r.s, c.state);
    EXPECT_EQ(draws(r, 3), c.outputs);
  }
}

TEST(RngStream, EveryInputSeparatesStreams) {
  const RngStream base = rng_stream(5, 10, 20, 30, "dig:crumble");
  EXPECT_EQ(base, rng_stream(5, 10, 20, 30, "dig:crumble"));
  // Each entry changes one input of the base, except the sixth, which swaps x and y to catch a
  // hash blind to coordinate order. The last needs its explicit length of 12: the label has eleven
  // characters, and the zero byte after them counts only when the view is told to include it.
  const RngStream others[] = {
      rng_stream(6, 10, 20, 30, "dig:crumble"),
      rng_stream(5, 11, 20, 30, "dig:crumble"),
      rng_stream(5, 10, 21, 30, "dig:crumble"),
      rng_stream(5, 10, 20, 31, "dig:crumble"),
      rng_stream(5, 10, 20, 30, "dig:crumblf"),
      rng_stream(5, 20, 10, 30, "dig:crumble"),
      rng_stream(5, 10, 20, 30, std::string_view("dig:crumble\0", 12)),
  };
  for (const RngStream& other : others) EXPECT_NE(draws(base, 4), draws(other, 4));
}

TEST(RngStream, BelowRejectsBiasedDrawsAndReportsHighHalf) {
  // Bound 2^63 + 1 rejects almost half of all draws, so the number of draws
  // each call consumes is part of the golden sequence.
  struct Case {
    uint64_t bound;
    std::vector<std::pair<uint64_t, int>> results;  // value, draws consumed
  };
  // An even split over 2^63 + 1 values must discard the remainder of 2^64, which is 2^63 - 1
  // draws. For 100 the remainder is only 16 in 2^64, so a second draw is hardly ever needed.
  const Case cases[] = {
      {100, {{16, 1}, {27, 1}, {71, 1}, {91, 1}}},
      {(1ull << 63) + 1,
       {{8418331858495358866ull, 4},
        {7625936813033516062ull, 1},
        {7573520467189307257ull, 2},
        {43553528447306094ull, 1},
        {7603809327106650013ull, 2},
        {4036296776038518434ull, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    // One stream runs through the whole case, so a wrong count in one call also shifts the values
    // after it.
    RngStream r = rng_stream(7, 0, 0, 0, "below");
    for (auto [value, used] : c.results) {
      const RngStream before = r;
      EXPECT_EQ(r.below(c.bound), value);
      EXPECT_EQ(r, advanced(before, used));
    }
  }
}

TEST(RngStream, BelowZeroAndOne) {
  // A bound of 0 must leave the state untouched, while a bound of 1 has only one possible result
  // and still costs a draw.
  RngStream r = rng_stream(1, 2, 3, 4, "x");
  const RngStream start = r;
  EXPECT_EQ(r.below(0), 0u);
  EXPECT_EQ(r, start);
  EXPECT_EQ(r.below(1), 0u);
  EXPECT_EQ(r, advanced(start, 1));
}

TEST(RngStream, UnitDrawsUseTheTopBits) {
  const uint64_t ones = ~0ull;
  // s0 = 0 and s3 = all ones make the next output all ones; {1, 2, 3, 4} gives a
  // small output whose top 24 bits are zero.
  RngStream high{{0, 5, 6, ones}};
  EXPECT_EQ(RngStream(high).next_u64(), ones);
  // The top 24 bits are 2^24 - 1; times 2^-24 that is 1 - 2^-24, the largest value the draw can
  // return.
  EXPECT_EQ(RngStream(high).next_f32(), 1.0f - 0x1p-24f);
  EXPECT_TRUE(RngStream(high).next_bool());
  RngStream low{{1, 2, 3, 4}};
  EXPECT_EQ(RngStream(low).next_f32(), 0.0f);
  // The raw output here is 41943041, an odd number, so a bool taken from the lowest bit would be
  // true.
  EXPECT_FALSE(RngStream(low).next_bool());
}

TEST(RngStream, PointInBallMatchesGoldenValues) {
  RngStream r = rng_stream(99, 5, 6, 7, "sky:stars");
  const std::array<int64_t, 3> expected[] = {
      {658611, 453175, -576062}, {222131, 302069, -48335}, {768844, -117752, 501882}};
  // Attempts per point. An attempt costs three draws, one per axis, even when its point is
  // rejected, so the first point moves the stream by 12.
  const int tries[] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    const RngStream before = r;
    EXPECT_EQ(r.point_in_ball(1000000), expected[i]);
    EXPECT_EQ(r, advanced(before, 3 * tries[i]));
  }
}

TEST(RngStream, PointInBallOfRadiusZeroStillDraws) {
  RngStream r = rng_stream(3, 0, 0, 0, "p");
  const RngStream start = r;
  EXPECT_EQ(r.point_in_ball(0), (std::array<int64_t, 3>{0, 0, 0}));
  EXPECT_NE(r, start);
  // Truncation toward zero can only shrink a coordinate, so the squared length must stay within
  // the squared radius.
  for (int i = 0; i < 1000; ++i) {
    auto [x, y, z] = r.point_in_ball(1000);
    EXPECT_LE(x * x + y * y + z * z, 1000 * 1000);
  }
}

}  // namespace
}  // namespace varnok
