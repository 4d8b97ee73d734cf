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

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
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
};

// `enabled_mods` absent: every mod found; present: those ids only (ids that
// match no mod are ignored). `world_options` are ("mod:option", text) pairs.
Result<LoadedModSet, script::HostError> load_mod_set(
    const std::filesystem::path& mods_path, const std::optional<std::vector<std::string>>& enabled_mods,
    uint64_t memory_limit, uint32_t instruction_budget,
    const std::vector<std::pair<std::string, std::string>>& world_options);

}  // namespace varnok::handle
