/*
 * Reads the counter from the Lua registry, checks that it is in range, and stores the next value
 * before returning the id.
 */
#include "core/script/api/material_ids.h"

#include <string>

#include "core/script/registry.h"

namespace varnok::script {

MaterialId take_material_id(lua_State* L, std::string_view context) {
  constexpr lua_Integer kExhausted = 65536;
  lua::get_named(L, kNextMaterialKey);
  int is_integer = 0;
  lua_Integer next = lua_tointegerx(L, -1, &is_integer);
  // lua_tointegerx also converts a string such as "7", so the type is checked as well.
  bool integer = is_integer && lua_type(L, -1) == LUA_TNUMBER;
  lua_pop(L, 1);
  if (!integer || next < kFirstContentMaterial || next > kExhausted) {
    lua::raise(L, "the material id counter `" + std::string(kNextMaterialKey) + "` holds no material id");
  }
  // Giving out 65535 stores 65536, which the range check above accepts so that this message can be
  // raised.
  if (next == kExhausted) {
    lua::raise(L, std::string(context) +
                      ": every material id from 2 to 65535 is taken; blocks and items together are at most 65534");
  }
  lua_pushinteger(L, next + 1);
  lua::set_named(L, kNextMaterialKey);
  return static_cast<MaterialId>(next);
}

}  // namespace varnok::script
