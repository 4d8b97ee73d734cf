/*
 * Resolution runs in fixed stages, and the first failing one returns its error. Reference mods
 * that an ordinary mod names are marked aside, ids are checked for uniqueness, and the remaining
 * mods fill an id table and an alias map. Conflicts and requirements both look names up through
 * those two tables. The requirements become edges from each mod to the mods it needs, and
 * `load_order` turns ids and edges into the final sequence.
 */
#include "core/modload/resolve.h"

#include <algorithm>
#include <map>

#include "core/modload/ids.h"
#include "core/panic.h"

namespace varnok::modload::resolve {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether ordinary mod `m` replaces reference mod `p`: it conflicts with, or
// provides, one of p's names (its id and its aliases).
bool names(const ModManifest& m, const ModManifest& p) {
  // This also keeps a reference mod from naming itself when the caller tests it against the whole
  // input.
  if (m.reference) return false;
  auto is_name = [&](const std::string& entry) { return entry == p.id || contains(p.provides, entry); };
  return std::any_of(m.conflicts.begin(), m.conflicts.end(), is_name) ||
         std::any_of(m.provides.begin(), m.provides.end(), is_name);
}

}  // namespace

Result<LoadOrder, ResolveError> resolve_mods(const std::vector<ScannedMod>& mods) {
  // Reference mods stand aside for the smallest-id mod that names them.
  std::map<std::string, std::string> stood_aside;
  std::vector<bool> aside(mods.size(), false);
  for (std::size_t i = 0; i < mods.size(); ++i) {
    const ModManifest& p = mods[i].manifest;
    if (!p.reference) continue;
    // The comparison makes the choice independent of input order: if `zz_ui` and `b_ui` both name
    // `core_ui`, `b_ui` is recorded. Other mods that name it still load.
    const ModManifest* chosen = nullptr;
    for (const ScannedMod& m : mods)
      if (names(m.manifest, p) && (chosen == nullptr || m.manifest.id < chosen->id)) chosen = &m.manifest;
    if (chosen != nullptr) {
      stood_aside[p.id] = chosen->id;
      aside[i] = true;
    }
  }

  // Ids are unique among every enabled mod. Checking before the reference mods
  // leave keeps a same-id replacement from vanishing along with the mod it replaces.
  {
    std::map<std::string, const ScannedMod*> seen;
    for (const ScannedMod& m : mods) {
      // On a repeat, `emplace` leaves the earlier entry in place, so `at` gives the directory that
      // came first in the input.
      auto [at, inserted] = seen.emplace(m.manifest.id, &m);
      if (!inserted) return ResolveError::duplicate_id(m.manifest.id, at->second->dir, m.dir);
    }
  }

  std::vector<const ScannedMod*> kept;
  for (std::size_t i = 0; i < mods.size(); ++i)
    if (!aside[i]) kept.push_back(&mods[i]);

  LoadOrder result;
  result.stood_aside.assign(stood_aside.begin(), stood_aside.end());

  ModIdTable ids;
  for (const ScannedMod* m : kept) ids.emplace(m->manifest.id, m);

  // Aliases; a real id always answers for itself, and a later provider wins.
  std::map<std::string, std::string> aliases;
  // Only kept mods contribute, so the id and aliases of a mod that stood aside resolve only if
  // some kept mod provides them.
  for (const ScannedMod* m : kept)
    for (const std::string& alias : m->manifest.provides)
      if (!ids.contains(alias)) aliases[alias] = m->manifest.id;
  auto answering = [&](const std::string& name) -> const ScannedMod* {
    if (auto it = ids.find(name); it != ids.end()) return it->second;
    if (auto a = aliases.find(name); a != aliases.end()) return ids.at(a->second);
    return nullptr;
  };

  for (const ScannedMod* m : kept)
    for (const std::string& c : m->manifest.conflicts) {
      const ScannedMod* found = answering(c);
      // A mod may conflict with a name that it answers for itself.
      if (found != nullptr && found->manifest.id != m->manifest.id)
        return ResolveError::make_conflict(m->manifest.id, c, found->manifest.id);
    }

  ModEdgeTable edges;
  for (const ScannedMod* m : kept) {
    const ModManifest& mm = m->manifest;
    auto& deps = edges[mm.id];
    for (const auto* list : {&mm.depends, &mm.optional_depends}) {
      const bool optional = list == &mm.optional_depends;
      for (const std::string& entry : *list) {
        // Parsing comes before the lookup, so a malformed entry is an error even in the optional
        // list.
        auto split = manifest::parse_requirement(entry);
        if (!split) return ResolveError::bad_requirement(mm.id, entry);
        const auto& [required, requirement] = *split;
        const ScannedMod* r = answering(required);
        if (r == nullptr) {
          // Only absence is forgiven. An optional dependency that is present must still match the
          // version below.
          if (optional) continue;
          std::string available = " (installed: ";
          bool first = true;
          for (const auto& [id, mod] : ids) {
            available += (first ? "" : ", ") + id;
            first = false;
          }
          available += ")";
          return ResolveError::missing_dependency(mm.id, entry, required, std::move(available));
        }
        auto version = semver::Version::parse(r->manifest.version);
        if (!version) panic("mod `" + r->manifest.id + "` reached resolution with an unchecked version");
        if (!requirement.matches(*version))
          return ResolveError::version_conflict(mm.id, entry, r->manifest.id, std::move(*version));
        // The edge uses the id that answered, not the alias written in the entry. A
        // self-dependency is dropped here, after its version check, since it would otherwise be a
        // cycle of one.
        if (r->manifest.id != mm.id) deps.insert(r->manifest.id);
      }
    }
  }

  auto order = load_order(ids, edges);
  if (!order.ok()) return ResolveError::make_cycle(std::move(order).error().ids);
  result.mods = resolved_mods(ids, edges, *order);
  return result;
}

}  // namespace varnok::modload::resolve
