// The tick's first steps: pending identity changes written to the world, the
// next part of every queued plan stamp turned into mod writes, and the queued
// mod and player edits applied. A whole material is only ever written in its
// own shape, whatever the block it lands in holds by then.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "server/state/requests.h"
#include "server/tick/tick.h"
#include "server/world/server_world.h"

namespace varnok::tick {

void persist_identities(TickContext& ctx, TickFrame& frame);
void stamp_plans(TickContext& ctx, TickFrame& frame);
void apply_mod_edits(TickContext& ctx, TickFrame& frame);
// The same, asking `out_of_time` before each request; once it says yes the
// requests still queued are dropped unapplied. Answers how many were.
size_t apply_mod_edits(TickContext& ctx, TickFrame& frame, const std::function<bool()>& out_of_time);
void apply_player_edits(TickContext& ctx, TickFrame& frame);

// The edits one mod request becomes, given the block it names as it is now
// (none when it cannot be read). Empty when nothing may be written.
std::vector<world::WorldEdit> mod_edit_list(const SharedTables& tables, const ModEdit& request,
                                            const std::optional<BlockCells>& block);

}  // namespace varnok::tick
