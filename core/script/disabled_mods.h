// The mods of one VM whose code is no longer run: a mod enters at its first
// failure and stays for the life of the VM. Shared, through a handle, with
// every function that can disable a mod; the lock is held only to search or
// insert, never while Lua code runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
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

class DisableNotice;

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

  // What the VMs of one world share about disabling (see `DisableNotice`);
  // none when whoever made the VM did not say. Set before the VM runs any
  // mod code.
  void set_notice(std::shared_ptr<DisableNotice> notice);
  std::shared_ptr<DisableNotice> notice();

 private:
  Guarded<std::map<std::string, std::string, std::less<>>> ids_;
  std::mutex notice_mutex_;
  std::shared_ptr<DisableNotice> notice_;
};

// Shared by every VM of one world, whose disables the tick spreads to all the
// others: the VMs as the log names them ("simulation, worldgen-0"), and the
// mods whose disabling the log has already been told of, so that a mod that
// fails in two VMs before the tick spreads it is announced once.
class DisableNotice {
 public:
  explicit DisableNotice(std::string vms) : vms_(std::move(vms)) {}
  const std::string& vms() const { return vms_; }
  // True the first time it is asked for an id.
  bool first(std::string_view mod_id);

 private:
  const std::string vms_;
  std::mutex mutex_;
  std::set<std::string, std::less<>> told_;
};

using DisabledModsHandle = std::shared_ptr<DisabledMods>;

}  // namespace varnok::script
