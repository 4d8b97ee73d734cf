// table.insert, table.remove and table.sort for states that run mod code.
//
// The library's own read the length once (`__len` when there is one) and
// loop to it in C, where no count hook fires: a `__len` answering 1 << 40
// made one `table.insert(t, 1, v)` a loop of a trillion steps that neither
// the count nor the deadline could end. These do what the library's do, in
// the same order and with the same messages, but read the length once and
// charge the loop that length makes before it starts (sort: its comparisons,
// paid ahead on n log n and metered as they happen, so a comparator that
// makes the sort go quadratic pays for it).
#pragma once

#include "core/script/lua.h"

namespace varnok::script {

// Instructions charged per element a loop moves, and per sort comparison
// (with the reads and writes around it), measured against the time of one
// VM instruction.
inline constexpr uint64_t kMoveCost = 2;
inline constexpr uint64_t kCompareCost = 5;

int charged_table_insert(lua_State* L);
int charged_table_remove(lua_State* L);
int charged_table_sort(lua_State* L);

}  // namespace varnok::script
