/*
 * Reads optional numbers, colour channels, vectors and content hashes out of Lua values for the
 * functions of the game table. The number readers fetch a field and leave conversion and cleanup
 * to one shared helper, on which the channel and vector readers are built.
 */
#include "core/script/api/sky_args.h"

#include "core/script/api/args.h"

namespace varnok::script {

namespace {

// Takes the value off the stack on both returning paths, so a caller that has just fetched a field
// ends with the stack as it was.
std::optional<double> numeric_on_top(lua_State* L, std::string_view context, std::string_view key) {
  std::optional<double> out;
  if (!lua_isnil(L, -1)) {
    int is_number = 0;
    // The flag is needed because lua_tonumberx answers 0 on failure, which is also a valid number.
    const lua_Number value = lua_tonumberx(L, -1, &is_number);
    if (!is_number) raise_field_error(L, context, key, lua::wrong_type(L, -1, "number"));
    out = value;
  }
  lua_pop(L, 1);
  return out;
}

}  // namespace

std::optional<double> opt_numeric_field(lua_State* L, int table, const char* key, std::string_view context) {
  lua_getfield(L, table, key);
  return numeric_on_top(L, context, key);
}

std::optional<double> opt_numeric_index(lua_State* L, int table, lua_Integer index, std::string_view context) {
  lua_geti(L, table, index);
  return numeric_on_top(L, context, std::string("[").append(std::to_string(index)) + "]");
}

double colour_channel(lua_State* L, int table, const char* name, lua_Integer index, double fallback,
                      std::string_view context) {
  const std::optional<double> named = opt_numeric_field(L, table, name, context);
  // Read even when the named value exists, so a bad list entry is still refused: { r = 0.5, "x" }
  // raises for [1].
  const std::optional<double> listed = opt_numeric_index(L, table, index, context);
  return named ? *named : listed ? *listed : fallback;
}

double blue_channel(lua_State* L, int table, std::string_view context) {
  return colour_channel(L, table, "b", 3, 1.0, context);
}

std::array<float, 3> vector_field(lua_State* L, int table, std::string_view function, const char* field,
                                  const std::array<float, 3>& fallback) {
  const int type = lua_getfield(L, table, field);
  if (type == LUA_TNIL) {
    lua_pop(L, 1);
    return fallback;
  }
  if (type != LUA_TTABLE) {
    lua::raise(L, std::string(function) + ": `" + field + "` is a table { x, y, z }");
  }
  const int vector = lua_gettop(L);
  std::array<float, 3> out = fallback;
  const char* axes[] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    // Only the names are read, not list positions: { y = 2 } over a fallback of 1, 1, 1 gives 1,
    // 2, 1.
    if (auto value = opt_numeric_field(L, vector, axes[i], function)) out[i] = static_cast<float>(*value);
  }
  lua_pop(L, 1);
  return out;
}

std::array<uint8_t, 32> content_hash_value(lua_State* L, int idx, std::string_view key) {
  std::array<uint8_t, 32> out{};
  // Testing the type first keeps numbers out, which lua_tolstring would accept and turn into
  // strings in place.
  if (lua_type(L, idx) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, idx, &length);
    // The length decides the form: exactly 32 bytes are copied as they are, and other lengths go
    // to the hex parser.
    if (length == 32) {
      for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(text[i]);
      return out;
    }
    // A content hash is spelt like a player UUID: 64 hex digits, either case.
    if (auto parsed = PlayerUuid::parse(std::string_view(text, length)); parsed.ok()) return parsed->bytes();
  }
  lua::raise(L, "`" + std::string(key) + "` must be a content hash: 64 hex characters, as game.content_hash answers");
}

}  // namespace varnok::script
