// The `game` functions that read the lent world and queue block edits:
//
//   game.get_block(pos)            {material, occupancy} or {cells, occupancy}; nil
//                                  when the chunk is not held or there is no world
//   game.set_block(pos, block, occupancy?, {merge?})
//                                  true when the edit was queued
//   game.get_light(pos)            {sun, r, g, b}, all 0 with no world
//   game.surface_at(spec)          {y, material, occupancy[, fluid, volume]} or nil
//   game.looking_at(player)        a cell {x, y, z, domain, material, face} or an
//                                  entity {domain, entity, owner?}; nil
//   game.line_of_sight(from, to)   true, false, or nil with no world (logged)
//
// Each reads and checks all of its arguments, then locks one host slot for
// its one port call. A poisoned slot raises the text of the store behind it.
#pragma once

#include <string>

#include "core/script/host_slots.h"
#include "core/script/lua.h"
#include "core/script/quota_log.h"

namespace varnok::script {

class ModVm;

// Past the mod's block writes of the tick, a write raises the refusal.
void push_set_block_function(lua_State* L, HostSlotHandle<BlockEditPort> slot, WriteQuotas quotas);

// get_block, get_light, surface_at, looking_at, in that order, into `game`.
void install_block_read_api(lua_State* L, ModVm& vm, int game);

void push_line_of_sight_function(lua_State* L, const std::string& mod_id, HostSlotHandle<WorldReadPort> slot);

}  // namespace varnok::script
