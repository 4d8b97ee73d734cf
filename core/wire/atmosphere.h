// Sky, weather and particle records of the server's messages. Colours are f32
// channels; "ease" fields are ticks over which the client moves to the new
// state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/wire/records.h"

namespace varnok::wire {

// A burst of particles at a place in the world.
struct ParticleBurst {
  Vec3d position{};  // world blocks
  uint16_t count = 0;
  Rgba colour{};
  float size = 0;
  float lifetime = 0;  // seconds
  Vec3f velocity{};
  float spread = 0;
  Vec3f area{};  // half extents
  float gravity = 0;
  bool collide = false;
  // A picture drawn instead of the dot.
  std::optional<Bytes32> texture;
  friend bool operator==(const ParticleBurst&, const ParticleBurst&) = default;
};

// A player's sky modifier; absent means the plain sky again.
struct SkyModifierState {
  float intensity = 0;
  Vec3f sky{};
  float sky_mix = 0;
  float fog_distance = 0;
  float saturation = 0;
  std::optional<float> stars;
  std::optional<float> light_floor;
  uint32_t ease_ticks = 0;
  friend bool operator==(const SkyModifierState&, const SkyModifierState&) = default;
};

// A player's rain or snow emitter.
struct PrecipitationEmitter {
  // The shape of each drop.
  ParticleBurst burst;
  float rate = 0;   // particles a second
  float above = 0;  // blocks above the camera
  uint32_t ease_ticks = 0;
  friend bool operator==(const PrecipitationEmitter&, const PrecipitationEmitter&) = default;
};

// The world's cloud deck.
struct CloudDeckSpec {
  float base = 0;  // world y of the deck's floor
  float thickness = 0;
  float cell = 0;  // blocks per cube
  uint8_t detail = 0;
  float frequency = 0;
  uint8_t octaves = 0;
  float towers = 0;
  std::array<float, 2> drift{};  // x then z, blocks a second
  float evolve = 0;
  Vec3f colour{};
  Vec3f shade{};
  friend bool operator==(const CloudDeckSpec&, const CloudDeckSpec&) = default;
};

// A player's cloud state.
struct CloudState {
  float cover = 0;
  float darkness = 0;
  std::optional<float> base;
  uint32_t ease_ticks = 0;
  float stratocumulus = 0;
  float altocumulus = 0;
  float cumulonimbus = 0;
  friend bool operator==(const CloudState&, const CloudState&) = default;
};

// A player's weather grid: per-cell shares in 255ths, row-major by z.
struct CloudGrid {
  float origin_x = 0;
  float origin_z = 0;
  float cell = 0;  // blocks
  uint8_t size = 0;
  std::vector<uint8_t> cover;     // size x size
  std::vector<uint8_t> darkness;  // size x size
  std::vector<uint8_t> stratocumulus;  // empty or size x size
  std::vector<uint8_t> altocumulus;
  std::vector<uint8_t> cumulonimbus;
  friend bool operator==(const CloudGrid&, const CloudGrid&) = default;
};

// One lightning bolt.
struct LightningBolt {
  Vec3d from{};  // world blocks
  Vec3d to{};
  uint64_t seed = 0;
  Vec3f colour{};
  float width = 0;  // blocks
  uint8_t branches = 0;
  uint16_t ticks = 0;
  friend bool operator==(const LightningBolt&, const LightningBolt&) = default;
};

struct RainbowState {
  float intensity = 0;
  uint32_t ease_ticks = 0;
  friend bool operator==(const RainbowState&, const RainbowState&) = default;
};

}  // namespace varnok::wire
