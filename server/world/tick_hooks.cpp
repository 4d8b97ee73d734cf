/*
 * Runs the mods' hooks and entity steppers for one tick, collecting mod failures for the caller
 * and logging failures of the VM itself.
 */
#include "server/world/tick_hooks.h"

#include <algorithm>

#include "core/log.h"
#include "core/script/mod_vm.h"

namespace varnok::world {

namespace {

constexpr const char* kTarget = "varnok_server::world";

}  // namespace

std::vector<HookFailure> run_tick_hooks(script::ModVm* vm, uint64_t dt_ticks) {
  if (vm == nullptr) return {};
  // The hook takes 32 bits, so a larger tick count is held at the maximum instead of wrapping to a
  // small one.
  auto ran = vm->run_on_tick(static_cast<uint32_t>(std::min<uint64_t>(dt_ticks, UINT32_MAX)));
  if (!ran) {
    log::warn(kTarget, "script VM failed during tick: " + ran.error().message());
    return {};
  }
  return std::move(ran).value();
}

std::vector<HookFailure> step_entities(EntityStepVm* vm, const EntitiesByMod& by_mod, uint32_t dt) {
  std::vector<HookFailure> failures;
  if (vm == nullptr) return failures;
  // Read once before the loop, so every mod in this pass is judged by the same answer.
  const bool under_way = vm->steps_under_way();
  for (const std::string& mod_id : vm->entity_steppers()) {
    auto it = by_mod.find(mod_id);
    const std::span<const EntityId> ids =
        it != by_mod.end() ? std::span<const EntityId>(it->second) : std::span<const EntityId>();
    if (ids.empty() && !under_way) continue;
    auto stepped = vm->step_entity(mod_id, ids, dt);
    if (!stepped) {
      log::warn(kTarget, "script VM failed during an entity step: " + stepped.error().message());
      // A VM error skips only this mod; the remaining steppers still run.
      continue;
    }
    if (*stepped) failures.push_back(std::move(**stepped));
  }
  return failures;
}

}  // namespace varnok::world
