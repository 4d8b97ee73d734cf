// How the tick hears of the mods its hooks disabled. The VM has disabled each
// failing mod already and logged the failure's one error event, with the
// reason and the VMs it reaches; the tick only notes it at debug, naming the
// hook family, and goes on as if the handler had not refused.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/script/runners/tick_hooks.h"
#include "core/script/script_error.h"
#include "server/tick/tick.h"
#include "server/tick/world_parts.h"

namespace varnok::tick {

inline constexpr const char* kLogTarget = "varnok_server::handle";

// `family` is the text before the error: "mod disabled after an on_chat failure: ".
void disable_failed_mods(std::span<const std::pair<std::string, script::ScriptError>> failures,
                         std::string_view family);
void disable_failed_mods(std::span<const script::TickFailure> failures, std::string_view family);

// The simulation's VM; null in a world run without scripts.
inline script::ModVm* hook_vm(const TickContext& ctx) { return ctx.parts == nullptr ? nullptr : ctx.parts->vm; }
// The entity store behind the "entity lock"; null where the tick runs without one.
inline RwGuarded<ServerEntities>* entity_store(const TickContext& ctx) {
  return ctx.parts == nullptr ? nullptr : &ctx.parts->entities;
}

}  // namespace varnok::tick
