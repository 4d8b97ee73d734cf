// Loading a world's mod set into one mod VM: find the mods, keep the enabled
// ones, let the resolver order them (reference mods standing aside for their
// replacements), work out the world option answers, and run every mod's
// init.lua in load order. A mod whose script fails is disabled and the rest
// go on; only a failure of the set as a whole fails the load. The
// registration window stays open: the caller freezes the registries.
//
// The start, every generation worker and the mod checker load through here,
// so every VM of a server holds the same mods in the same order.
#pragma once

#include <chrono>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/modload/manifest_error.h"
#include "core/modload/resolve.h"
#include "core/modload/world_option.h"
#include "core/script/mod_vm.h"
#include "core/script/script_error.h"

namespace varnok::handle {

struct ModLoadFailure {
  std::string mod_id;
  script::ScriptError error;
};

struct LoadedModSet {
  // (reference mod, the mod that replaces it).
  std::vector<std::pair<std::string, std::string>> stood_aside;
  // Mods whose init.lua failed stay listed.
  std::vector<modload::ResolvedMod> load_order;
  std::vector<ModLoadFailure> failures;  // in load order
  std::vector<std::pair<std::string, modload::WorldOptionValue>> world_option_answers;
  script::ModVm vm;
  // The ids of `enabled_mods` that no mod in the directory has, as listed, each once.
  std::vector<std::string> unknown_enabled;
  // Mods left out because their manifest is bad (with BadManifest::FailsTheSet
  // only those the world does not enable).
  std::vector<modload::ModManifestError> bad_manifests;
  // How long each mod's init.lua took to load, in load order (on the load clock).
  std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> load_times;
};

inline constexpr std::string_view kLoadFailureText =
    "mod failed to load and is disabled; the rest of the set continues";

// Logs that `mod_id` failed to load with `error`; `vms` names the VMs that
// refused it ("simulation, worldgen-0"), left out when empty.
void log_load_failure(const std::string& mod_id, const script::ScriptError& error, const std::string& vms);

// Who tells the log of each mod that failed to load: the loader as it fails,
// or the caller, which loads the same set into several VMs and says once for
// all of them.
enum class LoadFailureLog { Each, ByCaller };

// A mod whose init.lua takes this long or longer is named in the log with the
// time it took, so an operator waiting on a slow start knows which mod to blame.
inline constexpr std::chrono::milliseconds kSlowModLoad{1000};
// The clock a mod's load is timed with: the steady clock unless a test sets
// its own (null sets the steady clock back).
using LoadClock = std::chrono::steady_clock::time_point (*)();
void set_load_clock(LoadClock clock);
// Names each mod of the set that took `kSlowModLoad` or longer, with its time.
void log_slow_loads(const LoadedModSet& set);

// `enabled_mods` absent: every mod found; present: those ids only (ids that
// match no mod load nothing and are listed). `world_options` are
// ("mod:option", text) pairs.
Result<LoadedModSet, script::HostError> load_mod_set(
    const std::filesystem::path& mods_path, const std::optional<std::vector<std::string>>& enabled_mods,
    uint64_t memory_limit, uint32_t instruction_budget,
    const std::vector<std::pair<std::string, std::string>>& world_options,
    LoadFailureLog failure_log = LoadFailureLog::Each);

// What a bad manifest does: fail the whole load when the world may enable its
// mod, as a server start must, or leave its mod out and list it, so that a
// check can still judge the others.
enum class BadManifest { FailsTheSet, LeaveOut };
Result<LoadedModSet, script::HostError> load_mod_set(
    const std::filesystem::path& mods_path, const std::optional<std::vector<std::string>>& enabled_mods,
    uint64_t memory_limit, uint32_t instruction_budget,
    const std::vector<std::pair<std::string, std::string>>& world_options, LoadFailureLog failure_log,
    BadManifest bad_manifest);

}  // namespace varnok::handle
