// Writing the world's changed state back while the server runs, in small
// pieces: a time-boxed batch of dirty chunks and the records of players who
// left, the mods' stored values, the time of day and the containers, the
// entities of changed chunks, and the changed fluid. Whatever fails to write
// stays marked for the next save.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "server/fluid/store.h"
#include "server/tick/tick.h"

namespace varnok::tick {

inline constexpr Nanos kChunkSaveBudget{8'000'000};

// Player records written in one saving tick, in one transaction.
inline constexpr size_t kPlayersPerSave = 64;
// About the most entities one saving tick encodes and writes (whole chunks):
// a world of many entities is saved over several ticks, each held up only
// by its share, and the final save at shutdown writes whatever is left.
inline constexpr size_t kEntitiesPerSave = 4096;

// The chunk batch, then the queued player records.
void save_chunks(TickContext& ctx, TickFrame& frame);
// Writes up to `kPlayersPerSave` of the records that leaves queued; a failed
// write is reported once per player and tried again on the next tick.
void save_queued_players(TickContext& ctx, world::ServerWorld& world);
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
