// The library functions of a state that runs mod code, bound to the
// instruction budget. The count hook sees only VM instructions: one call of
// string.rep, string.format, table.concat or a pattern function counts as one,
// whatever it copies or scans. So each of these charges its work, in
// proportion to its input, before doing it, and is refused (with the budget
// error) when it cannot fit what is left of the budget.
#pragma once

#include "core/script/lua.h"

namespace varnok::script {

// Replaces, in the state's globals and its own string, table and utf8 tables
// (those it has open), the functions whose work depends on their input: next
// and pairs (by the slots a traversal scans), select and tonumber; the
// pattern functions, rep, char, format, sub, byte, upper, lower, reverse,
// pack, unpack and packsize; table.concat, insert, remove, move, sort, pack
// and unpack (on the length `__len` answers, read once: table_calls.h);
// utf8.len, offset, codepoint, char and the step of utf8.codes. Strings' methods reach the same
// string table, so `s:rep(n)` is charged too.
void charge_library_work(lua_State* L);

// Whether the slots of a table can be read from its head in this build of
// Lua (library_costs.cpp); when not, `next` is left uncharged.
bool table_head_known(lua_State* L);

}  // namespace varnok::script
