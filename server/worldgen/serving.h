// The tick's chunk-serving step: answers the chunk and summary requests the
// connections queued, from the store on the simulation thread when it holds
// the chunk, else through the generation workers, whose answers are adopted
// in the order the jobs were submitted. Works to a budget of 30 ms a tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "server/world/chunk_request.h"
#include "server/world/chunk_state.h"
#include "server/world/serving_stats.h"
#include "server/worldgen/jobs.h"
#include "server/worldgen/queue.h"

namespace varnok::worldgen {

// Kept by the tick from one step to the next.
struct GenerationWaits {
  // Requests waiting for a chunk being generated, in the order they joined.
  std::map<ChunkKey, std::vector<world::ChunkRequest>> waiting;
  // Answers collected and not yet adopted, by sequence number.
  std::map<uint64_t, GeneratedChunk> finished;
};

inline constexpr std::chrono::milliseconds kServingBudget{30};

// Whether another item fits the budget: the time so far plus the average cost
// of the `served` items so far must stay under it. The first item always goes.
bool serving_budget_allows(std::chrono::nanoseconds so_far, std::chrono::nanoseconds cost, uint64_t served);

// One tick's serving. `queue` is null when no worker was started; once every
// worker has ended, serving happens on the simulation thread.
world::ChunkServingStats adopt_generated_chunks(world::ServingContext& ctx, world::ChunkRequestQueue& requests,
                                                GenerationQueue* queue, GenerationWaits& waits);

}  // namespace varnok::worldgen
