// The world-facing half of a mod's `game` table: the functions through which
// a mod's hooks read and change the running world, the generation functions,
// and the plain values (five integers and the mod's id). Every function that
// needs the server holds a handle to its host slot, never the port, so the
// ports stored before the first tick are seen by functions bound long before.
#pragma once

#include <string>

#include "core/script/lua.h"

namespace varnok::script {

class ModVm;

// Runs inside a protected call with the mod's `game` table at `game`; raises
// on a refused allocation, leaving what was stored before in the table.
void install_world_api(lua_State* L, ModVm& vm, const std::string& mod_id, int game);

// The plain values, in this order: CHUNK_BLOCKS 16, UNITS_PER_BLOCK 27,
// OCCUPANCY_FULL 0x7FFFFFF, ITEMS_PER_STACK 90, AIR 0 (all integers), then
// mod_id.
void set_plain_values(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::script
