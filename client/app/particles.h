// The session's particles: short-lived dots and pictures from bursts and
// precipitation, moved and aged once a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

#include "core/cells.h"
#include "core/chunk.h"
#include "core/pos.h"
#include "core/wire/atmosphere.h"

namespace varnok::client {

struct Particle {
  // r, g, b, a, 0..1.
  std::array<float, 4> colour{};
  // World blocks.
  std::array<double, 3> position{};
  // Blocks a second.
  std::array<float, 3> velocity{};
  // Blocks a second squared, pulling towards -y.
  float gravity = 0;
  float age = 0;
  float lifetime = 0;
  float light = 0;
  float size = 0;
  // The content hash of the picture it shows in place of a plain dot.
  std::optional<std::array<uint8_t, 32>> picture;
  // Dies on entering a solid cell.
  bool collides = false;
};

struct Particles {
  static constexpr std::size_t kMax = 8192;

  std::vector<Particle> list;
  // The xorshift64* state that scatters bursts; never reseeded.
  uint64_t rng = 0x9E3779B97F4A7C15ull;

  // Scatters a burst lit by `light` (r, g, b) with `sky` of the sky's light;
  // what would take the list past 8192 is dropped.
  void emit_burst(const wire::ParticleBurst& burst, std::array<float, 3> light, float sky);

  // Ages and moves one particle; false when it is gone: its life is over (it
  // does not move on that step) or it collides and entered a cell of a held
  // chunk whose material is neither air nor in `passable` (ascending).
  static bool step_particle(float dt, const std::pmr::map<ChunkPos, Chunk>& world, std::span<const MaterialId> passable,
                            Particle& p);
};

}  // namespace varnok::client
