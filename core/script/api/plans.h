// Named plans, each kept with the world under its mod's own names:
//
//   game.plans.capture(name, from, to)   the summary, or nil and why not
//   game.plans.stamp(name, at)           whether the stamp was queued
//   game.plans.info(name)                the summary, or nil
//   game.plans.list()                    the mod's plan names, in name order
//   game.plans.forget(name)              whether a plan was deleted
//
// No plan reaches Lua, only names and summaries, so names keep working after
// a restart and no mod can name another's plan.
#pragma once

#include <string>

#include "core/plan.h"
#include "core/script/api/plan_entity_args.h"
#include "core/script/lua.h"

namespace varnok::script {

class ModVm;

// Side lengths, filled blocks and units (27 a block) per material name.
PlanSummary summarise_plan(const Plan& plan);

// Sets game.plans on the `game` table at `game`.
void install_plan_api(lua_State* L, ModVm& vm, const std::string& mod_id, int game);

}  // namespace varnok::script
