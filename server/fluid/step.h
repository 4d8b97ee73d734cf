// The fluid step: once per fluid tick (every second simulation tick) each
// domain's fluid moves. The step never sweeps all fluid; it looks only at
// blocks something woke, blocks a slow fluid parked for a later tick, work
// the per-step caps left over, and blocks that may evaporate. A pond nothing
// touches costs nothing, and every move conserves fluid: only evaporation,
// terrain drinking it and fluid with no room anywhere remove any.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/pos.h"
#include "server/fluid/store.h"
#include "server/world/server_world.h"

namespace varnok::fluid {

// At most this many cells are taken off the work queue in one step...
inline constexpr uint32_t kMaxPops = 4096;
// ...and at most this many of them are processed; the rest is carried over.
inline constexpr uint32_t kMaxProcessed = 512;
// Blocked flows are gathered up to about this many per step (one cell may add
// up to five more); the surplus is dropped, never queued.
inline constexpr size_t kMaxFlowEvents = 64;
// How far ahead a dry cell looks for a fluid tick on which every fluid moves.
inline constexpr uint64_t kDryLookahead = 4096;

// The per-block dice of evaporation: depends only on the block, the fluid
// tick and the world seed.
uint64_t block_hash(BlockPos p, uint64_t fluid_tick, uint64_t seed);

// Moves one domain's fluid for fluid tick `fluid_tick`. Returns the changes
// mod writes made since the last step followed by the step's own, in the
// order they were made; the record's pending list is left empty. Flow events,
// washed blocks and soak records stay in the solver for the caller to take.
// Every chunk a change touches joins the record's fluid-changed set, so fluid
// that moved on its own is saved like fluid a mod wrote.
std::vector<FluidChange> step_fluids(DomainFluid& fluid, std::string_view domain, const world::ServerWorld& world,
                                     uint64_t fluid_tick, uint64_t seed);

}  // namespace varnok::fluid
