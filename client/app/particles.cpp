#include "client/app/particles.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace varnok::client {

bool Particles::step_particle(float dt, const std::map<ChunkPos, Chunk>& world, std::span<const MaterialId> passable,
                              Particle& p) {
  p.age += dt;
  if (p.age >= p.lifetime) return false;
  p.velocity[1] -= p.gravity * dt;
  for (size_t axis = 0; axis < 3; ++axis) p.position[axis] += static_cast<double>(p.velocity[axis] * dt);
  if (!p.collides) return true;

  const CellPos cell{saturating_cast<int32_t>(std::floor(p.position[0] * 3.0)),
                     saturating_cast<int32_t>(std::floor(p.position[1] * 3.0)),
                     saturating_cast<int32_t>(std::floor(p.position[2] * 3.0))};
  auto it = world.find(chunk_of(cell));
  if (it == world.end()) return true;
  const std::optional<MaterialId> material = it->second.cell_material(cell);
  if (!material || *material == 0) return true;
  return std::binary_search(passable.begin(), passable.end(), *material);
}

}  // namespace varnok::client
