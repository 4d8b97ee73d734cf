/*
 * Fills a mod's `game` table with the generation functions, one push and one lua_setfield at a
 * time. Each lua_setfield pops the function just pushed, so the stack ends at the height it
 * started from.
 */
#include "core/detgen/lua_api.h"

#include "core/detgen/lua_density.h"
#include "core/detgen/lua_map.h"
#include "core/detgen/lua_schematic.h"
#include "core/detgen/lua_stream.h"

namespace varnok::detgen {

void install_generation_functions(lua_State* L, const std::string& mod_id, int game) {
  // A relative index such as -1 would point at the pushed function instead of the table after the
  // first push.
  game = lua_absindex(L, game);
  push_rng_stream_function(L);
  lua_setfield(L, game, "rng_stream");
  push_map_function(L, mod_id);
  lua_setfield(L, game, "map");
  push_density_function(L);
  lua_setfield(L, game, "density");
  push_noise_heightmap_function(L);
  lua_setfield(L, game, "noise_heightmap");
  push_flat_heightmap_function(L);
  lua_setfield(L, game, "flat_heightmap");
  push_schematic_function(L);
  lua_setfield(L, game, "schematic");
  push_schematic_shapes_function(L);
  lua_setfield(L, game, "schematic_shapes");
}

}  // namespace varnok::detgen
