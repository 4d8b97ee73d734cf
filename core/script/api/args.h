// The readers that `game` functions share for their arguments and for the
// fields of their spec tables. Each raises a Lua error carrying its message
// when it refuses, so a `game` function lets it propagate and the mod's call
// fails with that text; none changes any state.
//
// Field readers take a `context`, the start of every message they raise: the
// function's name, or for a registration the function and the id as the mod
// wrote it ("register_block(\"stone\")"). A value of the wrong type is refused
// with the binding's conversion error behind it:
//   register_block("stone"): field `hardness`: expected number, got table
// Absent and nil are the same everywhere: the field is not given.
//
// Ids and materials have their readers in core/script/ids.h (qualified_id,
// namespaced_id, material_arg).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::script {

// An unsigned 64-bit argument (an entity id, a seed). An integer crosses as
// its 64 bits, so a negative one is its two's complement and an id Lua shows
// as negative stays exact. A float 0 <= x < 2^64 that survives the round trip
// through the integer bit for bit is taken ("{what} must be a whole number,
// not {x}" otherwise); anything else, negative floats, NaN and infinities
// included, is "{what} must be an integer, not {type}". `what` names the
// argument: "an entity id", "a seed".
uint64_t whole_number_arg(lua_State* L, int idx, std::string_view what);

// A material number argument, 0..65535; anything else is the standard
// bad-argument error.
uint16_t check_u16(lua_State* L, int arg);

// One axis ("x", "y" or "z") of the `position` table at `table`, a block
// coordinate in the universe: a number (or numeric string), finite and within
// 4e18 blocks, truncated toward zero. Refusals: "{context}: `position` needs
// `{axis}`, a number of blocks in the universe" and "{context}: `position.{axis}`
// must be a finite number within 4e18 blocks, got {value}".
int64_t position_axis(lua_State* L, int table, std::string_view axis, std::string_view context);

// The `position` of a spec table (a domain's): none when it is absent or nil,
// else x, y and z read in that order by `position_axis`. A `position` that is
// not a table is the standard field conversion error.
std::optional<std::array<int64_t, 3>> position_field(lua_State* L, int table, std::string_view context);

// ---------------------------------------------------------------------------
// Spec table fields

// Raises "{context}: field `{key}`: {conversion error}".
[[noreturn]] void raise_field_error(lua_State* L, std::string_view context, std::string_view key,
                                    const lua::ConversionError& error);

// The first string key of the table that is not among `accepted`, in the
// table's traversal order; keys that are not strings are passed over.
std::optional<std::string> first_unknown_field(lua_State* L, int table, std::span<const std::string_view> accepted);

// The names as an error text lists them: ["seat", "sneak_dismounts"].
std::string field_list(std::initializer_list<std::string_view> names);

// Whether the field holds anything but nil.
bool field_given(lua_State* L, int table, const char* key);

// A flag: the field's Lua truth, none when it is nil.
std::optional<bool> flag_field(lua_State* L, int table, const char* key);

// Optional fields of one type. Numbers are Lua numbers only; text is a string
// or a number in its Lua form; integers are Lua integers or whole floats.
std::optional<double> opt_number_field(lua_State* L, int table, const char* key, std::string_view context);
std::optional<std::string> opt_string_field(lua_State* L, int table, const char* key, std::string_view context);
std::optional<int64_t> opt_i64_field(lua_State* L, int table, const char* key, std::string_view context);
std::optional<uint32_t> opt_u32_field(lua_State* L, int table, const char* key, std::string_view context);

// The opening checks of a register function that accepts only its own fields:
// the registration window, then the required `id` ("{function}: missing
// required field `id`"), then the first string key not in `fields`
// ("{function}(\"{id as written}\"): unknown field `{key}`"), then the id's
// namespace. Answers the qualified id.
std::string spec_id(lua_State* L, std::string_view mod_id, int spec, std::string_view function,
                    std::span<const std::string_view> fields);

// Pushes the field when it is a table and answers its absolute index; pushes
// nothing and answers 0 when it is nil.
int push_opt_table_field(lua_State* L, int table, const char* key, std::string_view context);

// Required fields: nil is refused like any other wrong type, with the
// conversion error ("expected string, got nil").
std::string string_field(lua_State* L, int table, const char* key, std::string_view context);
double number_field(lua_State* L, int table, const char* key, std::string_view context);
// Pushes the table and answers its absolute index.
int push_table_field(lua_State* L, int table, const char* key, std::string_view context);

}  // namespace varnok::script
