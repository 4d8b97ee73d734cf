// Setting the fields of an event table the runners hand to mods: each sets
// one field of the table at the top of the stack and raises only when Lua
// cannot allocate.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::script {

inline void set_text(lua_State* L, const char* field, std::string_view text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_setfield(L, -2, field);
}

inline void set_integer(lua_State* L, const char* field, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, field);
}

inline void set_number(lua_State* L, const char* field, lua_Number value) {
  lua_pushnumber(L, value);
  lua_setfield(L, -2, field);
}

inline void set_bool(lua_State* L, const char* field, bool value) {
  lua_pushboolean(L, value);
  lua_setfield(L, -2, field);
}

// A new event table of `fields` keys filled by `fill` (which finds it at the
// top), or none when Lua could not build it: the event then reaches nobody.
inline std::optional<lua::Ref> event_table(lua_State* L, int fields, const std::function<void(lua_State*)>& fill) {
  lua::Ref event;
  auto made = lua::protect(L, [&](lua_State* L) {
    lua_createtable(L, 0, fields);
    fill(L);
    event = lua::Ref::pop(L);
  });
  if (!made.ok()) return std::nullopt;
  return event;
}

}  // namespace varnok::script
