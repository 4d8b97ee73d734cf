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

}  // namespace varnok::lua
