// Cross-mod exports: during the registration window a mod publishes one table
// with `game.export`, and a mod that declares it as a dependency receives a
// read-only view of it with `game.exports`.
//
// What crosses is never the owner's own value (crossing.h): tables arrive as
// proxies that read through to the raw table and refuse every write, and
// functions as wrappers that wrap their arguments the other way round, so the
// owner cannot change the caller's tables either. An ordinary error raised
// inside a wrapper (a bad argument the caller passed, an error of a callback
// the caller handed over) goes back to the caller as a Lua error, wrapped as
// a result would be: the caller's pcall sees it, and uncaught it fails the
// caller's entry as any error of its own would. It disables nobody by itself.
// The budget and the memory limit belong to the entry into mod code that is
// running: a wrapper hands an overrun or a memory error on to its caller
// unchanged, so the entry ends. But the code that ran is the owner's: its
// thread CPU time is charged to the owner's ledger, and an overrun that the
// owner's own code spent most of the entry's count or time on is the
// owner's, which is disabled for it (or, for a stop by the deadline alone,
// charged a stop), while the caller's entry ends unblamed. Calls through
// exports nested past `kMostNestedExports` (a cycle of libraries and
// callbacks) end the entry too, the doing of the mod whose entry it is.
// A read through a proxy that reaches a function of the owner's (the
// `__index` of its table, or of a table its chain of `__index` tables leads
// to) runs it as a call through an export: under all of the above, with the
// key crossed to the owner as an argument would be. Raw reads, lengths and `pairs`
// run no code of the owner's.
//
// Every function here runs inside Lua and raises on a refused allocation.
#pragma once

#include <string>
#include <string_view>

#include "core/script/disabled_mods.h"
#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kExportsKey = "varnok.exports";
// Mod id → {dependency id = true}, filed before the mod's init.lua runs.
inline constexpr const char* kDepsKey = "varnok.deps";

// What `getmetatable` answers for a proxy.
inline constexpr std::string_view kProxyMetatableText = "exports are read-only";

// Pushes a new read-only proxy over the table at `table_idx`, already
// recorded as crossed (owner `owner`, handed to `reader`).
void readonly_proxy(lua_State* L, int table_idx, std::string_view owner, std::string_view reader,
                    const DisabledModsHandle& disabled);

// Pushes a new wrapper over the function at `fn_idx`, already recorded as
// crossed.
void exported_function(lua_State* L, int fn_idx, std::string_view owner, std::string_view reader,
                       const DisabledModsHandle& disabled);

// The key of a refused write in the message "the exports of `a` are read-only
// (writing String("x"))": String("x"), Integer(3), Number(1.5), Boolean(true),
// Nil; other kinds by their kind and address.
std::string key_debug_form(lua_State* L, int idx);

// Sets `export` and `exports` in the mod's `game` table at `game`.
void install_export_api(lua_State* L, const DisabledModsHandle& disabled, const std::string& mod_id, int game);

}  // namespace varnok::script
