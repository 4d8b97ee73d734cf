// How the tick reports the mods its hooks disabled. The VM has disabled each
// failing mod already; the tick only logs one event per failure, naming the
// hook family, and goes on as if the handler had not refused.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/script/runners/tick_hooks.h"
#include "core/script/script_error.h"

namespace varnok::tick {

inline constexpr const char* kLogTarget = "varnok_server::handle";

// `family` is the text before the error: "mod disabled after an on_chat failure: ".
void disable_failed_mods(std::span<const std::pair<std::string, script::ScriptError>> failures,
                         std::string_view family);
void disable_failed_mods(std::span<const script::TickFailure> failures, std::string_view family);

}  // namespace varnok::tick
