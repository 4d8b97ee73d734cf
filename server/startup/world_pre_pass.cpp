/*
 * Puts the saved maps into the mod VM, then hands script::run_world_pre_pass a callback that
 * writes each map back through the same store. A failed read or write is logged, and control still
 * returns to the caller.
 */
#include "server/startup/world_pre_pass.h"

#include "core/log.h"
#include "core/persist/store.h"
#include "core/script/mod_vm.h"
#include "server/startup/content_tables.h"

namespace varnok::startup {

script::PrePass run_world_pre_pass(WorldStore& store, script::ModVm* vm) {
  if (vm == nullptr) return script::PrePass::NotRecorded;
  // Comes before the pre-pass, so that on a world whose run is already recorded the VM still holds
  // the saved maps.
  auto stored = store.load_maps();
  if (stored.ok()) {
    vm->install_saved_maps(std::move(stored).value());
  } else {
    log::error(kLogTarget, "could not read this world's maps: " + stored.error().message());
  }
  return script::run_world_pre_pass(*vm, store, [&store](const std::vector<detgen::MapRecord>& maps) {
    bool all = true;
    for (const detgen::MapRecord& record : maps) {
      auto saved = store.save_map(record.mod_id, record.name, record.map);
      if (!saved.ok()) {
        log::error(kLogTarget, "could not store a map: " + saved.error().message(),
                   {{"mod_id", record.mod_id}, {"name", record.name}});
        // The loop goes on after a failure, so each map that fails is logged; the false result
        // keeps the run from being recorded.
        all = false;
      }
    }
    return all;
  });
}

std::vector<detgen::MapRecord> load_maps_for_workers(WorldStore& store) {
  auto maps = store.load_maps();
  if (maps.ok()) return std::move(maps).value();
  log::error(kLogTarget, "could not read this world's maps for the workers: " + maps.error().message());
  return {};
}

}  // namespace varnok::startup
