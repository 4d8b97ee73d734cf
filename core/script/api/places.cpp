/*
 * Converts values on the Lua stack into numbers, positions, domains and player ids. The two basic
 * converters return a Result and leave the decision to the caller, so optional settings can fall
 * back to a default, while the field readers raise with the context and key. Each field reader
 * pushes one value and pops it again before returning, so successful reads leave the stack
 * balanced.
 */
#include "core/script/api/places.h"

#include <cmath>

#include "core/script/api/args.h"

namespace varnok::script {

Result<int64_t, lua::ConversionError> to_whole(lua_State* L, int idx, int64_t min, int64_t max) {
  // Made absolute because the string branch pushes a value, after which a relative index would
  // point at something else.
  idx = lua_absindex(L, idx);
  auto out_of_range = [&](std::string_view shown) {
    return lua::ConversionError{"expected a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                                ", got " + std::string(shown)};
  };
  int type = lua_type(L, idx);
  if (type == LUA_TSTRING) {
    size_t len = 0;
    const char* text = lua_tolstring(L, idx, &len);
    // On success lua_stringtonumber pushes the number and returns the text's size including the
    // final zero. Comparing with len + 1 also refuses a string with a zero byte inside, where only
    // the front part was parsed.
    if (lua_stringtonumber(L, text) != len + 1) return lua::wrong_type(L, idx, "number");
    // Recurses once at most, since the pushed value is a number. The range and truncation rules
    // are thereby the same for '3.7' and 3.7.
    auto converted = to_whole(L, -1, min, max);
    lua_pop(L, 1);
    return converted;
  }
  if (type != LUA_TNUMBER) return lua::wrong_type(L, idx, "number");
  // Integers are compared as integers, because a double cannot hold every 64-bit value exactly.
  if (lua_isinteger(L, idx)) {
    lua_Integer i = lua_tointeger(L, idx);
    if (i < min || i > max) return out_of_range(lua::error_text(L, idx));
    return static_cast<int64_t>(i);
  }
  // With min 0, -0.5 is accepted and truncates to 0, while -1.0 is refused.
  double d = lua_tonumber(L, idx);
  // Strictly inside (min - 1, max + 1); NaN fails both tests.
  if (!(d > static_cast<double>(min) - 1.0 && d < static_cast<double>(max) + 1.0)) {
    return out_of_range(lua::error_text(L, idx));
  }
  double t = std::trunc(d);
  // The bounds of a 64-bit range are not exact as doubles; clamp what rounding lets through.
  if (t >= 9.2233720368547758e18) return max;
  if (t < -9.2233720368547758e18) return min;
  // The clamps above keep t within what int64_t can hold, without which this cast would be
  // undefined. The check that follows is exact, where the one on doubles may have used rounded
  // bounds.
  int64_t v = static_cast<int64_t>(t);
  if (v < min || v > max) return out_of_range(lua::error_text(L, idx));
  return v;
}

Result<double, lua::ConversionError> to_number(lua_State* L, int idx) {
  int type = lua_type(L, idx);
  if (type == LUA_TNUMBER) return static_cast<double>(lua_tonumber(L, idx));
  if (type == LUA_TSTRING) {
    // isnum separates a failed conversion from text that really is zero, since both return 0.
    int isnum = 0;
    lua_Number n = lua_tonumberx(L, idx, &isnum);
    if (isnum) return static_cast<double>(n);
  }
  return lua::wrong_type(L, idx, "number");
}

int32_t i32_field(lua_State* L, int table, const char* key, std::string_view context) {
  lua_getfield(L, table, key);
  auto value = to_whole(L, -1, INT32_MIN, INT32_MAX);
  // The raise does not return, so the value below is read only after a successful conversion.
  if (!value.ok()) raise_field_error(L, context, key, value.error());
  lua_pop(L, 1);
  return static_cast<int32_t>(*value);
}

namespace {

// A coordinate converts as Lua converts numbers: a numeric string is taken.
double coordinate_field(lua_State* L, int table, const char* key, std::string_view context) {
  lua_getfield(L, table, key);
  auto value = to_number(L, -1);
  if (!value.ok()) raise_field_error(L, context, key, value.error());
  lua_pop(L, 1);
  return *value;
}

}  // namespace

std::string domain_field(lua_State* L, int table, std::string_view context) {
  lua_getfield(L, table, "domain");
  std::string domain;
  switch (lua_type(L, -1)) {
    case LUA_TNIL: break;
    case LUA_TSTRING:
    // The text is copied into domain before the pop, after which Lua may collect the original. A
    // number such as 7 becomes "7".
    case LUA_TNUMBER: domain = lua::error_text(L, -1); break;
    default: raise_field_error(L, context, "domain", lua::wrong_type(L, -1, "string"));
  }
  lua_pop(L, 1);
  if (domain.empty()) domain = kDefaultDomain;
  return domain;
}

BlockPlace block_place_arg(lua_State* L, int arg, std::string_view context) {
  lua::check_table(L, arg);
  // Fixed once here, since the readers below push fields on top of the table.
  int table = lua_absindex(L, arg);
  BlockPlace place;
  place.pos.x = i32_field(L, table, "x", context);
  place.pos.y = i32_field(L, table, "y", context);
  place.pos.z = i32_field(L, table, "z", context);
  place.domain = domain_field(L, table, context);
  return place;
}

Point point_xyz(lua_State* L, int table, std::string_view context) {
  // x, y and z are read in that order, so with several bad coordinates the error names the first.
  table = lua_absindex(L, table);
  Point p;
  p[0] = coordinate_field(L, table, "x", context);
  p[1] = coordinate_field(L, table, "y", context);
  p[2] = coordinate_field(L, table, "z", context);
  return p;
}

PlayerUuid player_uuid_arg(lua_State* L, std::string_view caller, std::string_view text) {
  auto uuid = PlayerUuid::parse(text);
  if (!uuid.ok()) lua::raise(L, std::string(caller) + " takes a player UUID in hex, as a hook event reports one");
  return *uuid;
}

std::optional<PlayerUuid> player_field(lua_State* L, int table, std::string_view caller) {
  auto text = opt_string_field(L, table, "player", caller);
  // An absent player is a normal answer, but text that is present and does not parse raises. A
  // misspelt id is thus never taken for no player.
  if (!text) return std::nullopt;
  auto uuid = PlayerUuid::parse(*text);
  if (!uuid.ok()) {
    lua::raise(L, std::string(caller) + ": `player` is a player's UUID in hex, not `" + *text + "`");
  }
  return *uuid;
}

PlayerUuid player_uuid_arg(lua_State* L, int arg, std::string_view caller) {
  return player_uuid_arg(L, caller, lua::check_string(L, arg));
}

}  // namespace varnok::script
