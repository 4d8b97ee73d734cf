// Loading a mod directory the way a server start does, for the checker: every
// mod found is enabled, no world options are chosen, and a mod whose script
// fails is disabled while the rest load.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/modload/resolve.h"
#include "core/script/mod_vm.h"
#include "core/script/script_error.h"

namespace varnok::modtools {

struct CheckLoadFailure {
  std::string mod_id;
  script::ScriptError error;
};

struct CheckedSet {
  std::vector<std::pair<std::string, std::string>> stood_aside;  // (reference, replaced by)
  std::vector<modload::ResolvedMod> load_order;                  // failed mods included
  std::vector<CheckLoadFailure> failures;                        // in load order
  script::ModVm vm;                                              // registration still open
};

Result<CheckedSet, script::HostError> load_for_check(const std::filesystem::path& dir);

}  // namespace varnok::modtools
