// Domain instances the mods asked to destroy, and the domain records written
// back to the world store whenever the mods changed them.
#pragma once

#include "server/tick/tick.h"

namespace varnok::tick {

// Destroys each queued instance that nothing is in and deletes its stored
// rows. Rows that could not be deleted are kept in `TickMemory` and deleted
// again by the next ticks, so a destroyed domain never leaves them behind.
void destroy_domains(TickContext& ctx, TickFrame& frame);

// Writes the instances, positions and skies when the mods changed any.
void write_domain_records(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
