// The last step of a tick: the profile is finished and reported, the world
// counters published, and the world put back into the loop's slot.
#pragma once

#include "server/tick/tick.h"

namespace varnok::tick {

void end_tick(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
