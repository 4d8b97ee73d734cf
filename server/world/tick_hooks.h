// The mods' per-tick code, run by the simulation tick in the simulation's mod
// VM: every mod's on_tick hook once a tick, and every mod's entity stepper
// over the entities that mod spawned. A mod's failure comes back for the tick
// to report (the VM has already disabled the mod); a failure of the VM itself
// is logged here and the tick goes on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ent/store.h"
#include "core/error.h"
#include "core/script/runners/tick_hooks.h"
#include "core/script/script_error.h"

namespace varnok::script {
class ModVm;
}

namespace varnok::world {

// One mod's hook failure, after the VM disabled the mod.
using HookFailure = script::TickFailure;

// What stepping entities needs of the simulation's VM.
class EntityStepVm {
 public:
  virtual ~EntityStepVm() = default;
  // The mods with an entity stepper, in registration order.
  virtual std::vector<std::string> entity_steppers() = 0;
  // Calls the mod's stepper once per entity in order, each under its own
  // budget. At the first entity whose step raises, the mod is disabled and
  // the rest are not stepped: that failure is the answer. An error means the
  // VM could not run the stepper at all.
  virtual Result<std::optional<HookFailure>, script::ScriptError> step_entity(std::string_view mod_id,
                                                                            std::span<const EntityId> ids,
                                                                            uint32_t dt) = 0;
  // Whether a step paused at the end of a tick's time for mods is under
  // way: it goes on whether or not its mod still has entities.
  virtual bool steps_under_way() = 0;
};

// Mod id (byte order) to the entities that mod spawned.
using EntitiesByMod = std::map<std::string, std::vector<EntityId>, std::less<>>;

// No VM (a server without mods): nothing.
std::vector<HookFailure> run_tick_hooks(script::ModVm* vm, uint64_t dt_ticks);
// The failures in the order the mods were stepped. While a step is under
// way, the steppers without entities are asked too (with none), so that it
// goes on.
std::vector<HookFailure> step_entities(EntityStepVm* vm, const EntitiesByMod& by_mod, uint32_t dt);

}  // namespace varnok::world
