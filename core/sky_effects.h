// What a mod lays over one player's sky (a modifier of the keyframes, a
// rainbow, rain around the camera, the cloud cover and its map) and the
// flashes it shows in a domain. Each record is bounded here before the server
// keeps or sends it; careless numbers are clamped or replaced, never refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/identity/uuid.h"
#include "core/particles.h"

namespace varnok {

// How long a client may take to ease into a new setting.
inline constexpr uint32_t kMaxEaseTicks = 2400;

struct SkyModifier {
  // Replaces the keyframes' star brightness while set.
  std::optional<float> stars;
  // The least the frame is lit at, sky-lit or not.
  std::optional<float> light_floor;
  // Multiplies the keyframe's intensity.
  float intensity = 1.0f;
  // The horizon and fog colour move `sky_mix` of the way to this colour.
  std::array<float, 3> sky{};
  float sky_mix = 0.0f;
  // Scales the reach of the distance fog; under 1 is closer.
  float fog_distance = 1.0f;
  // Scales the grade's saturation.
  float saturation = 1.0f;
  uint32_t ease_ticks = 0;

  // intensity 0..2 (else 1), sky 0..2 (else 0), sky_mix 0..1 (else 0),
  // fog_distance 0.05..4 (else 1), saturation 0..4 (else 1); stars and
  // light_floor kept only when finite, in 0..1; ease at most 2400.
  [[nodiscard]] SkyModifier clamp() const;

  friend bool operator==(const SkyModifier&, const SkyModifier&) = default;
};

struct Rainbow {
  float intensity = 0.0f;  // 0..1
  uint32_t ease_ticks = 0;  // 0..2400

  // From the numbers a mod gave: ease clamped into 0..2400 and truncated (NaN
  // is 0); intensity at single precision, 0 when that is not finite, else 0..1.
  static Rainbow from_numbers(double intensity, double ease_ticks);

  friend bool operator==(const Rainbow&, const Rainbow&) = default;
};

// The rain a player's client spawns around its own camera.
struct Precipitation {
  // The appearance; its centre, count, radius and player are unused.
  ParticleSpec particle;
  // Particles a second, 0..4000.
  float rate = 0.0f;
  // Blocks above the camera, 0..64.
  float above = 16.0f;
  uint32_t ease_ticks = 0;

  static constexpr std::array<float, 3> kDefaultVelocity{0.0f, -16.0f, 0.0f};
  static constexpr std::array<float, 3> kDefaultArea{16.0f, 3.0f, 16.0f};

  // The appearance through the particle clamp; rate 0..4000 (else 0), above
  // 0..64 (else 16), ease at most 2400.
  [[nodiscard]] Precipitation clamp() const;

  friend bool operator==(const Precipitation&, const Precipitation&) = default;
};

// How much of the sky over one player each cloud genus covers.
struct CloudsSpec {
  // Cumulus: 0 clear, 1 overcast.
  float cover = 0.0f;
  // 0 fair-weather white, 1 storm grey.
  float darkness = 0.0f;
  // Replaces the registered deck's floor for this player.
  std::optional<float> base;
  uint32_t ease_ticks = 0;
  float stratocumulus = 0.0f;
  float altocumulus = 0.0f;
  float cumulonimbus = 0.0f;

  // Shares 0..1 (non-finite: 0); base kept only when finite; ease at most 2400.
  [[nodiscard]] CloudsSpec clamp() const;

  friend bool operator==(const CloudsSpec&, const CloudsSpec&) = default;
};

// A coarse grid of cloud shares over the world; inside it a cell's shares
// replace the player's own.
struct CloudMapSpec {
  static constexpr uint8_t kMaxSize = 16;

  float origin_x = 0.0f;
  float origin_z = 0.0f;
  // Blocks a cell covers.
  float cell = 1.0f;
  // Cells a side.
  uint8_t size = 1;
  // size x size bytes each, row-major by z.
  std::vector<uint8_t> cover;
  std::vector<uint8_t> darkness;
  // Each empty (none of that genus anywhere) or size x size bytes.
  std::vector<uint8_t> stratocumulus;
  std::vector<uint8_t> altocumulus;
  std::vector<uint8_t> cumulonimbus;

  // The map when every rule holds (a finite origin, a finite positive cell,
  // size 1..16, every list of the right length), else none.
  static std::optional<CloudMapSpec> validate(CloudMapSpec map);

  friend bool operator==(const CloudMapSpec&, const CloudMapSpec&) = default;
};

// A cloud share as a byte: clamped into 0..1, times 255, rounded; a
// non-finite share is 0.
uint8_t cloud_share_byte(double share);

// A moment's light on the sun and sky of the players near a point.
struct FlashSpec {
  std::string domain = "overworld";
  std::array<double, 3> pos{};
  float intensity = 1.0f;
  std::array<float, 3> colour{1.0f, 1.0f, 1.0f};
  uint32_t attack_ticks = 1;
  uint32_t decay_ticks = 6;
  float radius = 256.0f;
  std::optional<PlayerUuid> player;

  // intensity 0..4 (else 1), colour 0..2 (else 1), attack at most 100, decay
  // at most 400, a non-finite pos axis 0, radius 0..1024 (else 256).
  [[nodiscard]] FlashSpec clamp() const;

  friend bool operator==(const FlashSpec&, const FlashSpec&) = default;
};

}  // namespace varnok
