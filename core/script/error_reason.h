// The words of a mod's error for the log line that disables the mod.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/script/disabled_mods.h"
#include "core/script/script_error.h"

namespace varnok::script {

// The error's own words, logged beside its display form (which names only
// the mod and the place): what the mod's code raised, with its position and
// without the traceback, for a runtime error; the budget or memory text for
// those. Control characters escaped, cut to `kLoggedReasonBytes`.
inline constexpr size_t kLoggedReasonBytes = 1024;
std::string logged_reason(const ScriptError& error);

// The error as one line for a reader who sees nothing else of it (a check's
// verdict, a player's notice): its display form, followed for a runtime or
// load error by ": " and the reason above, which carries the file and line.
std::string failure_text(const ScriptError& error);

// The one error event of a mod being disabled after a failure: `message`
// with `fields` (among them `mod_id`), and `vms` naming every VM the disable
// reaches when the set has a notice; at debug when another VM of the world
// announced the mod already. Whoever passes the failure on does not log it
// again.
void log_disabling(std::string_view target, DisabledMods& disabled, std::string_view message,
                   std::initializer_list<log::Field> fields);

// Logs that a mod's `hook` was stopped at its deadline in work it is not
// charged for (a collection cycle, a busy machine), and is not disabled.
void log_clock_stop(std::string_view hook, const std::string& mod_id);

}  // namespace varnok::script
