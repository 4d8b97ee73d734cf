// Entries that the deadline stopped while their count was within the limit,
// per mod. One such stop blames nobody: a collection cycle the entry happened
// to start, or a busy machine, can take any entry past its deadline. But a mod
// whose own entries keep running into it is doing work nothing charges it for,
// and holds every tick for the whole deadline while it stays loaded: after
// `kStopsToDisable` such stops within `kWindow` it is disabled.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/script/script_error.h"

namespace varnok::script {

class ClockStops {
 public:
  static constexpr size_t kStopsToDisable = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records that the deadline stopped an entry of `mod_id` in `hook`, at the
  // budget's clock. Nothing when the stop is excused (it is logged as a
  // warning); otherwise the words that say why the mod is to be disabled.
  std::optional<std::string> stop(std::string_view hook, const std::string& mod_id);

 private:
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>, std::less<>> stops_;
};

// The reason a mod is disabled with (`DisabledMods`), and the one logged: the
// error's own, or, for a mod its deadline kept stopping, the words that say so.
std::string disable_reason(const ScriptError& error, const std::optional<std::string>& repeated);
std::string logged_disable_reason(const ScriptError& error, const std::optional<std::string>& repeated);

}  // namespace varnok::script
