#include "core/script/api/content_registry.h"

#include <string>

namespace varnok::script {

int push_registry_table(lua_State* L, const char* key) {
  if (lua::get_named(L, key) != LUA_TTABLE) lua::raise(L, std::string("the registry table `") + key + "` is missing");
  return lua_gettop(L);
}

}  // namespace varnok::script
