/*
 * Turns Lua arguments and table fields into C++ values for the script API, raising a Lua error
 * that names the context when a value doesn't fit. The optional readers share opt_field and treat
 * nil as absent; the required ones call them and raise on absence. Readers leave the Lua stack as
 * they found it, except the two that push a table field, whose caller pops it.
 */
#include "core/script/api/args.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/script/ids.h"
#include "core/script/library_costs.h"
#include "core/script/registry.h"
#include "core/text.h"

namespace varnok::script {

// Integers keep their bits, so -1 comes back as 2^64 - 1. A float must be whole: 3.0 gives 3 and
// 3.5 is refused.
uint64_t whole_number_arg(lua_State* L, int idx, std::string_view what) {
  if (lua_type(L, idx) == LUA_TNUMBER) {
    if (lua_isinteger(L, idx)) return static_cast<uint64_t>(lua_tointeger(L, idx));
    double x = lua_tonumber(L, idx);
    // 2^64 is the first float past the unsigned range; NaN fails both tests.
    if (x >= 0.0 && x < 18446744073709551616.0) {
      auto n = static_cast<uint64_t>(x);
      // Comparing bits rather than values also refuses -0.0, which passes the range test and
      // equals 0.0 but has a different sign bit.
      if (std::bit_cast<uint64_t>(static_cast<double>(n)) == std::bit_cast<uint64_t>(x)) return n;
      lua::raise(L, std::string(what) + " must be a whole number, not " + format_f64(x));
    }
  }
  // Numeric strings, negative floats, NaN and floats of 2^64 or more all end here.
  lua::raise(L, std::string(what) + " must be an integer, not " + std::string(lua::type_name(L, idx)));
}

uint16_t check_u16(lua_State* L, int arg) {
  constexpr std::string_view wanted = "an unsigned 16-bit integer";
  // The type test comes first, so a numeric string such as "7" is refused and not converted.
  if (lua_type(L, arg) != LUA_TNUMBER) lua::raise_argument_error(L, arg, lua::wrong_type(L, arg, wanted));
  auto value = lua::to_i64(L, arg);
  if (!value.ok()) lua::raise_argument_error(L, arg, value.error());
  // Tested in 64 bits before narrowing; otherwise 65536 would wrap to 0.
  if (*value < 0 || *value > 65535) {
    lua::raise_argument_error(L, arg,
                              lua::ConversionError{std::string(lua::type_name(L, arg)) + " " + lua::error_text(L, arg) +
                                                   " is not " + std::string(wanted)});
  }
  return static_cast<uint16_t>(*value);
}

int64_t position_axis(lua_State* L, int table, std::string_view axis, std::string_view context) {
  // The view is copied into a string because lua_getfield needs a terminating zero.
  lua_getfield(L, table, std::string(axis).c_str());
  int is_number = 0;
  // lua_tonumberx returns 0 on failure, so is_number is what tells a missing axis from a real 0.
  // It also accepts numeric strings.
  double value = lua_tonumberx(L, -1, &is_number);
  lua_pop(L, 1);
  if (!is_number) {
    lua::raise(
        L, std::string(context) + ": `position` needs `" + std::string(axis) + "`, a number of blocks in the universe");
  }
  // NaN needs the isfinite test, as it compares false with 4e18. The limit is below 2^63, about
  // 9.2e18, which keeps the cast defined.
  if (!std::isfinite(value) || std::fabs(value) > 4e18) {
    lua::raise(L, std::string(context) + ": `position." + std::string(axis) +
                      "` must be a finite number within 4e18 blocks, got " + format_f64(value));
  }
  return static_cast<int64_t>(value);  // within ±4e18, so in range; truncates toward zero
}

// No position at all gives nullopt, but a position table that lacks an axis raises an error.
std::optional<std::array<int64_t, 3>> position_field(lua_State* L, int table, std::string_view context) {
  table = lua_absindex(L, table);
  int position = push_opt_table_field(L, table, "position", context);
  // Zero means that nothing was pushed, so this path has nothing to pop.
  if (position == 0) return std::nullopt;
  std::array<int64_t, 3> out{};
  out[0] = position_axis(L, position, "x", context);
  out[1] = position_axis(L, position, "y", context);
  out[2] = position_axis(L, position, "z", context);
  lua_pop(L, 1);
  return out;
}

void raise_field_error(lua_State* L, std::string_view context, std::string_view key,
                       const lua::ConversionError& error) {
  lua::raise(L, std::string(context) + ": field `" + std::string(key) + "`: " + error.message);
}

// Keys that aren't strings are skipped. When several fields are unknown, the one returned depends
// on Lua's traversal order, which is unspecified.
std::optional<std::string> first_unknown_field(lua_State* L, int table, std::span<const std::string_view> accepted) {
  table = lua_absindex(L, table);
  // Charged before the loop, whose length is decided by the table passed in.
  charge_table_walk(L, table);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    // lua_tolstring would turn a number key into a string in place and confuse lua_next, so the
    // type is tested first.
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -2, &length);
      std::string_view key(text, length);
      if (std::find(accepted.begin(), accepted.end(), key) == accepted.end()) {
        // Copied before the pop, because `key` points into memory that Lua owns.
        std::string unknown(key);
        lua_pop(L, 2);
        return unknown;
      }
    }
    // Drops the value and keeps the key, from which lua_next continues.
    lua_pop(L, 1);
  }
  return std::nullopt;
}

