// The order in which the kept mods load: every mod after its dependencies,
// reference mods as early as their dependencies allow, every other choice by id,
// so every machine and every VM loads the same set the same way.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/modload/scan.h"
#include "core/modload/theme.h"
#include "core/semver.h"

namespace varnok::modload {

// One mod that loads.
struct ResolvedMod {
  std::string id = {};
  std::filesystem::path dir = {};
  bool reference = false;
  std::vector<std::string> dependencies = {};  // the providers it depends on, in id order
  std::optional<Theme> theme = {};
  semver::Version version = {};
};

// Kept mods by id (borrowed from the caller's list), and for each the ids it
// depends on. Both are ordered by id bytes.
using ModIdTable = std::map<std::string, const ScannedMod*>;
using ModEdgeTable = std::map<std::string, std::set<std::string>>;

// Ids that can never be placed because they depend on each other, as a walk:
// the first id is repeated at the end (a -> b -> a).
struct DependencyCycle {
  std::vector<std::string> ids = {};
};

namespace resolve {

// Kahn's placement with the key (0 for a reference mod else 1, id). Dependencies
// that are not keys of `ids` are not waited for.
Result<std::vector<std::string>, DependencyCycle> load_order(const ModIdTable& ids, const ModEdgeTable& edges);

// The `ResolvedMod` of each ordered id, in order. Every id must be a key of `ids`
// and its manifest's version valid (as `manifest::read_manifest` guarantees).
std::vector<ResolvedMod> resolved_mods(const ModIdTable& ids, const ModEdgeTable& edges,
                                       const std::vector<std::string>& order);

}  // namespace resolve
}  // namespace varnok::modload
