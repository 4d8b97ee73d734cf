// Bringing light up to date after the tick's edits and fluid changes, each
// listed block in its own domain, and sending every chunk whose light changed
// once to its watchers.
#pragma once

#include "server/tick/tick.h"

namespace varnok::tick {

void relight_phase(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
