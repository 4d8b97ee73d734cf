/*
 * Each factory sets `kind` and the fields that belong to it, and leaves the rest at their
 * defaults. `message()` and `debug()` then switch on `kind` and read only those same fields, the
 * first giving a sentence for users and the second a field-by-field dump. A new kind therefore
 * needs a factory and a case in both switches.
 */
#include "core/modload/resolve_error.h"

namespace varnok::modload {
namespace {

using Kind = ResolveError::Kind;

// Wraps the text in double quotes and puts a backslash before quotes and backslashes, so `a"b`
// becomes `"a\"b"`. Other characters, line breaks included, pass through unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// `conflict` is the name as declared and `found` is the id of the mod that answered to it. They
// differ when the name is an alias.
ResolveError ResolveError::make_conflict(std::string declarer, std::string conflict, std::string found) {
  ResolveError e;
  e.kind = Kind::Conflict;
  e.declarer = std::move(declarer);
  e.conflict = std::move(conflict);
  e.found = std::move(found);
  return e;
}
// The order of the two paths is kept: both text forms print `first` before `second`.
ResolveError ResolveError::duplicate_id(std::string id, std::filesystem::path first, std::filesystem::path second) {
  ResolveError e;
  e.kind = Kind::DuplicateId;
  e.id = std::move(id);
  e.first = std::move(first);
  e.second = std::move(second);
  return e;
}
// `requirement` is the whole entry, such as `core >=0.1`, while `missing` is only its name part,
// `core`.
ResolveError ResolveError::missing_dependency(std::string requirer, std::string requirement, std::string missing,
                                              std::string available) {
  ResolveError e;
  e.kind = Kind::MissingDependency;
  e.requirer = std::move(requirer);
  e.requirement = std::move(requirement);
  e.missing = std::move(missing);
  e.available = std::move(available);
  return e;
}
ResolveError ResolveError::version_conflict(std::string requirer, std::string requirement, std::string found_id,
                                            semver::Version found_version) {
  ResolveError e;
  e.kind = Kind::VersionConflict;
  e.requirer = std::move(requirer);
  e.requirement = std::move(requirement);
  e.found_id = std::move(found_id);
  e.found_version = std::move(found_version);
  return e;
}
ResolveError ResolveError::make_cycle(std::vector<std::string> cycle) {
  ResolveError e;
  e.kind = Kind::Cycle;
  e.cycle = std::move(cycle);
  return e;
}
ResolveError ResolveError::bad_requirement(std::string requirer, std::string requirement) {
  ResolveError e;
  e.kind = Kind::BadRequirement;
  e.requirer = std::move(requirer);
  e.requirement = std::move(requirement);
  return e;
}

std::string ResolveError::message() const {
  switch (kind) {
    case Kind::Conflict:
      return "mod `" + declarer + "` cannot load beside `" + conflict + "`, and `" + found +
             "` is here as well; enable one or the other (`enabled_mods` in the server's config, or the mod list "
             "when a world is made)";
    case Kind::DuplicateId:
      return "mod id `" + id + "` is claimed by both `" + first.string() + "` and `" + second.string() + "`";
    case Kind::MissingDependency:
      // Nothing separates the closing backtick from `available`, so a non-empty value must bring
      // its own leading space, as in ` (installed: a, z)`. An empty one ends the sentence at the
      // backtick.
      return "mod `" + requirer + "` requires `" + requirement + "`, but no mod provides `" + missing + "`" + available;
    case Kind::VersionConflict:
      return "mod `" + requirer + "` requires `" + requirement + "`, but `" + found_id + "` is installed at version " +
             found_version.to_string();
    case Kind::Cycle: {
      std::string out = "dependency cycle: ";
      // The closing repeat of the first id must already be in `cycle`; this loop only joins. {"a",
      // "b", "a"} gives `a -> b -> a`.
      for (std::size_t i = 0; i < cycle.size(); ++i) {
        if (i > 0) out += " -> ";
        out += cycle[i];
      }
      return out;
    }
    case Kind::BadRequirement:
      return "mod `" + requirer + "` declares an unparseable requirement `" + requirement + "`";
  }
  // Reached only when `kind` holds none of the enumerators. With no default case, compilers that
  // warn about unhandled enumerators can point out a newly added one.
  return {};
}

std::string ResolveError::debug() const {
  switch (kind) {
    case Kind::Conflict:
      return "Conflict { declarer: " + quoted(declarer) + ", conflict: " + quoted(conflict) +
             ", found: " + quoted(found) + " }";
    case Kind::DuplicateId:
      return "DuplicateId { id: " + quoted(id) + ", first: " + quoted(first.string()) +
             ", second: " + quoted(second.string()) + " }";
    case Kind::MissingDependency:
      return "MissingDependency { requirer: " + quoted(requirer) + ", requirement: " + quoted(requirement) +
             ", missing: " + quoted(missing) + ", available: " + quoted(available) + " }";
    case Kind::VersionConflict:
      // The version is printed bare, unlike the quoted strings around it.
      return "VersionConflict { requirer: " + quoted(requirer) + ", requirement: " + quoted(requirement) +
             ", found_id: " + quoted(found_id) + ", found_version: " + found_version.to_string() + " }";
    case Kind::Cycle: {
      std::string out = "Cycle { cycle: [";
      // An empty list prints as `Cycle { cycle: [] }`.
      for (std::size_t i = 0; i < cycle.size(); ++i) out += (i > 0 ? ", " : "") + quoted(cycle[i]);
      return out + "] }";
    }
    case Kind::BadRequirement:
      return "BadRequirement { requirer: " + quoted(requirer) + ", requirement: " + quoted(requirement) + " }";
  }
  return {};
}

}  // namespace varnok::modload
