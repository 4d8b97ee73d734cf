#include "core/script/crossing.h"

#include "core/script/collate.h"
#include "core/script/exports.h"

namespace varnok::script {

namespace {

void push_text(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

// A value that has not crossed yet, at `idx`, pushed as the reader gets it.
void wrap_fresh(lua_State* L, int idx, std::string_view owner, std::string_view reader,
                const DisabledModsHandle& disabled) {
  switch (lua_type(L, idx)) {
    case LUA_TTABLE: readonly_proxy(L, idx, owner, reader, disabled); break;
    case LUA_TFUNCTION: exported_function(L, idx, owner, reader, disabled); break;
    default: lua_pushvalue(L, idx); break;
  }
}

}  // namespace

void wrap_export(lua_State* L, int idx, std::string_view owner, std::string_view reader,
                 const DisabledModsHandle& disabled) {
  idx = lua_absindex(L, idx);
  luaL_checkstack(L, LUA_MINSTACK, "not enough stack to hand a value to another mod");
  if (auto true_owner = unwrap_crossed(L, idx)) {
    // The raw value is on top. Back home it is the owner's own value again.
    if (*true_owner == reader) return;
    int raw = lua_gettop(L);
    wrap_fresh(L, raw, *true_owner, reader, disabled);
    lua_remove(L, raw);
    return;
  }
  wrap_fresh(L, idx, owner, reader, disabled);
}

void crossed_proxy(lua_State* L, int crossing, int raw, std::string_view owner) {
  crossing = lua_absindex(L, crossing);
  raw = lua_absindex(L, raw);
  if (lua::get_named(L, kCrossedKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 0);
    // Weak keys: a record lives as long as its proxy or wrapper is reachable.
    lua_createtable(L, 0, 1);
    lua_pushstring(L, engine_weak_keys_mode());
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua::set_named(L, kCrossedKey);
  }
  lua_pushvalue(L, crossing);
  lua_createtable(L, 0, 2);
  lua_pushvalue(L, raw);
  lua_setfield(L, -2, "raw");
  push_text(L, owner);
  lua_setfield(L, -2, "owner");
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

std::optional<std::string> unwrap_crossed(lua_State* L, int idx) {
  idx = lua_absindex(L, idx);
  if (lua::get_named(L, kCrossedKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    return std::nullopt;
  }
  lua_pushvalue(L, idx);
  if (lua_rawget(L, -2) == LUA_TNIL) {
    lua_pop(L, 2);
    return std::nullopt;
  }
  int record = lua_gettop(L);
  if (lua_type(L, record) != LUA_TTABLE) lua::raise(L, "a crossing record is malformed: it is not a table");
  if (lua_getfield(L, record, "owner") != LUA_TSTRING) {
    lua::raise(L, "a crossing record is malformed: its owner is not a string");
  }
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string owner(text, length);
  lua_getfield(L, record, "raw");
  // Leave only the raw value, where the crossing table stood.
  lua_replace(L, record - 1);
  lua_settop(L, record - 1);
  return owner;
}

}  // namespace varnok::script
