/*
 * Moves particles one step at a time and scatters new ones from bursts. step_particle reports
 * whether a particle lives on and leaves its removal to the caller; emit_burst appends to list and
 * advances rng, so equal states and equal bursts give equal particles.
 */
#include "client/app/particles.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace varnok::client {

bool Particles::step_particle(float dt, const std::pmr::map<ChunkPos, Chunk>& world, std::span<const MaterialId> passable,
                              Particle& p) {
  p.age += dt;
  if (p.age >= p.lifetime) return false;
  // Velocity changes first, so the move below already uses this step's fall.
  p.velocity[1] -= p.gravity * dt;
  for (size_t axis = 0; axis < 3; ++axis) p.position[axis] += static_cast<double>(p.velocity[axis] * dt);
  if (!p.collides) return true;

  // Three cells to a block, rounded down: x = -0.5 gives cell -2, not -1.
  const CellPos cell{saturating_cast<int32_t>(std::floor(p.position[0] * 3.0)),
                     saturating_cast<int32_t>(std::floor(p.position[1] * 3.0)),
                     saturating_cast<int32_t>(std::floor(p.position[2] * 3.0))};
  auto it = world.find(chunk_of(cell));
  if (it == world.end()) return true;
  const std::optional<MaterialId> material = it->second.cell_material(cell);
  if (!material || *material == 0) return true;
  return std::binary_search(passable.begin(), passable.end(), *material);
}

namespace {

// The state must not be zero: it would stay zero, each draw would be 0 and the rejection loop in
// emit_burst would never end. The top 24 bits fit a float exactly, giving 0 up to but not
// including 1.
float draw(uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return static_cast<float>((state * 0x2545F4914F6CDD1Dull) >> 40) * 0x1p-24f;
}

}  // namespace

void Particles::emit_burst(const wire::ParticleBurst& burst, std::array<float, 3> light, float sky) {
  const float share = std::isfinite(sky) ? std::clamp(sky, 0.0f, 1.0f) : 1.0f;
  // The inner min keeps the unsigned subtraction from wrapping when the list is already past the
  // cap.
  const size_t n = std::min<size_t>(burst.count, kMax - std::min(kMax, list.size()));
  const std::array<float, 4> colour{light[0] * burst.colour[0] / 255.0f, light[1] * burst.colour[1] / 255.0f,
                                    light[2] * burst.colour[2] / 255.0f, burst.colour[3] / 255.0f};
  for (size_t i = 0; i < n; ++i) {
    Particle p;
    for (int a = 0; a < 3; ++a) {
      const float u = draw(rng);
      p.position[a] = burst.position[a] + static_cast<double>((2 * u - 1) * burst.area[a]);
    }
    const float s = draw(rng) * burst.spread;
    std::array<float, 3> d{};
    // Redraws points outside the unit ball, so the scatter does not favour the cube's corners.
    do {
      for (float& c : d) c = 2 * draw(rng) - 1;
    } while (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 1);
    for (int a = 0; a < 3; ++a) p.velocity[a] = burst.velocity[a] + s * d[a];
    p.lifetime = burst.lifetime * (0.75f + 0.5f * draw(rng));
    p.colour = colour;
    p.gravity = burst.gravity;
    p.light = share;
    p.size = burst.size;
    p.picture = burst.texture;
    p.collides = burst.collide;
    list.push_back(p);
  }
}

}  // namespace varnok::client
