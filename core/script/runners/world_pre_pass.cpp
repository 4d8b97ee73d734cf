#include "core/script/runners/world_pre_pass.h"

#include <array>
#include <cstdint>

#include "core/log.h"
#include "core/persist/store.h"
#include "core/script/mod_vm.h"
#include "core/script/registry.h"
#include "core/script/runners/world_steps.h"

namespace varnok::script {

namespace {

constexpr std::array<uint8_t, 1> kDone{1};

}  // namespace

PrePass run_world_pre_pass(ModVm& vm, WorldStore& store, const StoreMaps& store_maps) {
  auto done = store.get_meta(kWorldPrePassDoneKey);
  if (done.ok() && *done && **done == std::vector<uint8_t>(kDone.begin(), kDone.end())) return PrePass::AlreadyRan;

  auto ran = vm.run_world_init();
  if (ran.ok()) {
    for (const auto& [mod_id, error] : *ran) {
      // The VM logged the failure's error event; this is its echo.
      log::debug(kLogTarget, "mod disabled after a world pre-pass failure: " + error.message(), {{"mod_id", mod_id}});
    }
  } else {
    log::error(kLogTarget, "the world pre-pass could not run: " + ran.error().message());
  }
  // The maps and the record go in together: a record without its maps would
  // mark the world done with fields it never kept.
  auto batch = store.connection().begin();
  // Whatever the mods shaped before a fault is kept all the same.
  const bool stored = store_maps(vm.read_maps());
  if (!batch.ok()) {
    log::error(kLogTarget, "could not record that the world pre-pass ran: " + batch.error().message);
    return PrePass::NotRecorded;
  }
  if (!ran.ok() || !stored) {
    // The maps that did go in stay; the next start runs the pass over them.
    auto kept = batch->commit();
    if (!kept.ok()) log::error(kLogTarget, "could not store the maps of the world pre-pass: " + kept.error().message);
    return PrePass::NotRecorded;
  }
  auto recorded = store.put_meta(kWorldPrePassDoneKey, kDone);
  if (recorded.ok()) {
    auto committed = batch->commit();
    if (!committed.ok()) recorded = StoreError(std::move(committed).error());
  }
  if (!recorded.ok()) {
    log::error(kLogTarget, "could not record that the world pre-pass ran: " + recorded.error().message());
    return PrePass::NotRecorded;
  }
  return PrePass::Ran;
}

}  // namespace varnok::script
