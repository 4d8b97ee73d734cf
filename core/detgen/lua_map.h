// Persistent maps as scripts reach them: `game.map`, the `Map` methods, and
// the per-VM registry "varnok.maps" through which maps are installed from the
// world store and read back out for storing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/detgen/map.h"
#include "core/script/lua.h"

namespace varnok::detgen {

// The registry table of a VM's maps, keyed by map_key.
inline constexpr const char* kMapsKey = "varnok.maps";

// The owning mod's id, the unit separator 0x1F, the map's name.
std::string map_key(std::string_view mod_id, std::string_view name);

// The Lua userdata of a map ("Varnok.Map"): a handle to the map object and
// its snapshot cache.
struct LuaMap {
  static constexpr const char* kLuaName = "Varnok.Map";
  MapHandle handle;
  static void fill_metatable(lua_State* L);
};

// Adds noise, fill, clamp, blur and combine to the method table on top of
// the stack (lua_map_ops.cpp).
void add_map_passes(lua_State* L);

// Pushes `game.map` for the mod `mod_id`: the maps it fetches are that mod's.
void push_map_function(lua_State* L, const std::string& mod_id);


// Makes a new map object with an empty snapshot cache for each record and
// stores it under its key, replacing what the key held. A record that cannot
// be stored is logged ("could not install a saved map: ") and the next one is
// installed. Runs its own protected calls.
void install_maps(lua_State* L, std::vector<MapRecord> records);

// Every map in the registry whose key holds 0x1F and whose map is not
// poisoned, split at the first 0x1F, with a copy of the map taken under its
// lock. Entries of another form are skipped; an unreadable table gives none.
std::vector<MapRecord> read_maps(lua_State* L);

}  // namespace varnok::detgen
