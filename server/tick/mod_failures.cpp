/*
 * Writes one debug line for each failure, joining the family text straight onto the error message,
 * so the caller's text must bring its own separator; an empty span logs nothing.
 */
#include "server/tick/mod_failures.h"

#include "core/log.h"

namespace varnok::tick {

void disable_failed_mods(std::span<const std::pair<std::string, script::ScriptError>> failures,
                         std::string_view family) {
  for (const auto& [mod_id, error] : failures) {
    log::debug(kLogTarget, std::string(family) + error.message(), {{"mod_id", mod_id}});
  }
}

void disable_failed_mods(std::span<const script::TickFailure> failures, std::string_view family) {
  for (const script::TickFailure& f : failures) {
    log::debug(kLogTarget, std::string(family) + f.error.message(), {{"mod_id", f.mod_id}});
  }
}

}  // namespace varnok::tick
