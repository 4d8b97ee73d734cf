// What every phase does with an edit it decided on, and with the failures a
// hook call reported: the edit reaches the world, its block is queued for
// light, the fluid around it wakes; the phase then publishes it its own way.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/script/script_error.h"
#include "core/wire/records.h"
#include "server/tick/tick.h"

namespace varnok::tick {

// Applies the edit in `domain`, records its block for relighting and wakes the
// fluid in and around that block. Nothing is recorded or woken for an edit
// that did not apply.
Result<world::EditResult, world::EditError> apply_edit_and_wake(TickContext& ctx, TickFrame& frame,
                                                                std::string_view domain, const world::WorldEdit& edit);

// The change a client is told about for an applied edit.
wire::BlockChange block_change_of(const world::WorldEdit& edit);

}  // namespace varnok::tick
