// The placing and use phases: every placement and every use the players asked
// for since the last tick, each checked, offered to the mods' hooks with the
// world lent, and written or answered. Every refusal goes to the requester
// alone as a chat line.
#pragma once

#include <optional>

#include "core/inventory/stack.h"
#include "server/state/requests.h"
#include "server/tick/tick.h"

namespace varnok::tick {

// The stack a placement names, in runtime ids; none when an id has no
// runtime id or a cut has nothing but air.
std::optional<Stack> placement_stack(const SharedTables& tables, const wire::ClientMessage::Place& place);

void place_blocks(TickContext& ctx, TickFrame& frame);
void use_blocks(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
