// How the generation API reads numbers from scripts: truncating argument
// conversions for coordinates and materials, seeds as 64-bit patterns, and
// strict integer fields of position tables. Every reader raises a Lua error on
// failure, so each is called before anything is written or locked.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::detgen {

// Argument conversions: a number, or a string that reads as one. A fraction is
// cut toward zero when the result fits the type (3.7 gives 3, -0.5 gives 0
// even unsigned); a missing argument, another type, NaN, or a value outside
// the type's range is an argument error.
uint16_t check_u16(lua_State* L, int arg);
uint32_t check_u32(lua_State* L, int arg);
int32_t check_i32(lua_State* L, int arg);
// 0 to 2^64 - 1: a float inside (-1, 2^64) is cut toward zero, a negative
// integer is refused.
uint64_t check_u64(lua_State* L, int arg);

// A number argument as the f32 nearest to it (overflowing to an infinity the
// way an f32 rounding does). Another type is an argument error.
float check_f32(lua_State* L, int arg);
// The f32 nearest a double, ties to even, beyond the range to an infinity.
float nearest_f32(double value);

// The optional `key` field of the table at `table` as a seed: 0 when nil,
// otherwise script::whole_number_arg with the label "a seed".
uint64_t seed_arg(lua_State* L, int table, const char* key);

// A required field of the table at `table` read as a signed 32-bit integer
// (an integer, or a float with a whole value, in range); otherwise an argument
// error naming the field, raised against argument `arg`.
int32_t check_i32_field(lua_State* L, int table, const char* key, int arg);

}  // namespace varnok::detgen
