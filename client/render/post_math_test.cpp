/*
 * Pins the post arithmetic to worked numbers: sizes and bloom weights first, then the tonemap
 * below, at and far above its knee.
 */
#include "client/render/post_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnok::client::render::post {
namespace {

TEST(PostMath, BloomTargetsAndThreshold) {
  // Odd sizes round down, and a dimension of 1 stays at 1 instead of halving to 0.
  EXPECT_EQ(half_size(3, 5), (std::array<uint32_t, 2>{1, 2}));
  EXPECT_EQ(half_size(1, 1), (std::array<uint32_t, 2>{1, 1}));
  EXPECT_EQ(half_size(96, 64), (std::array<uint32_t, 2>{48, 32}));
  EXPECT_NEAR(threshold_weight({1.3f, 1.3f, 1.3f}), 0.5f, 1e-6);
  EXPECT_EQ(threshold_weight({0.9f, 0.9f, 0.9f}), 0);
  EXPECT_EQ(threshold_weight({2, 2, 2}), 1);
}

TEST(PostMath, TonemapKeepsMidTonesAndNeverReachesWhite) {
  EXPECT_EQ(tonemap({0.5f, 0.5f, 0.5f}), (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  // The peak sits exactly on the knee, which still counts as unchanged.
  EXPECT_EQ(tonemap({0.8f, 0.1f, 0.0f}), (std::array<float, 3>{0.8f, 0.1f, 0.0f}));
  // Above the knee: the hue-preserving part keeps the ratios, a sixth goes per channel.
  const std::array<float, 3> in{1.62f, 1.19f, 0.65f};
  const auto out = tonemap(in);
  const float k = shoulder(1.62f) / 1.62f;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(out[i], in[i] * k * (5.0f / 6) + shoulder(in[i]) / 6, 1e-6);
  }
  EXPECT_GT(out[0], out[1]);
  EXPECT_GT(out[1], out[2]);
  // From about 4 up the exponential alone would round to 1, so these inputs rest on the
  // kBelowWhite cap; the zero channel must stay at 0.
  for (float x : {0.81f, 1.0f, 4.0f, 100.0f, 1e30f, std::numeric_limits<float>::max()}) {
    for (float c : tonemap({x, x * 0.5f, 0})) {
      EXPECT_LT(c, 1.0f) << x;
      EXPECT_GE(c, 0.0f) << x;
    }
  }
  // Continuous at the knee.
  EXPECT_NEAR(shoulder(0.8001f), 0.8001f, 1e-6);
}

}  // namespace
}  // namespace varnok::client::render::post
