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

// Instructions a host function's walk over a mod's table is charged per
// slot: lua_next, then reading and checking a key and its value into the
// engine's own types, takes some ten times an instruction's time.
inline constexpr uint64_t kWalkedSlotCost = 16;

// Charges, before it starts, a walk over the table at `idx`: lua_next crosses
// every slot once, filled or not, so that is the bound, `per_slot`
// instructions each. Anything but a table is charged nothing. Where a table's
// slots cannot be read (table_head_known), its entries are counted under a
// meter instead.
void charge_table_walk(lua_State* L, int idx, uint64_t per_slot = kWalkedSlotCost);

// Charges a loop over the first `count` items of a list, `per_item` each.
void charge_list_walk(lua_State* L, uint64_t count, uint64_t per_item = kWalkedSlotCost);

// A read of a key the table at `idx` lacks goes on to its `__index` table, and
// that one's, up to Lua's own limit of 2000 tables: in C, where no count hook
// fires. (`event` "__newindex": the same for a write.) A library loop over n
// elements of such a table may do n times that chain, so it is charged this
// much per element on top of its own cost: the tables the chain passes through,
// `kChainHopCost` each (a metatable looked up and a field read, some seven
// instructions' time). A chain that reaches a function ends there: the
// function runs as Lua, where the hook counts it.
inline constexpr uint64_t kChainHopCost = 8;
uint64_t lookup_chain_cost(lua_State* L, int idx, const char* event);

// Whether the slots of a table can be read from its head in this build of
// Lua (library_costs.cpp); when not, `next` is left uncharged.
bool table_head_known(lua_State* L);

}  // namespace varnok::script
