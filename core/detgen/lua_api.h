// The generation functions of a mod's `game` table.
#pragma once

#include <string>

#include "core/script/lua.h"

namespace varnok::detgen {

// Sets game.rng_stream, game.map (bound to `mod_id`), game.density,
// game.noise_heightmap, game.flat_heightmap, game.schematic and
// game.schematic_shapes in the table at `game`.
// Runs inside a protected call; raises on a refused allocation.
void install_generation_functions(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::detgen
