/*
 * Fetches named registry tables, and files each block both ways, id to material and material to
 * id.
 */
#include "core/script/api/content_registry.h"

#include <string>

namespace varnok::script {

// The table stays on the stack for the caller to pop.
int push_registry_table(lua_State* L, const char* key) {
  if (lua::get_named(L, key) != LUA_TTABLE) lua::raise(L, std::string("the registry table `") + key + "` is missing");
  return lua_gettop(L);
}

void file_material(lua_State* L, int blocks, std::string_view id, MaterialId material) {
  // Fixed before the pushes below shift relative indexes.
  blocks = lua_absindex(L, blocks);
  // The first filing creates the index; the duplicate pushed here goes to the registry, leaving
  // the table itself on top for the write below.
  if (lua::get_named(L, kBlockIdsKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua::set_named(L, kBlockIdsKey);
  }
  lua_pushlstring(L, id.data(), id.size());
  lua_rawseti(L, -2, material);
  lua_pop(L, 1);
  lua_pushlstring(L, id.data(), id.size());
  lua_pushinteger(L, material);
  lua_rawset(L, blocks);
}

}  // namespace varnok::script
