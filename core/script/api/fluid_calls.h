// The fluid layer of the running world, a block at a time:
//
//   game.get_fluid(pos)          {volume, empty, fluid?}: cells 0..27, and the fluid's number when wet
//   game.set_fluid(pos, spec)    whether the block's fluid word was written
//   game.fluid_id(name)          a fluid's number; nil before the numbers are recorded
//
// A write sets the block's word and nothing more: the server's fluid step
// pours from there. `set_fluid`'s spec is {fluid, volume?}: a volume of 0
// clears the block whatever `fluid` says; any other volume (27 by default, at
// most 27 written) needs a registered fluid.
#pragma once

#include <string>

#include "core/script/host_slots.h"
#include "core/script/lua.h"
#include "core/script/quota_log.h"

namespace varnok::script {

// Pushes get_fluid, then set_fluid.
// Past the mod's fluid writes of the tick, set_fluid raises the refusal.
void make_fluid_functions(lua_State* L, const HostSlotHandle<FluidPort>& slot, const WriteQuotas& quotas);
// Pushes fluid_id for `mod_id`.
void make_fluid_id_function(lua_State* L, const std::string& mod_id);

}  // namespace varnok::script
