// Readers shared by the sky, particle and weather functions of `game`: numbers
// that may be given by name or by list position, colour channels, the player
// and domain fields, three-number vectors and content hashes. Each raises a
// Lua error carrying its message when it refuses.
//
// `context` starts a conversion error's text, as in core/script/api/args.h:
//   set_clouds: field `cover`: expected number, got table
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/identity/uuid.h"
#include "core/script/lua.h"

#include "core/script/api/places.h"

namespace varnok::script {

// A number or a string Lua reads as one; none for nil. Anything else raises
// the conversion error.
std::optional<double> opt_numeric_field(lua_State* L, int table, const char* key, std::string_view context);
// The same for list position `index`, read through the table's metamethods.
std::optional<double> opt_numeric_index(lua_State* L, int table, lua_Integer index, std::string_view context);

// A channel given by name (`r`) or list position (1): both are read, the named
// value wins, `fallback` when neither is given.
double colour_channel(lua_State* L, int table, const char* name, lua_Integer index, double fallback,
                      std::string_view context);
// The blue channel of a flash: `b` or position 3, 1 when neither is given.
double blue_channel(lua_State* L, int table, std::string_view context);




// The table field `field` as x, y, z (each defaulting to `fallback`'s); none
// given is `fallback`. Not a table: "{function}: `{field}` is a table { x, y, z }".
std::array<float, 3> vector_field(lua_State* L, int table, std::string_view function, const char* field,
                                  const std::array<float, 3>& fallback);

// The value at `idx` as a content hash: 64 hex characters (either case) or 32
// raw bytes; otherwise "`{key}` must be a content hash: 64 hex characters, as
// game.content_hash answers".
std::array<uint8_t, 32> content_hash_value(lua_State* L, int idx, std::string_view key);

}  // namespace varnok::script
