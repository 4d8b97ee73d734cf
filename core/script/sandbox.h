// The sandbox each mod runs in: an environment table of its own, built from a
// copy of the state's globals without the ones that reach outside the VM, with
// its own copies of the library tables, error catchers that cannot swallow a
// budget overrun or a memory error, and `load` and `require` bound to the mod.
#pragma once

#include <filesystem>
#include <string>

#include "core/script/lua.h"

namespace varnok::script {

// Once per state that runs mod code, after its libraries are open: makes the
// error catchers (pcall, xpcall, coroutine.resume over the originals, and
// coroutine.wrap and close that leave what the budget stopped unclosed),
// refuses finalizers in setmetatable, lets collectgarbage only collect and
// report, charges the library functions' work to the budget
// (library_costs.h) and protects the string metatable, shared by every
// string, from scripts. The state's own globals and library tables get all of
// it, so a state whose scripts see those directly is covered as well.
void prepare_sandbox(lua_State* L);

// Whether the table at `idx` holds a __gc field. Lua gives an object a
// finalizer when the metatable set on it holds one, and runs finalizers with
// hooks off, outside any budget: neither mods nor the engine on their behalf
// may set such a metatable.
bool holds_finalizer(lua_State* L, int idx);

// Sets the catchers made by `prepare_sandbox` into the environment at `env`:
// `pcall`, `xpcall` and, in its `coroutine` table, `resume`. Once the armed
// budget is spent, or memory ran out, they hand the failure on instead of
// answering false, so that no script can catch an overrun and keep running.
void set_catchers(lua_State* L, int env);

// Pushes a new environment for a mod: every global except "os", "io", "ffi",
// "dofile", "package" and "loadfile"; copies of string, table, math, utf8 and
// coroutine; the catchers; `_G` the environment itself; `load` and `require`
// bound to it; `loadstring` nil. The caller adds `game`.
void push_environment(lua_State* L, const std::string& mod_id, const std::filesystem::path& dir);

// Pushes `game.log` bound to the mod id: an info event with the text as its
// message and the field mod_id.
void push_log_function(lua_State* L, const std::string& mod_id);
// `print` for a mod: its arguments as Lua's print shows them, tab-separated,
// in one log record.
void push_print_function(lua_State* L, const std::string& mod_id);

}  // namespace varnok::script
