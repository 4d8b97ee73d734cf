// The mods of one VM whose code is no longer run: a mod enters at its first
// failure and stays for the life of the VM. Shared, through a handle, with
// every function that can disable a mod; the lock is held only to search or
// insert, never while Lua code runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/panic.h"

namespace varnok::script {

// A disabled mod and why, in words a player can act on ("mod `m` errored in
// init.lua: m/init.lua:3: ..."); empty when whoever disabled it gave none.
struct DisabledMod {
  std::string id;
  std::string reason;
  friend bool operator==(const DisabledMod&, const DisabledMod&) = default;
};

class DisabledMods {
 public:
  DisabledMods() : ids_("the disabled-mod set") {}

  // Adds the id; the first reason given for it is kept. When the lock is
  // poisoned nothing is added.
  void disable(std::string_view mod_id, std::string_view reason = {});
  // Whether the id is in the set; false when the lock is poisoned.
  bool contains(std::string_view mod_id);
  // Every id, ascending by bytes; empty when the lock is poisoned.
  std::vector<std::string> snapshot();
  // Every id with its reason, ascending by id; empty when the lock is poisoned.
  std::vector<DisabledMod> entries();

  // The VMs that a mod disabled here ends up disabled in, as the log names
  // them ("simulation, worldgen-0"); empty when whoever made the VM did not
  // say. Set before the VM runs any mod code.
  void set_reach(std::string vms);
  std::string reach();

 private:
  Guarded<std::map<std::string, std::string, std::less<>>> ids_;
  std::mutex reach_mutex_;
  std::string reach_;
};

using DisabledModsHandle = std::shared_ptr<DisabledMods>;

}  // namespace varnok::script
