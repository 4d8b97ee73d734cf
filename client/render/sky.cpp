/*
 * Turns a clock and a list of colour keyframes into one frame's sky. create sorts the keyframes,
 * which the pair search in sample depends on; set_time_of_day and advance move the clock that
 * sample reads. sample changes nothing: it works out the light directions first, then blends the
 * two keyframes around the clock.
 */
#include "client/render/sky.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>

#include "core/table_sine.h"

namespace varnok::client::render {

namespace {

constexpr float kEpsilon = 1.1920929e-7f;

float lerp(float a, float b, float f) { return a + (b - a) * f; }

// A grade value into its range; anything non-finite becomes the neutral value.
float grade_clamp(float v, float lo, float hi, float neutral) {
  if (!std::isfinite(v)) return neutral;
  return std::clamp(v, lo, hi);
}

std::array<float, 10> grade_values(const SkyGrade& g) {
  return {g.exposure, g.tint[0], g.tint[1], g.tint[2], g.offset[0], g.offset[1], g.offset[2],
          g.contrast, g.saturation, g.gamma};
}

}  // namespace

Sky Sky::create(uint32_t day_length_ticks, std::vector<SkyKeyframe> keyframes,
                std::array<int64_t, 3> world_position) {
  // A plain < would break the sort's ordering rules on a NaN time; the total order gives every
  // float a place.
  std::stable_sort(keyframes.begin(), keyframes.end(), [](const SkyKeyframe& a, const SkyKeyframe& b) {
    return std::strong_order(a.time, b.time) < 0;
  });
  Sky sky;
  sky.keyframes = std::move(keyframes);
  sky.world_position = world_position;
  sky.day_length_ticks = day_length_ticks;
  return sky;
}

Sky Sky::with_cave_fog(std::array<float, 3> colour) const {
  Sky sky = *this;
  for (int i = 0; i < 3; ++i)
    sky.cave_fog[i] = std::isfinite(colour[i]) ? std::clamp(colour[i], 0.0f, 1.0f) : kDefaultCaveFog[i];
  return sky;
}

void Sky::set_time_of_day(float value) {
  time = std::isfinite(value) ? wrap_day_fraction(value) : 0.0f;
}

void Sky::advance(float dt) {
  if (day_length_ticks == 0 || keyframes.empty()) return;
  const float day_seconds = static_cast<float>(day_length_ticks) / 20.0f;
  // At 20 ticks a second, 200 ticks make a ten-second day: 6 seconds from 0.5 give 1.1, wrapped to
  // 0.1. fmod keeps the sign, so a step back below 0 needs the 1 added.
  float t = std::fmod(time + dt / day_seconds, 1.0f);
  if (t < 0) t += 1.0f;
  time = t;
}

SkySample Sky::sample() const {
  SkySample s;
  if (day_length_ticks == 0) {
    s.sun_direction = s.light_direction = kNoonDirection;
  } else {
    const auto [c, sn] = sun_direction(time);
    const float len = std::sqrt(sn * sn + c * c + 0.0625f);
    if (len < kEpsilon) {
      s.sun_direction = s.light_direction = kNoonDirection;
    } else {
      s.sun_direction = {c / len, -sn / len, 0.25f / len};
      s.light_direction = s.sun_direction;
      // A positive y means sunlight travels upwards, with the sun below the horizon, so the moon
      // shines from the opposite side.
      if (s.sun_direction[1] > 0)
        s.light_direction = {-s.sun_direction[0], -s.sun_direction[1], -s.sun_direction[2]};
    }
  }
  if (keyframes.empty()) {
    s.grade = grade_values(SkyGrade{});
    s.sky = {0.42f, 0.6f, 0.83f};
    s.sun = {1, 1, 1};
    s.intensity = 1;
    s.stars = 0;
    return s;
  }

  // The pair around the clock; (last, first) wraps across midnight.
  const size_t n = keyframes.size();
  // The wrapping pair is the default and stays for a clock before the first keyframe or at or past
  // the last. The half-open test below skips pairs of equal times.
  size_t from = n - 1, to = 0;
  bool wrap = true;
  if (n > 1 && !(keyframes[0].time > time)) {
    for (size_t i = 0; i + 1 < n; ++i) {
      if (keyframes[i].time <= time && time < keyframes[i + 1].time) {
        from = i, to = i + 1, wrap = false;
        break;
      }
    }
  }
  const SkyKeyframe& a = keyframes[from];
  const SkyKeyframe& b = keyframes[to];
  // With keyframes at 0.25 and 0.75 the wrapped span is 0.5, so a clock of 0.1 gives (0.1 + 1 -
  // 0.75) / 0.5 = 0.7.
  const float span = wrap ? b.time + (1.0f - a.time) : b.time - a.time;
  float f = 0;
  if (span > kEpsilon) {
    f = time >= a.time ? (time - a.time) / span : (time + 1.0f - a.time) / span;
    f = std::clamp(f, 0.0f, 1.0f);
  }

  for (int i = 0; i < 3; ++i) {
    s.sky[i] = lerp(a.sky[i], b.sky[i], f);
    s.sun[i] = lerp(a.sun[i], b.sun[i], f);
  }
  s.intensity = lerp(a.intensity, b.intensity, f);
  const auto ga = grade_values(a.grade), gb = grade_values(b.grade);
  for (int i = 0; i < 10; ++i) {
    // Clamping follows the blend, so a NaN in either keyframe makes the result neutral, even at f
    // = 0.
    const float v = lerp(ga[i], gb[i], f);
    if (i >= 4 && i <= 6)
      s.grade[i] = grade_clamp(v, -1.0f, 4.0f, 0.0f);
    else if (i == 9)
      s.grade[i] = grade_clamp(v, 0.1f, 4.0f, 1.0f);
    else
      s.grade[i] = grade_clamp(v, 0.0f, 4.0f, 1.0f);
  }
  const float stars = lerp(a.stars, b.stars, f);
  s.stars = std::isfinite(stars) ? std::clamp(stars, 0.0f, 1.0f) : 0.0f;
  return s;
}

}  // namespace varnok::client::render
