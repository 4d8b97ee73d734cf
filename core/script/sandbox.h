// The sandbox each mod runs in: an environment table of its own, built from a
// copy of the state's globals without the ones that reach outside the VM, with
// its own copies of the library tables, error catchers that cannot swallow a
// budget overrun or a memory error, and `load` and `require` bound to the mod.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/script/log_seconds.h"
#include "core/script/lua.h"

namespace varnok::script {

// Once per state that runs mod code, after its libraries are open: makes the
// error catchers (pcall, xpcall, coroutine.resume over the originals, and
// coroutine.wrap and close that leave what the budget stopped unclosed),
// refuses finalizers and weak keys in setmetatable, lets collectgarbage only collect and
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

// Whether the table at `idx` holds a __mode field that makes keys weak. The
// collector ends every cycle by walking weak-keyed tables again and again
// until no entry's key is newly found alive: entries that chain through one
// another in random order make that quadratic, one pass per link, in a single
// step nothing can interrupt, at the end of any cycle, whoever's allocation
// ran it. Weak values cost one walk, and are allowed.
bool holds_weak_keys(lua_State* L, int idx);

// Sets the catchers made by `prepare_sandbox` into the environment at `env`:
// `pcall`, `xpcall` and, in its `coroutine` table, `resume`. Once the armed
// budget is spent, or memory ran out, they hand the failure on instead of
// answering false, so that no script can catch an overrun and keep running.
void set_catchers(lua_State* L, int env);

// What one mod may write to the server's log with `game.log` and `print` in
// one window (a tick of the simulation's VM, a chunk of a generation worker's,
// a mod's load): a few dozen lines, each cut to a kibibyte. The first line
// past the bound is replaced by one saying so; the rest of the window's lines
// are dropped. Over time the mod's lines, those notes included, are bounded
// per second as well (log_seconds.h), with one line when that bound cuts.
inline constexpr uint32_t kModLogLinesPerWindow = 32;
inline constexpr size_t kModLogBytesPerWindow = 16384;
inline constexpr size_t kModLogLineBytes = 1024;

// The current window of a VM; a new one begins when its number changes.
// Every line a window lets through is also counted in `seconds`, the bound
// over time, which VMs may share.
struct LogWindow {
  uint64_t number = 0;
  std::shared_ptr<ModLogSeconds> seconds = std::make_shared<ModLogSeconds>();
};

// One mod's count in the window it last wrote in, shared by its `game.log`
// and `print`.
struct ModLog {
  explicit ModLog(std::shared_ptr<const LogWindow> w) : window(std::move(w)) {}
  std::shared_ptr<const LogWindow> window;
  uint64_t counted = 0;  // the window the counts are of
  uint32_t lines = 0;
  size_t bytes = 0;
  bool cut = false;
};

// Charges `text` to the armed budget and writes it as a log line of the mod,
// within the mod's bound.
void write_mod_log(lua_State* L, ModLog& log, const std::string& mod_id, std::string_view text);

// Pushes a new environment for a mod: every global except "os", "io", "ffi",
// "dofile", "package" and "loadfile"; copies of string, table, math, utf8 and
// coroutine; the catchers; `_G` the environment itself; `load` and `require`
// bound to it; `loadstring` nil. The caller adds `game`.
// `print` writes into `log`.
void push_environment(lua_State* L, const std::string& mod_id, const std::filesystem::path& dir,
                      std::shared_ptr<ModLog> log);

// Pushes `game.log` bound to the mod id: an info event with the text as its
// message and the field mod_id, within the mod's bound.
void push_log_function(lua_State* L, const std::string& mod_id, std::shared_ptr<ModLog> log);
// `print` for a mod: its arguments as Lua's print shows them, tab-separated,
// in one log record, within the mod's bound.
void push_print_function(lua_State* L, const std::string& mod_id, std::shared_ptr<ModLog> log);

}  // namespace varnok::script