// The id is read before the other fields are checked, so that the unknown-field error can quote
// it. Its namespace is checked last.
std::string spec_id(lua_State* L, std::string_view mod_id, int spec, std::string_view function,
                    std::span<const std::string_view> fields) {
  spec = lua_absindex(L, spec);
  check_registration_open(L, mod_id);
  lua_getfield(L, spec, "id");
  auto raw = lua::to_string(L, -1);
  lua_pop(L, 1);
  // An id of the wrong type gets this message too, not just an absent one.
  if (!raw.ok()) lua::raise(L, std::string(function) + ": missing required field `id`");
  if (auto unknown = first_unknown_field(L, spec, fields)) {
    lua::raise(L, std::string(function) + "(\"" + *raw + "\"): unknown field `" + *unknown + "`");
  }
  return check_namespaced_id(L, mod_id, *raw);
}

std::string field_list(std::initializer_list<std::string_view> names) {
  std::string out = "[";
  for (std::string_view name : names) {
    // Size 1 is the opening bracket alone, so the first name gets no comma. Two names give ["a",
    // "b"], none gives [].
    if (out.size() > 1) out += ", ";
    out.append("\"").append(name).append("\"");
  }
  return out + "]";
}

// An explicit false counts as given; only nil doesn't.
bool field_given(lua_State* L, int table, const char* key) {
  bool given = lua_getfield(L, table, key) != LUA_TNIL;
  lua_pop(L, 1);
  return given;
}

std::optional<bool> flag_field(lua_State* L, int table, const char* key) {
  std::optional<bool> flag;
  // Lua truthiness applies: 0 and "" read as true. An explicit false stays distinct from an absent
  // field, which gives nullopt.
  if (lua_getfield(L, table, key) != LUA_TNIL) flag = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return flag;
}

namespace {

// Reads the field with `convert` when it is not nil; a conversion failure is
// raised as a field error.
template <typename Convert>
auto opt_field(lua_State* L, int table, const char* key, std::string_view context, Convert convert) {
  using Value = std::decay_t<decltype(convert(L, -1).value())>;
  std::optional<Value> out;
  if (lua_getfield(L, table, key) != LUA_TNIL) {
    auto value = convert(L, -1);
    if (!value.ok()) raise_field_error(L, context, key, value.error());
    // The value is taken out before the pop below, while the field is still on the stack.
    out = std::move(value).value();
  }
  lua_pop(L, 1);
  return out;
}

// Stricter than position_axis: a numeric string is an error here.
Result<double, lua::ConversionError> to_number(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TNUMBER) return lua::wrong_type(L, idx, "number");
  return static_cast<double>(lua_tonumber(L, idx));
}

}  // namespace

std::optional<double> opt_number_field(lua_State* L, int table, const char* key, std::string_view context) {
  return opt_field(L, table, key, context, to_number);
}

std::optional<std::string> opt_string_field(lua_State* L, int table, const char* key, std::string_view context) {
  return opt_field(L, table, key, context, lua::to_string);
}

std::optional<int64_t> opt_i64_field(lua_State* L, int table, const char* key, std::string_view context) {
  return opt_field(L, table, key, context, lua::to_i64);
}

std::optional<uint32_t> opt_u32_field(lua_State* L, int table, const char* key, std::string_view context) {
  return opt_field(L, table, key, context, lua::to_u32);
}

// Returns the pushed table's absolute index, which stays valid under later pushes. 0 is never a
// valid stack index, so it can stand for an absent field.
int push_opt_table_field(lua_State* L, int table, const char* key, std::string_view context) {
  int type = lua_getfield(L, table, key);
  if (type == LUA_TNIL) {
    lua_pop(L, 1);
    return 0;
  }
  if (type != LUA_TTABLE) raise_field_error(L, context, key, lua::wrong_type(L, -1, "table"));
  return lua_gettop(L);
}

namespace {

[[noreturn]] void raise_missing(lua_State* L, std::string_view context, const char* key, std::string_view wanted) {
  // wrong_type describes a value on the stack, so a nil is pushed to stand for the missing field.
  lua_pushnil(L);
  raise_field_error(L, context, key, lua::wrong_type(L, -1, wanted));
}

}  // namespace

std::string string_field(lua_State* L, int table, const char* key, std::string_view context) {
  auto text = opt_string_field(L, table, key, context);
  if (!text) raise_missing(L, context, key, "string");
  return std::move(*text);
}

double number_field(lua_State* L, int table, const char* key, std::string_view context) {
  auto number = opt_number_field(L, table, key, context);
  // Tests presence, not the number, so a field of 0 is accepted.
  if (!number) raise_missing(L, context, key, "number");
  return *number;
}

int push_table_field(lua_State* L, int table, const char* key, std::string_view context) {
  int pushed = push_opt_table_field(L, table, key, context);
  if (pushed == 0) raise_missing(L, context, key, "table");
  return pushed;
}

}  // namespace varnok::script
