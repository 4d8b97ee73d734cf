/*
 * Places mods by repeatedly taking the smallest ready key and releasing the mods that waited on
 * it. `load_order` returns either the full order or, when some mods can never become ready, one
 * cycle found by walking among them. `resolved_mods` then takes a finished order and builds the
 * records from the same two tables, so both calls need matching tables.
 */
#include "core/modload/load_order.h"

#include <algorithm>
#include <utility>

#include "core/panic.h"

namespace varnok::modload::resolve {

Result<std::vector<std::string>, DependencyCycle> load_order(const ModIdTable& ids, const ModEdgeTable& edges) {
  std::map<std::string, std::size_t> in_degree;
  for (const auto& [id, mod] : ids) {
    // Counts only dependencies that are keys of `ids`; any other would never be placed and would
    // hold this mod back forever.
    std::size_t n = 0;
    if (auto e = edges.find(id); e != edges.end())
      for (const std::string& dep : e->second) n += ids.contains(dep) ? 1 : 0;
    in_degree[id] = n;
  }
  std::map<std::string, std::vector<std::string>> dependants;
  for (const auto& [id, deps] : edges) {
    if (!ids.contains(id)) continue;
    for (const std::string& dep : deps) dependants[dep].push_back(id);
  }

  // The pair sorts reference mods first, then by id: (0, "z_ref") comes before (1, "a").
  auto key = [&](const std::string& id) { return std::pair{ids.at(id)->manifest.reference ? 0 : 1, id}; };
  std::set<std::pair<int, std::string>> ready;
  for (const auto& [id, n] : in_degree)
    if (n == 0) ready.insert(key(id));

  std::vector<std::string> order;
  order.reserve(ids.size());
  while (!ready.empty()) {
    std::string id = ready.begin()->second;
    ready.erase(ready.begin());
    order.push_back(id);
    auto d = dependants.find(id);
    if (d == dependants.end()) continue;
    for (const std::string& dependant : d->second) {
      auto n = in_degree.find(dependant);
      // With a -> b -> c the counts start at 1, 1, 0. Placing c brings b to 0, and placing b does
      // the same for a. Dependencies are sets, so each one is subtracted once.
      if (n != in_degree.end() && --n->second == 0) ready.insert(key(dependant));
    }
  }
  if (order.size() == ids.size()) return order;

  // Walk from the smallest unplaced id along first unplaced dependencies until an
  // id repeats; every unplaced mod waits on some unplaced mod, so one must.
  std::set<std::string> placed(order.begin(), order.end());
  auto unplaced = [&](const std::string& id) { return ids.contains(id) && !placed.contains(id); };
  std::string current;
  for (const auto& [id, mod] : ids)
    if (!placed.contains(id)) {
      current = id;
      break;
    }
  std::vector<std::string> path;
  while (true) {
    auto at = std::find(path.begin(), path.end(), current);
    if (at != path.end()) {
      // Drops the steps that led into the cycle: the path a, b, c followed by b again gives b, c,
      // b.
      std::vector<std::string> cycle(at, path.end());
      cycle.push_back(current);
      return DependencyCycle{std::move(cycle)};
    }
    path.push_back(current);
    // `at` finds an entry because an unplaced mod still has a count above 0, which can only come
    // from its edges.
    const auto& deps = edges.at(current);
    auto next = std::find_if(deps.begin(), deps.end(), unplaced);
    if (next == deps.end()) panic("load order: an unplaced mod has no unplaced dependency");
    current = *next;
  }
}

std::vector<ResolvedMod> resolved_mods(const ModIdTable& ids, const ModEdgeTable& edges,
                                       const std::vector<std::string>& order) {
  std::vector<ResolvedMod> out;
  out.reserve(order.size());
  for (const std::string& id : order) {
    const ScannedMod& mod = *ids.at(id);
    auto version = semver::Version::parse(mod.manifest.version);
    // An invalid version here is a broken precondition, not user input to report, hence the panic.
    if (!version) panic("mod `" + id + "` reached resolution with an unchecked version");
    ResolvedMod r;
    r.id = id;
    r.dir = mod.dir;
    r.reference = mod.manifest.reference;
    if (auto e = edges.find(id); e != edges.end()) r.dependencies.assign(e->second.begin(), e->second.end());
    r.theme = mod.manifest.theme;
    r.version = std::move(*version);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace varnok::modload::resolve
