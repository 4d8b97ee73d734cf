// Presentation-only sprites: a burst of short-lived particles at a point, and
// a row of pictures hung over an entity. Neither is simulated on the server;
// the records are bounded here before they are sent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/identity/uuid.h"

// The Lua reader of the appearance lives with the script API
// (core/script/api/particles.cpp).
struct lua_State;

namespace varnok {

// A burst of particles, or (in a precipitation) only its appearance.
struct ParticleSpec {
  static constexpr uint16_t kMaxCount = 256;
  static constexpr float kMaxRadius = 128.0f;
  static constexpr float kDefaultRadius = 32.0f;

  std::string domain = "overworld";
  // The burst's centre, in blocks.
  std::array<double, 3> position{};
  // r, g, b, a; 255 is full.
  std::array<uint8_t, 4> colour{255, 255, 255, 255};
  // Blocks across.
  float size = 0.1f;
  // Seconds each particle lives.
  float lifetime = 1.0f;
  // Blocks a second.
  std::array<float, 3> velocity{};
  // Random extra speed in a random direction, blocks a second.
  float spread = 0.0f;
  // Half extents of the box the particles start in.
  std::array<float, 3> area{};
  // Downward acceleration; negative rises.
  float gravity = 0.0f;
  uint16_t count = 0;
  // The content hash of a picture drawn in place of the plain dot.
  std::optional<std::array<uint8_t, 32>> texture;
  // Whether a particle vanishes on reaching a solid cell.
  bool collide = true;
  // Players within this many blocks are told.
  float radius = kDefaultRadius;
  // Narrows the burst to this one player.
  std::optional<PlayerUuid> player;

  // Count at most 256; size 0..4, lifetime 0..30, velocity -64..64, spread
  // 0..64, area 0..16, gravity -64..64, radius 0..128, non-finite values
  // replaced by 0.1, 1, 0 and 32; a non-finite centre axis becomes 0.
  // Colour, collide, texture, domain and player pass unchanged.
  [[nodiscard]] ParticleSpec clamp() const;

  // The appearance fields of the spec table at `table` (colour, size,
  // lifetime, velocity, spread, area, gravity, collide, texture), unbounded;
  // everything else keeps its default. Refusals name `function`.
  static ParticleSpec from_table(lua_State* L, int table, std::string_view function);

  friend bool operator==(const ParticleSpec&, const ParticleSpec&) = default;
};

// Icons over an entity; the latest badge for an entity replaces the last, and
// a count of 0 takes it down.
struct BadgeSpec {
  static constexpr uint8_t kMaxCount = 16;

  uint64_t entity = 0;
  std::array<uint8_t, 32> picture{};
  float seconds = 2.0f;
  // Blocks across each icon.
  float size = 0.4f;
  std::array<uint8_t, 4> colour{255, 255, 255, 255};
  uint8_t count = 1;
  float radius = 32.0f;
  std::optional<PlayerUuid> player;

  friend bool operator==(const BadgeSpec&, const BadgeSpec&) = default;
};

// A colour channel 0..1 as a byte: clamped, times 255, truncated; NaN is 255.
uint8_t channel_byte(double value);

}  // namespace varnok
