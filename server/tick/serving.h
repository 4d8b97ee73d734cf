// The tick's chunk serving: finished generation jobs adopted and queued chunk
// requests answered within serving's budget, and a warning when the
// generation workers have been saturated for several checks in a row.
#pragma once

#include <chrono>

#include "core/light.h"
#include "server/fluid/store.h"
#include "server/tick/tick.h"
#include "server/world/rw_guarded.h"
#include "server/worldgen/queue.h"
#include "server/worldgen/serving.h"

namespace varnok::tick {

// What the loop keeps for chunk serving.
struct ServingParts {
  RwGuarded<LightStores>& light;
  RwGuarded<FluidStore>& fluid;
  // Null when the server runs no generation workers.
  worldgen::GenerationQueue* queue = nullptr;
  worldgen::GenerationWaits& waits;
  GenerationWatch& lag;
};

// The workers' summed busy time up to `now`, the job each is on included.
std::chrono::nanoseconds busy_total(worldgen::WorkerClocks& clocks, Clock::time_point now);

void serve_chunks(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
