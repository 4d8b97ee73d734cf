// Keeping memory bounded by the players' surroundings: once a second every
// chunk no player of its domain is near becomes a candidate, and each tick up
// to 32 candidates leave memory with their fluid, light and mobs. A chunk
// whose blocks or fluid are not yet saved is passed over until a save has
// written it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "server/tick/tick.h"

namespace varnok::tick {

inline constexpr size_t kUnloadsPerTick = 32;

// Whether a chunk lies within the reach of a player standing in `player`:
// `horizontal` chunks round and `vertical` up or down.
bool within_reach(ChunkPos chunk, ChunkPos player, uint8_t horizontal, uint8_t vertical);

// The reach around a player for a view distance: two chunks more, at most 255.
uint8_t unload_reach(uint8_t view_distance);

void unload_phase(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
