/*
 * Keeps each mod's recent deadline stops, whichever hook they hit, and once enough fall within the
 * window returns a sentence that the two reason functions build on.
 */
#include "core/script/clock_stops.h"

#include "core/script/budget.h"
#include "core/script/error_reason.h"

namespace varnok::script {

std::optional<std::string> ClockStops::stop(std::string_view hook, const std::string& mod_id) {
  const auto now = budget_now();
  auto it = stops_.find(mod_id);
  if (it == stops_.end()) it = stops_.emplace(mod_id, std::deque<std::chrono::steady_clock::time_point>{}).first;
  // Times are appended in clock order, so trimming ends at the first still inside the window; one
  // exactly `kWindow` old is dropped.
  std::deque<std::chrono::steady_clock::time_point>& recent = it->second;
  while (!recent.empty() && now - recent.front() >= kWindow) recent.pop_front();
  recent.push_back(now);
  if (recent.size() < kStopsToDisable) {
    log_clock_stop(hook, mod_id);
    return std::nullopt;
  }
  // Counting restarts from nothing for this mod; `recent` refers into the erased entry and must
  // not be used below.
  stops_.erase(it);
  return "its calls ran into their deadline " + std::to_string(kStopsToDisable) + " times within " +
         std::to_string(kWindow.count()) + " seconds, in work its instruction count does not cover (the last in " +
         std::string(hook) + ")";
}

std::string disable_reason(const ScriptError& error, const std::optional<std::string>& repeated) {
  if (!repeated) return failure_text(error);
  return error.message() + ": " + *repeated;
}

std::string logged_disable_reason(const ScriptError& error, const std::optional<std::string>& repeated) {
  return repeated ? *repeated : logged_reason(error);
}

}  // namespace varnok::script
