// Fills a mod's `game` table. Every function made here belongs to that mod: it
// holds the mod's id (and the host slots it needs), never the caller's.
//
// The installers run in a fixed order, the order in which the names enter the
// table; a new installer takes its place in `install_game_api`.
#pragma once

#include <string>

#include "core/script/lua.h"

namespace varnok::script {

class ModVm;

// Runs inside a protected call with the new `game` table at `game`; raises on
// a refused allocation.
void install_game_api(lua_State* L, ModVm& vm, const std::string& mod_id, int game);

}  // namespace varnok::script
