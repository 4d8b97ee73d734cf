// Lighting the chunks that arrived in a domain since the last tick, within a
// budget: a chunk is lit only while the time so far plus the mean time per
// chunk stays within 8 ms; the rest wait for the next tick in their order.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "core/pos.h"
#include "server/tick/profiler.h"
#include "server/tick/tick.h"

namespace varnok::tick {

inline constexpr Nanos kArrivedLightBudget{8'000'000};

struct ArrivedLight {
  uint64_t lit = 0;
  // Positions the budget left for the next tick, in arrival order.
  std::vector<ChunkPos> deferred;
};

// `has_light` says whether a chunk was lit already (as another's neighbour,
// say); such a chunk is neither lit again nor deferred. The first chunk that
// needs light is always lit.
ArrivedLight light_arrived(std::span<const ChunkPos> arrived, const std::function<bool(ChunkPos)>& has_light,
                           const std::function<void(ChunkPos)>& light,
                           const std::function<Clock::time_point()>& now = Clock::now);

// The tick's pass over every domain's arrived chunks: their stored fluid
// (overworld only) brought in and their light computed within the budget and
// sent to the watchers.
void light_arrived_chunks(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
