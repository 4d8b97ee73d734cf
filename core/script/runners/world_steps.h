// Mod callbacks that are not events of a player (the `ModVm` members are
// defined in world_steps.cpp):
//
// * `run_world_init` runs every mod's world pre-pass once in a world's life,
//   on the simulation VM, before the first chunk is generated; each pre-pass
//   gets 1,024 entries' worth of budget, since it may shape whole maps.
// * `run_random_ticks` offers one block chosen by the tick to the random-tick
//   callback of its material.
// * `step_entity` calls a mod's entity stepper once for each of its entities.
//   A stepper that fails is disabled at once, so its remaining entities are
//   not stepped and do not each fail in turn.
// * `shared_table_snapshot` lists the VM's disabled mods, so the server can
//   disable them in its other VMs too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/script/dispatch.h"
#include "core/script/script_error.h"

namespace varnok::script {

// A mod that failed, with its failure; the mod is already disabled.
using ModFailure = std::pair<std::string, ScriptError>;

// The pre-pass's budget: `per_call` times 1,024, held to the 32-bit range.
uint32_t world_init_budget(uint32_t per_call);

}  // namespace varnok::script
