// The sky clock moves one tick every tick and wraps at the day's length; once
// a second every client is told where the day stands.
#pragma once

#include <cstdint>

#include "server/state/shared_state.h"

namespace varnok::tick {

struct ClockStep {
  uint64_t time = 0;
  float fraction = 0;
};

// With no day length the clock stands still at fraction 0.
ClockStep next_time_of_day(uint64_t time, uint32_t day_length);

void advance_time_of_day(SharedState& shared, uint64_t tick);

}  // namespace varnok::tick
