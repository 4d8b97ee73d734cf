// Writing the world's changed state back while the server runs, in small
// pieces: a time-boxed batch of dirty chunks, the mods' stored values, the
// time of day and the containers, the entities of changed chunks, and the
// changed fluid. Whatever fails to write stays marked for the next save.
#pragma once

#include <span>
#include <vector>

#include "server/fluid/store.h"
#include "server/tick/tick.h"

namespace varnok::tick {

inline constexpr Nanos kChunkSaveBudget{8'000'000};

void save_chunks(TickContext& ctx, TickFrame& frame);
void save_mod_state(TickContext& ctx, TickFrame& frame);
void save_entities(TickContext& ctx, TickFrame& frame);
// Runs on every tick and writes on saving ticks only.
void save_fluid(TickContext& ctx, TickFrame& frame);

// Splits the changed layers into those to write now and those of chunks
// whose stored fluid has not come in yet: the stored row still holds fluid
// memory lacks, so such a chunk is kept back (wet) until it is attached, and a
// dry one has nothing of its own to write.
std::vector<ChangedLayer> layers_to_write(const FluidStore& fluids, std::vector<ChangedLayer> changed,
                                          std::vector<ChangedLayer>& kept_back);

}  // namespace varnok::tick
