#include "client/render/sky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnok::client::render {
namespace {

// A keyframe whose sky red channel names it, so the sample shows which pair and fraction won.
SkyKeyframe key(float time, float red) {
  SkyKeyframe k;
  k.time = time;
  k.sky = {red, 0, 0};
  k.intensity = red;
  return k;
}

Sky sky_at(std::vector<SkyKeyframe> keys, float time, uint32_t day = 24000) {
  Sky sky = Sky::create(day, std::move(keys), {0, 0, 0});
  sky.time = time;
  return sky;
}

TEST(SkySample, PairsAndFractionsAroundTheClock) {
  struct Case {
    std::vector<SkyKeyframe> keys;
    float time;
    float red;  // what the blend gives
  };
  const Case cases[] = {
      // Two keyframes: between them, and both sides of the wrap across midnight.
      {{key(0.25f, 0), key(0.75f, 10)}, 0.5f, 5},
      {{key(0.25f, 0), key(0.75f, 10)}, 0.9f, 10 + (0 - 10) * 0.3f},
      {{key(0.25f, 0), key(0.75f, 10)}, 0.1f, 10 + (0 - 10) * 0.7f},
      // Sent out of order: sorted first.
      {{key(0.75f, 10), key(0.25f, 0)}, 0.5f, 5},
      // Equal times keep the server's order and the later one opens the next pair.
      {{key(0.2f, 1), key(0.5f, 2), key(0.5f, 3), key(0.8f, 4)}, 0.5f, 3},
      // Keyframes at 0 and 1 cover the whole day.
      {{key(0.0f, 0), key(1.0f, 10)}, 0.99f, 9.9f},
      {{key(0.0f, 0), key(1.0f, 10)}, 0.0f, 0},
      // One keyframe is the whole day.
      {{key(0.4f, 7)}, 0.9f, 7},
      // Exactly on a keyframe.
      {{key(0.25f, 0), key(0.75f, 10)}, 0.75f, 10},
  };
  for (const Case& c : cases) {
    const SkySample s = sky_at(c.keys, c.time).sample();
    EXPECT_NEAR(s.sky[0], c.red, 1e-5) << "time " << c.time;
    EXPECT_NEAR(s.intensity, c.red, 1e-5) << "time " << c.time;
  }
}

TEST(SkySample, SortIsStableUnderTheTotalOrder) {
  Sky sky = Sky::create(0, {key(0.5f, 1), key(-0.0f, 2), key(0.5f, 3), key(0.0f, 4)}, {});
  ASSERT_EQ(sky.keyframes.size(), 4u);
  // -0 before +0, the two 0.5 in their sent order.
  EXPECT_EQ(sky.keyframes[0].sky[0], 2);
  EXPECT_EQ(sky.keyframes[1].sky[0], 4);
  EXPECT_EQ(sky.keyframes[2].sky[0], 1);
  EXPECT_EQ(sky.keyframes[3].sky[0], 3);
}

TEST(SkySample, GradeAndStarsAreClampedAndNeutralised) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SkyKeyframe k = key(0.5f, 1);
  k.grade.exposure = 9;
  k.grade.tint = {-1, nan, 2};
  k.grade.offset = {3, 5, -2};
  k.grade.contrast = nan;
  k.grade.gamma = 0.01f;
  k.stars = nan;
  const SkySample s = sky_at({k}, 0.2f).sample();
  const std::array<float, 10> want{4, 0, 1, 2, 3, 4, -1, 1, 1, 0.1f};
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(s.grade[i], want[i]) << i;
  EXPECT_EQ(s.stars, 0);
  k.stars = 3;
  EXPECT_EQ(sky_at({k}, 0.2f).sample().stars, 1);
}

TEST(SkySample, EmptySkyIsTheDefault) {
  const SkySample s = sky_at({}, 0.3f, 0).sample();
  EXPECT_EQ(s.sky, (std::array<float, 3>{0.42f, 0.6f, 0.83f}));
  EXPECT_EQ(s.sun, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(s.intensity, 1);
  EXPECT_EQ(s.grade, (std::array<float, 10>{1, 1, 1, 1, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(s.sun_direction, Sky::kNoonDirection);
  EXPECT_EQ(s.light_direction, Sky::kNoonDirection);
}

TEST(SkySample, SunAndMoonDirections) {
  auto expect_near = [](std::array<float, 3> got, std::array<float, 3> want) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
  };
  // Midnight: the sun shines up from below, the moon's light travels down.
  SkySample s = sky_at({key(0, 0)}, 0).sample();
  expect_near(s.sun_direction, {0, 0.9701425f, 0.24253562f});
  expect_near(s.light_direction, {0, -0.9701425f, -0.24253562f});
  // Noon: the sun's own light.
  s = sky_at({key(0, 0)}, 0.5f).sample();
  expect_near(s.sun_direction, {0, -0.9701425f, 0.24253562f});
  expect_near(s.light_direction, s.sun_direction);
  // Dawn: level light travelling along +x.
  s = sky_at({key(0, 0)}, 0.25f).sample();
  expect_near(s.sun_direction, {0.9701425f, 0, 0.24253562f});
  // A day that does not turn keeps the noon sun whatever the clock says.
  s = sky_at({key(0, 0)}, 0.0f, 0).sample();
  EXPECT_EQ(s.sun_direction, Sky::kNoonDirection);
}

TEST(SkyClock, CaveFogTimeOfDayAndAdvance) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Sky fogged = Sky::create(0, {}, {}).with_cave_fog({nan, 2, -1});
  EXPECT_EQ(fogged.cave_fog, (std::array<float, 3>{0.05f, 1, 0}));
  EXPECT_EQ(Sky::create(0, {}, {}).with_cave_fog({std::numeric_limits<float>::infinity(), 0.5f, 0.5f}).cave_fog[0],
            0.05f);

  Sky sky = sky_at({key(0, 0)}, 0, 200);  // a ten-second day
  sky.set_time_of_day(-0.25f);
  EXPECT_FLOAT_EQ(sky.time, 0.75f);
  sky.set_time_of_day(nan);
  EXPECT_EQ(sky.time, 0);
  sky.set_time_of_day(2.5f);
  sky.advance(6);  // 0.6 of a day
  EXPECT_NEAR(sky.time, 0.1f, 1e-6);

  Sky still = sky_at({key(0, 0)}, 0.3f, 0);
  still.advance(5);
  EXPECT_EQ(still.time, 0.3f);
  Sky empty = sky_at({}, 0.3f, 200);
  empty.advance(5);
  EXPECT_EQ(empty.time, 0.3f);
}

}  // namespace
}  // namespace varnok::client::render
