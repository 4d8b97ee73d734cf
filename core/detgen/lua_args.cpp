#include "core/detgen/lua_args.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "core/script/api/args.h"
#include "core/text.h"

namespace varnok::detgen {

namespace {

// The argument as a Lua number: an integer, a float, or a string that reads as
// either. False when it is none of these.
bool read_number(lua_State* L, int arg, bool& is_integer, lua_Integer& integer, double& number) {
  int type = lua_type(L, arg);
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, arg, &length);
    // lua_stringtonumber pushes the number it reads; it stops at an embedded
    // zero byte, and such a string is no number.
    const size_t read = lua_stringtonumber(L, text);
    if (read == 0) return false;
    if (read != length + 1) {
      lua_pop(L, 1);
      return false;
    }
    is_integer = lua_isinteger(L, -1);
    integer = lua_tointeger(L, -1);
    number = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return true;
  }
  if (type != LUA_TNUMBER) return false;
  is_integer = lua_isinteger(L, arg);
  integer = lua_tointeger(L, arg);
  number = lua_tonumber(L, arg);
  return true;
}

std::string value_text(lua_State* L, int arg) {
  if (lua_type(L, arg) == LUA_TSTRING) return "string \"" + std::string(lua_tostring(L, arg)) + "\"";
  return std::string(lua::type_name(L, arg)) + " " + lua::error_text(L, arg);
}

[[noreturn]] void refuse(lua_State* L, int arg, std::string_view wanted) {
  const int type = lua_type(L, arg);
  if (type == LUA_TNUMBER || type == LUA_TSTRING) {
    // A number out of range, or a string that is not a number.
    lua::raise_argument_error(L, arg, lua::ConversionError{value_text(L, arg) + " is not " + std::string(wanted)});
  }
  lua::raise_argument_error(L, arg, lua::wrong_type(L, arg, wanted));
}

// An integer argument in [lo, hi], floats cut toward zero first.
int64_t check_truncated(lua_State* L, int arg, int64_t lo, int64_t hi, std::string_view wanted) {
  bool is_integer = false;
  lua_Integer integer = 0;
  double number = 0;
  if (!read_number(L, arg, is_integer, integer, number)) refuse(L, arg, wanted);
  if (is_integer) {
    if (integer < lo || integer > hi) refuse(L, arg, wanted);
    return integer;
  }
  const double cut = std::trunc(number);  // NaN stays NaN and fails both tests
  if (!(cut >= static_cast<double>(lo) && cut <= static_cast<double>(hi))) refuse(L, arg, wanted);
  return static_cast<int64_t>(cut);
}

}  // namespace

uint16_t check_u16(lua_State* L, int arg) {
  return static_cast<uint16_t>(check_truncated(L, arg, 0, UINT16_MAX, "an unsigned 16-bit integer"));
}

uint32_t check_u32(lua_State* L, int arg) {
  return static_cast<uint32_t>(check_truncated(L, arg, 0, UINT32_MAX, "an unsigned 32-bit integer"));
}

int32_t check_i32(lua_State* L, int arg) {
  return static_cast<int32_t>(check_truncated(L, arg, INT32_MIN, INT32_MAX, "a signed 32-bit integer"));
}

uint64_t check_u64(lua_State* L, int arg) {
  constexpr std::string_view wanted = "an unsigned 64-bit integer";
  bool is_integer = false;
  lua_Integer integer = 0;
  double number = 0;
  if (!read_number(L, arg, is_integer, integer, number)) refuse(L, arg, wanted);
  if (is_integer) {
    if (integer < 0) refuse(L, arg, wanted);
    return static_cast<uint64_t>(integer);
  }
  constexpr double kTwo64 = 18446744073709551616.0;
  if (!(number > -1.0 && number < kTwo64)) refuse(L, arg, wanted);
  return static_cast<uint64_t>(std::trunc(number));
}

float nearest_f32(double value) {
  // Beyond FLT_MAX the cast itself is undefined; an f32 rounding gives an
  // infinity from the halfway point to 2^128 on (ties go to the even 2^128).
  constexpr double kHalfway = 0x1.ffffffp127;
  if (value >= kHalfway) return std::numeric_limits<float>::infinity();
  if (value <= -kHalfway) return -std::numeric_limits<float>::infinity();
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

float check_f32(lua_State* L, int arg) {
  if (lua_type(L, arg) != LUA_TNUMBER) lua::raise_argument_error(L, arg, lua::wrong_type(L, arg, "number"));
  return nearest_f32(lua_tonumber(L, arg));
}

uint64_t seed_arg(lua_State* L, int table, const char* key) {
  table = lua_absindex(L, table);
  lua_getfield(L, table, key);
  uint64_t seed = 0;
  if (!lua_isnil(L, -1)) seed = script::whole_number_arg(L, -1, "a seed");
  lua_pop(L, 1);
  return seed;
}

int32_t check_i32_field(lua_State* L, int table, const char* key, int arg) {
  constexpr std::string_view wanted = "a signed 32-bit integer";
  table = lua_absindex(L, table);
  lua_getfield(L, table, key);
  const auto value = lua::to_i64(L, -1);
  if (!value.ok() || *value < INT32_MIN || *value > INT32_MAX) {
    const std::string problem = lua_type(L, -1) == LUA_TNUMBER
                                    ? value_text(L, -1) + " is not " + std::string(wanted)
                                    : lua::wrong_type(L, -1, wanted).message;
    lua::raise_argument_error(L, arg, lua::ConversionError{"field `" + std::string(key) + "`: " + problem});
  }
  lua_pop(L, 1);
  return static_cast<int32_t>(*value);
}

}  // namespace varnok::detgen
