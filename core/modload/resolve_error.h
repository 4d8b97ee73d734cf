// Why the enabled mods cannot be put into a load order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/semver.h"

namespace varnok::modload {

struct ResolveError {
  enum class Kind { Conflict, DuplicateId, MissingDependency, VersionConflict, Cycle, BadRequirement };
  Kind kind = Kind::Conflict;
  // Conflict
  std::string declarer, conflict, found;
  // DuplicateId
  std::string id;
  std::filesystem::path first, second;
  // MissingDependency, VersionConflict, BadRequirement
  std::string requirer, requirement;
  std::string missing, available;  // MissingDependency; `available` is appended as it stands
  std::string found_id;            // VersionConflict
  semver::Version found_version;   // VersionConflict
  // Cycle: ids in cycle order, the first repeated at the end
  std::vector<std::string> cycle;

  static ResolveError make_conflict(std::string declarer, std::string conflict, std::string found);
  static ResolveError duplicate_id(std::string id, std::filesystem::path first, std::filesystem::path second);
  static ResolveError missing_dependency(std::string requirer, std::string requirement, std::string missing,
                                         std::string available);
  static ResolveError version_conflict(std::string requirer, std::string requirement, std::string found_id,
                                       semver::Version found_version);
  static ResolveError make_cycle(std::vector<std::string> cycle);
  static ResolveError bad_requirement(std::string requirer, std::string requirement);

  std::string message() const;
  // The variant name and its fields by name: `Cycle { cycle: ["a", "b", "a"] }`.
  std::string debug() const;
  Error to_error() const { return Error(message()); }
};

}  // namespace varnok::modload
