// The simulation's mod VM seen as the entity stepper the tick drives.
#pragma once

#include "server/world/tick_hooks.h"

namespace varnok::world {

class ModEntitySteps : public EntityStepVm {
 public:
  explicit ModEntitySteps(script::ModVm& vm) : vm_(vm) {}

  std::vector<std::string> entity_steppers() override;
  Result<std::optional<HookFailure>, script::ScriptError> step_entity(std::string_view mod_id,
                                                                    std::span<const EntityId> ids,
                                                                    uint32_t dt) override;
  bool steps_under_way() override;

 private:
  script::ModVm& vm_;
};

}  // namespace varnok::world
