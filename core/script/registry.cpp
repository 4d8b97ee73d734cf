/*
 * Builds the registry keys mod handlers are filed under, and turns the frozen flag into an answer
 * or a Lua error.
 */
#include "core/script/registry.h"

namespace varnok::script {

std::string handler_key(std::string_view hook, std::string_view mod_id) {
  return "varnok." + std::string(hook) + "." + std::string(mod_id);
}

std::string scoped_handler_key(std::string_view hook, std::string_view mod_id) {
  return "varnok." + std::string(hook) + ".scoped." + std::string(mod_id);
}

std::string use_materials_key(std::string_view mod_id) { return "varnok.use_materials." + std::string(mod_id); }

// The type test matters: lua_toboolean alone would take a number or string, even 0, for true. The
// pop leaves the stack balanced.
bool registration_closed(lua_State* L) {
  lua::get_named(L, kFrozenKey);
  bool closed = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
  lua_pop(L, 1);
  return closed;
}

void check_registration_open(lua_State* L, std::string_view mod_id) {
  if (registration_closed(L)) lua::raise(L, "mod `" + std::string(mod_id) + "`: registration is closed");
}

}  // namespace varnok::script
