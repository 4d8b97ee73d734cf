// Every entity moves once a tick: first the mods' steppers set their
// entities' drives, then each domain's bodies step against its terrain and
// fluid, and then every ride that ended during the tick is told to the mods.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/script/dispatch.h"
#include "server/entity/server_entities.h"
#include "server/tick/tick.h"
#include "server/world/tick_hooks.h"

namespace varnok::tick {

// Each source's live entities in slot order, players' mirrors under their
// own source; every domain's entities are listed.
world::EntitiesByMod group_by_source(const ServerEntities& entities);

// One error event per failure, after the mod VM disabled the mod.
void report_hook_failures(std::string_view hook, std::span<const std::pair<std::string, script::ScriptError>> failures);

void step_entity_phase(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
