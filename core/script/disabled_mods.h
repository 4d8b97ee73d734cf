// The mods of one VM whose code is no longer run: a mod enters at its first
// failure and stays for the life of the VM. Shared, through a handle, with
// every function that can disable a mod; the lock is held only to search or
// insert, never while Lua code runs.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/panic.h"

namespace varnok::script {

class DisabledMods {
 public:
  DisabledMods() : ids_("the disabled-mod set") {}

  // Adds the id. When the lock is poisoned nothing is added.
  void disable(std::string_view mod_id);
  // Whether the id is in the set; false when the lock is poisoned.
  bool contains(std::string_view mod_id);
  // Every id, ascending by bytes; empty when the lock is poisoned.
  std::vector<std::string> snapshot();

 private:
  Guarded<std::set<std::string, std::less<>>> ids_;
};

using DisabledModsHandle = std::shared_ptr<DisabledMods>;

}  // namespace varnok::script
