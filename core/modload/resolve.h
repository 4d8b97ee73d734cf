// From the enabled mods to the mods that load, in order: reference mods stand aside
// for their replacements, ids must be unique, `provides` gives aliases, declared
// conflicts refuse, and dependencies become version-checked edges.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/modload/load_order.h"
#include "core/modload/resolve_error.h"
#include "core/modload/scan.h"

namespace varnok::modload {

struct LoadOrder {
  // (reference id, replacer id) for every reference mod that stood aside, by reference id.
  std::vector<std::pair<std::string, std::string>> stood_aside;
  std::vector<ResolvedMod> mods;  // in load order
};

namespace resolve {

// Pure: reads no files and logs nothing. `mods` are validated manifests in scan
// order. Ids must be unique among all of `mods`, a reference mod that stands
// aside included: a mod sharing its id is refused as a duplicate rather than
// dropped along with it.
Result<LoadOrder, ResolveError> resolve_mods(const std::vector<ScannedMod>& mods);

}  // namespace resolve
}  // namespace varnok::modload
