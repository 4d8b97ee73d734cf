// Entities, players' bodies among them, moved into another domain at a mod's
// request: the mods are asked whether the entity may leave its domain and
// enter the other, the destination chunk is made resident, and then the
// entity (and, for a body, its player) is moved.
#pragma once

#include <array>

#include "core/pos.h"
#include "server/tick/tick.h"

namespace varnok::tick {

struct CrossingTarget {
  ChunkPos chunk;
  std::array<float, 3> offset{};  // cells inside `chunk`
};

// The chunk and the offset in cells of a position given in world blocks. A
// coordinate too large for a chunk saturates; one that is not a number gives
// chunk 0.
CrossingTarget crossing_target(const std::array<double, 3>& position);

void carry_out_transfers(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
