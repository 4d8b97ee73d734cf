// Bringing light up to date after the tick's edits and fluid changes, each
// listed block in its own domain, and sending every chunk whose light changed
// once to its watchers.
//
// A burst of edits (a flood, a mod's build) can list thousands of blocks, and
// one relight may darken a whole column; so a tick relights only while the
// time so far plus the mean time per block stays within 8 ms. The blocks left
// over wait in the loop's memory and go first, in their order, in the next
// tick's relighting: every block is relit, in the order it was listed, only
// later.
#pragma once

#include <functional>

#include "server/tick/profiler.h"
#include "server/tick/tick.h"

namespace varnok::tick {

inline constexpr Nanos kRelightBudget{8'000'000};
// The most blocks left waiting: edits that keep coming faster than the budget
// relights them are relit in their own tick past this many, as if there were
// no budget, so the list stays bounded.
inline constexpr size_t kMostRelightOwed = 65'536;

void relight_phase(TickContext& ctx, TickFrame& frame, const std::function<Clock::time_point()>& now = Clock::now);

// Whether a block of `domain` near chunk `pos` (in it or within two blocks of
// it) waits for its light, listed in this tick or left by an earlier one: the
// light around is not settled there.
bool relight_waits_near(const TickContext& ctx, const TickFrame& frame, std::string_view domain, ChunkPos pos);

}  // namespace varnok::tick
