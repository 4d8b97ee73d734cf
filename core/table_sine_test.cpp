/*
 * Checks the sine table, the interpolated sine and cosine, and the rotation and sun direction,
 * with exact equality where results must match to the bit and a tolerance where they only
 * approximate.
 */
#include "core/table_sine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnok {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(TableSine, QuarterTableHoldsRoundedSines) {
  EXPECT_EQ(SINE_QUARTER[0], 0.0f);
  EXPECT_EQ(SINE_QUARTER[256], 1.0f);
  for (int i = 0; i <= 256; ++i) {
    // The reference is computed in double and rounded once to float.
    EXPECT_EQ(SINE_QUARTER[i], static_cast<float>(std::sin(i * M_PI / 512.0))) << i;
  }
}

TEST(TableSine, ExactAtQuarterTurnsAndZeroWhereThereIsNoAngle) {
  struct Case {
    float angle;
    float sine;
  };
  const Case cases[] = {
      {0.0f, 0.0f}, {1.5707964f, 1.0f},  {-1.5707964f, -1.0f}, {kInf, 0.0f},
      {-kInf, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(table_sin(c.angle), c.sine) << c.angle;
  EXPECT_EQ(table_cos(0.0f), 1.0f);
  // The sum overflows to infinity, which has no cosine here.
  EXPECT_EQ(table_cos(std::numeric_limits<float>::max()), table_sin(std::numeric_limits<float>::max() + 1.5707964f));
}

TEST(TableSine, FollowsTheTrueSineAllAround) {
  for (float a = -20.0f; a < 20.0f; a += 0.01f) {
    // Linear steps of pi/512 err by at most about 4.7e-6, so 2e-5 also leaves room for float
    // rounding. The range covers over six turns, on both sides of zero.
    EXPECT_NEAR(table_sin(a), std::sin(a), 2e-5) << a;
    EXPECT_NEAR(table_cos(a), std::cos(a), 2e-5) << a;
  }
}

TEST(TableSine, RotatesAboutTheVertical) {
  const std::array<float, 3> up{0.0f, 5.0f, 0.0f};
  EXPECT_EQ(rotate_about_vertical(up, 1.234f), up);
  const std::array<float, 3> negative_zeros{-0.0f, 5.0f, -0.0f};
  EXPECT_EQ(rotate_about_vertical(negative_zeros, 1.0f), negative_zeros);
  // A positive quarter turn takes +x to -z.
  const auto turned = rotate_about_vertical({1.0f, 0.0f, 0.0f}, 1.5707964f);
  EXPECT_NEAR(turned[0], 0.0f, 1e-6);
  EXPECT_EQ(turned[1], 0.0f);
  EXPECT_NEAR(turned[2], -1.0f, 1e-6);
}

TEST(TableSine, SunDirectionWrapsTheDay) {
  EXPECT_EQ(sun_direction(0.25f), (std::array<float, 2>{1.0f, 0.0f}));
  EXPECT_EQ(sun_direction(0.5f), (std::array<float, 2>{table_cos(1.5707964f), 1.0f}));
  EXPECT_NEAR(sun_direction(0.5f)[0], 0.0f, 1e-6);
  EXPECT_NEAR(sun_direction(0.0f)[0], 0.0f, 1e-6);
  EXPECT_EQ(sun_direction(0.0f)[1], -1.0f);
  // 1.25 and -0.75 both wrap to 0.25, and floats hold all three exactly, so equality is fair.
  EXPECT_EQ(sun_direction(1.25f), sun_direction(0.25f));
  EXPECT_EQ(sun_direction(-0.75f), sun_direction(0.25f));
}

}  // namespace
}  // namespace varnok
