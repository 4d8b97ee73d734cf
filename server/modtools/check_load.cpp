/*
 * Scans a mod directory, resolves the load order and loads the mods one after another into a
 * single VM. A failed scan, resolution or VM creation ends the load with a host error, while a
 * mod's script error is recorded and the loop goes on.
 */
#include "server/modtools/check_load.h"

#include "core/log.h"
#include "core/modload/scan.h"

namespace varnok::modtools {

Result<CheckedSet, script::HostError> load_for_check(const std::filesystem::path& dir) {
  using script::HostError;
  auto scanned = modload::manifest::scan_mods_dir(dir);
  if (!scanned.ok()) {
    HostError e;
    e.kind = HostError::Kind::ModsDirUnreadable;
    e.path = dir.string();
    e.cause = scanned.error().to_error();
    return e;
  }
  auto order = modload::resolve::resolve_mods(*scanned);
  if (!order.ok()) {
    HostError e;
    e.kind = HostError::Kind::DepsUnresolved;
    e.cause = order.error().to_error();
    return e;
  }
  auto vm = script::ModVm::create(script::ModVm::kServerMemoryLimit, script::ModVm::kServerBudget);
  if (!vm.ok()) return HostError::from(std::move(vm).error());

  CheckedSet set{order->stood_aside, order->mods, {}, std::move(vm).value()};
  for (const auto& mod : set.load_order) {
    const modload::ScannedMod* scanned_mod = nullptr;
    for (const auto& candidate : *scanned) {
      if (candidate.manifest.id == mod.id) scanned_mod = &candidate;
    }
    // The reference mark, dependencies and settings are given to the VM before the mod is loaded,
    // so they are in place when its script runs.
    if (mod.reference) {
      set.vm.reference_mods().insert(mod.id);
    } else {
      set.vm.reference_mods().erase(mod.id);
    }
    set.vm.set_mod_deps(mod.id, mod.dependencies);
    if (scanned_mod != nullptr) set.vm.install_manifest_settings(mod.id, scanned_mod->manifest.setting);
    auto loaded = set.vm.load_mod_from_dir(mod.id, mod.dir);
    if (loaded.ok()) continue;
    // Only a script error that carries its details is charged to the mod. Any other kind abandons
    // the whole set, including the mods already loaded.
    if (loaded.error().kind != HostError::Kind::Script || !loaded.error().script) return std::move(loaded).error();
    script::ScriptError error = *loaded.error().script;
    log::error("varnok_core::script::host", "mod failed to load and is disabled; the rest of the set continues",
               {{"mod_id", mod.id}, {"error", error.message()}});
    set.vm.disabled_mods()->disable(mod.id);
    set.failures.push_back({mod.id, std::move(error)});
  }
  return set;
}

}  // namespace varnok::modtools
