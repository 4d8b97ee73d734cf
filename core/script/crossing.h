// Values that cross from one mod (the owner) to another (the reader).
//
// Mods share one Lua state but never each other's tables or functions: a
// table reaches another mod as a read-only proxy and a function as a wrapper
// that keeps the owner's failures away from the caller (both in exports.h).
// The weak-keyed registry table "varnok.crossed" remembers, for every proxy
// and wrapper, the raw value it stands for and whose it is, so that a proxy or
// wrapper that travels back to its owner becomes the owner's own value again,
// and one handed on to a third mod is made afresh in the true owner's name,
// never a proxy of a proxy.
//
// Nothing is cached: each crossing makes a new proxy or wrapper. Every
// function here runs inside Lua (a function Lua called, or `lua::protect`) and
// raises on a refused allocation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/script/disabled_mods.h"
#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kCrossedKey = "varnok.crossed";

// Pushes what the reader receives for the value at `idx`: a crossed value
// comes back raw to its owner and is made afresh for anyone else; a table
// becomes a read-only proxy, a function a wrapper; every other value (nil,
// booleans, numbers, strings, userdata handles, threads) crosses unchanged.
// `owner` is the mod the value belongs to unless the value is already crossed.
void wrap_export(lua_State* L, int idx, std::string_view owner, std::string_view reader,
                 const DisabledModsHandle& disabled);

// Records that the proxy or wrapper at `crossing` stands for the raw value at
// `raw`, owned by `owner`. Makes the crossing registry on first use (and
// replaces one that is not a table).
void crossed_proxy(lua_State* L, int crossing, int raw, std::string_view owner);

// When the value at `idx` is a recorded proxy or wrapper, pushes its raw value
// and answers its owner; otherwise pushes nothing and answers nullopt. Raises
// when the record is malformed.
std::optional<std::string> unwrap_crossed(lua_State* L, int idx);

}  // namespace varnok::script
