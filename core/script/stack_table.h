// Stacks as mods write them: one plain Lua table, read into a `StackSpec` by
// the `game` functions that take stacks and written by every function that
// reports one. A table the API wrote reads back as the same stack.
//
// Reading, keys: `material` (block id or number), `shape` (27-bit occupancy
// of a cut; 0x7FFFFFF is loose material), `cells` (27 cell materials, entry i
// being cell i - 1, 0 for empty), `units`, `count` (items, read only without
// `units`; default 1), `detail` (at most 256 bytes). Other keys are ignored,
// so a reported table's `blocks` and `nodes` ride along harmlessly.
//
// Writing, keys in order: `material`, `units`, `blocks`, `nodes`, `count`,
// `shape` (absent for loose material; 0x7FFFFFF for a cut of several materials
// filling the block), `cells` (only for a cut of several materials), `detail`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/cells.h"
#include "core/inventory/stack.h"
#include "core/script/lua.h"

namespace varnok::script {

inline constexpr size_t kStackDetailLimit = 256;

// A stack table as read: it may name no stack (0 units, or material 0).
struct StackSpec {
  std::optional<std::string> detail;
  std::optional<uint32_t> shape;     // a cut; never 0 and never the whole block
  std::optional<BlockCells> cells;   // only when the cells hold several materials
  uint32_t units = 0;
  MaterialId material = 0;
  friend bool operator==(const StackSpec&, const StackSpec&) = default;
};

// Reads the stack table at `table`. Raises with the refusal's text; a value of
// the wrong type raises the binding's conversion error.
StackSpec stack_from_table(lua_State* L, int table);

// No stack for material 0 or 0 units.
std::optional<Stack> stack_from_spec(StackSpec spec);

// `stack_from_table` then `stack_from_spec`. Raises.
std::optional<Stack> optional_stack_arg(lua_State* L, int table);

// The `slot` key of a give or take spec, counted from 0; none when absent.
// Raises on 0 and on what is not a non-negative whole number.
std::optional<uint32_t> optional_slot_field(lua_State* L, int table);

// "{items} items of {cells} units each does not fit in a stack"
std::string stack_overflow_error(uint64_t items, uint32_t cells_per_item);

// Pushes the stack's table. Raises when Lua cannot allocate.
void stack_to_table(lua_State* L, const Stack& stack);

// Pushes a new list of the 27 cell materials, entry 1 being cell 0. Raises
// when Lua cannot allocate.
void cells_to_table(lua_State* L, const BlockCells& cells);

}  // namespace varnok::script
