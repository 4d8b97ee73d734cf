/*
 * Forwards the entity-step calls to a mod VM held by reference, so the VM must outlive this
 * object, and turns the pair the VM reports for a failed mod into a `HookFailure`.
 */
#include "server/world/mod_entity_steps.h"

#include "core/script/mod_vm.h"

namespace varnok::world {

std::vector<std::string> ModEntitySteps::entity_steppers() { return vm_.entity_steppers(); }

Result<std::optional<HookFailure>, script::ScriptError> ModEntitySteps::step_entity(std::string_view mod_id,
                                                                                  std::span<const EntityId> ids,
                                                                                  uint32_t dt) {
  auto stepped = vm_.step_entity(mod_id, ids, dt);
  if (!stepped) return std::move(stepped).error();
  if (!*stepped) return std::optional<HookFailure>{};
  // Binds into `stepped` by reference, so the moves below take both halves without copying.
  auto& [failed_mod, error] = **stepped;
  return std::optional<HookFailure>{HookFailure{std::move(failed_mod), std::move(error)}};
}

bool ModEntitySteps::steps_under_way() { return vm_.steps_under_way(); }

}  // namespace varnok::world
