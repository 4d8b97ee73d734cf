// A process-wide watch on the strings and vectors Lua states make. A
// concatenation is one VM instruction whatever it copies, and so is the
// assignment that makes a table rehash every node it holds; the allocator is
// the one place that sees their size, so it reports every new string, and
// every vector made or grown, of at least `kWatchedStringBytes` to the
// watcher (the instruction budget, core/script/budget.cpp), before it is
// filled. The watcher runs inside Lua's allocator: it may not raise.
#pragma once

#include <cstddef>

#include "core/script/lua.h"

namespace varnok::lua {

inline constexpr size_t kWatchedStringBytes = 1024;

// `string` tells a new string from a vector.
using NewStringWatcher = void (*)(State& state, size_t bytes, bool string);

// Sets the watcher of every state; null stops the watch.
void watch_new_strings(NewStringWatcher watcher);

// The engine raising an error: a refusal crosses the engine's own frames as
// well as Lua's, and an argument error looks up the function's name first,
// which costs several times what a plain Lua error does. The watcher is told
// when an engine function starts raising (`raising` true: `raise`, an
// argument error, a C++ exception turned into a Lua error) so that whoever
// catches the error can be charged what raising and unwinding it took, and
// when the engine's own `pcall` or `protect` caught one (`raising` false),
// so that no later catch is charged for it.
using RaiseWatcher = void (*)(lua_State* L, bool raising);
void watch_raises(RaiseWatcher watcher);

}  // namespace varnok::lua
