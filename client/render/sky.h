// The client's copy of the current domain's sky: the day's colour keyframes, the clock and the
// cave fog, sampled once a frame for colours, grade, stars and the sun's and moon's light.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/sky.h"

namespace varnok::client::render {

// One frame's sky.
struct SkySample {
  // exposure, tint r g b, offset r g b, contrast, saturation, gamma
  std::array<float, 10> grade{};
  std::array<float, 3> sky{};
  std::array<float, 3> sun{};
  float intensity = 0;
  // Unit vectors: the way sunlight travels, and the way the day's light (sun or moon) travels.
  std::array<float, 3> sun_direction{};
  std::array<float, 3> light_direction{};
  float stars = 0;
};

struct Sky {
  static constexpr std::array<float, 3> kDefaultCaveFog{0.05f, 0.05f, 0.06f};
  // Where the sun stands when the day does not turn: (0, -1, 0.25) normalised.
  static constexpr std::array<float, 3> kNoonDirection{0.0f, -0.9701425f, 0.24253562f};

  std::vector<SkyKeyframe> keyframes;  // ascending time
  std::array<int64_t, 3> world_position{};
  uint32_t day_length_ticks = 0;  // 0: the sun stands still
  float time = 0;                 // fraction of the day, [0, 1)
  std::array<float, 3> cave_fog = kDefaultCaveFog;

  // Sorts the keyframes by time (stable, IEEE total order); the clock starts at 0.
  static Sky create(uint32_t day_length_ticks, std::vector<SkyKeyframe> keyframes,
                    std::array<int64_t, 3> world_position);
  // A finite channel clamped to 0..1, any other that channel's default.
  [[nodiscard]] Sky with_cave_fog(std::array<float, 3> colour) const;
  // The clock set from a time-of-day message: its fractional part, 0 for a non-finite value.
  void set_time_of_day(float value);
  // Moves the clock on by `dt` seconds, only while the day turns and there are keyframes.
  void advance(float dt);
  [[nodiscard]] SkySample sample() const;
};

}  // namespace varnok::client::render
