// The digging phase: every running dig moves on by one tick. The target is
// checked (inside the world, within reach, still diggable) before any chunk is
// read for it, the mods may veto a dig on its first tick and on its first
// chip, and what falls due comes off in the world, is paid to the digger and
// published to the chunk's watchers tagged with the digger.
#pragma once

#include "server/tick/tick.h"

namespace varnok::tick {

void run_digging(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
