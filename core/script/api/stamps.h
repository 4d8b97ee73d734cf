// Writing a schematic into the running world:
//
//   game.stamp_schematic(schematic, pos, {domain?, turn?})   whether the stamp was queued
//
// The server paces a stamp's blocks over the following ticks, so true means
// accepted, not landed; false means no world or too many stamps waiting (the
// mod may ask again later). Every argument is checked before the port is
// asked, whatever the answer would be.
#pragma once

#include "core/script/host_slots.h"
#include "core/script/lua.h"

namespace varnok::script {

// Pushes game.stamp_schematic.
void push_stamp_schematic_function(lua_State* L, const HostSlotHandle<PlanPort>& plan,
                                   const HostSlotHandle<DomainPort>& domain);

}  // namespace varnok::script
