// The readers of the forms in which `game` functions name places and players:
// block positions, points, domains and player UUIDs (hex_of_32_bytes, for
// the way back, is in core/script/ids.h). Each raises a Lua error
// carrying its message when it refuses. They run before any host slot is
// locked: reading a mod's table may run the mod's metamethods.
//
// `context` starts every field error: "get_block: field `x`: expected number,
// got table".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/identity/uuid.h"
#include "core/pos.h"
#include "core/script/api/args.h"
#include "core/script/lua.h"
#include "core/script/ports/records.h"

namespace varnok::script {

// A whole number within [min, max] as the runtime converts one: an integer
// in range as it is, a float strictly between min - 1 and max + 1 truncated
// toward zero, a numeric string as its number. Anything else, or a number out
// of range, is a conversion error.
Result<int64_t, lua::ConversionError> to_whole(lua_State* L, int idx, int64_t min, int64_t max);

// A number (a float, a widened integer or a numeric string).
Result<double, lua::ConversionError> to_number(lua_State* L, int idx);

// Field readers over the table at `table`; a missing field converts as nil.
// (`number_field` is args.h's.)
int32_t i32_field(lua_State* L, int table, const char* key, std::string_view context);

// The optional `domain` of a position or point table: absent, nil and ""
// are "overworld"; a number is taken in its text form.
std::string domain_field(lua_State* L, int table, std::string_view context);

struct BlockPlace {
  std::string domain;
  BlockPos pos;
};

// A block position table at argument `arg` ({x, y, z, domain?}), read in the
// order x, y, z, domain. A value that is not a table is the argument error.
BlockPlace block_place_arg(lua_State* L, int arg, std::string_view context);

// The x, y, z of a point table (the caller reads its domain).
Point point_xyz(lua_State* L, int table, std::string_view context);

// A player UUID argument: 64 hex digits of either case; any other text is
// "{caller} takes a player UUID in hex, as a hook event reports one".
PlayerUuid player_uuid_arg(lua_State* L, int arg, std::string_view caller);
// The optional `player` field of a table: none when absent; any text that is
// not a UUID is "{caller}: `player` is a player's UUID in hex, not `{text}`".
std::optional<PlayerUuid> player_field(lua_State* L, int table, std::string_view caller);
// The same for a text already read.
PlayerUuid player_uuid_arg(lua_State* L, std::string_view caller, std::string_view text);

}  // namespace varnok::script
