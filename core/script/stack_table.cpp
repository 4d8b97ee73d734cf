/*
 * Converts stacks between their Lua table form and the C++ types. Reading goes from
 * stack_from_table to a StackSpec, with from_cells taking over when the table has `cells`, and
 * stack_from_spec then turns that into a Stack or none. Writing goes through stack_to_table, whose
 * output the reader accepts. Table fields are fetched with push_key, which leaves a value on the
 * Lua stack that its caller must pop. The helpers expect absolute table indexes, because their own
 * pushes would shift relative ones.
 */
#include "core/script/stack_table.h"

#include <bit>
#include <cstdio>
#include <utility>

#include "core/script/ids.h"
#include "core/script/runners/event_fields.h"

namespace varnok::script {

namespace {

// 64 bits need at most "0x", 16 digits and the terminator, 19 characters, so 24 are enough.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Pushes table[key], read raw, and answers its type.
int push_key(lua_State* L, int table, const char* key) {
  // The key is pushed before the table is indexed, so a relative `table` would point one slot off.
  // A raw read also keeps a mod's `__index` from running.
  lua_pushstring(L, key);
  return lua_rawget(L, table);
}

// Leaves the Lua stack as it found it unless it raises. The key is put in front of the
// conversion's message, so a mod sees which field was refused.
std::optional<uint32_t> optional_u32(lua_State* L, int table, const char* key) {
  if (push_key(L, table, key) == LUA_TNIL) {
    lua_pop(L, 1);
    return std::nullopt;
  }
  auto value = lua::to_u32(L, -1);
  if (!value.ok()) lua::raise(L, "`" + std::string(key) + "`: " + value.error().message);
  lua_pop(L, 1);
  return *value;
}

// The quantity in units: `units` as it stands, else `count` items (1 when
// absent) of `cells_per_item` units each.
uint32_t quantity(lua_State* L, int table, uint32_t cells_per_item) {
  // When `units` is present, `count` is not even read, so a `count` of the wrong type goes
  // unnoticed.
  if (auto units = optional_u32(L, table, "units")) return *units;
  const uint32_t count = optional_u32(L, table, "count").value_or(1);
  // The product is taken in 64 bits so that it can be compared with the limit: 200000000 items of
  // 27 units make 5400000000, over 4294967295, and would wrap in 32 bits.
  const uint64_t units = uint64_t{count} * cells_per_item;
  if (units > UINT32_MAX) lua::raise(L, stack_overflow_error(count, cells_per_item));
  return static_cast<uint32_t>(units);
}

// Wraps material_arg as a Lua function so that cell_entry can call it protected and put the
// entry's number in front of its error.
int read_material(lua_State* L) {
  lua_pushinteger(L, material_arg(L, 1));
  return 1;
}

// One `cells` entry: the integer 0 is an empty cell, anything else a material.
MaterialId cell_entry(lua_State* L, int entry, lua_Integer number) {
  // Only an integer 0 is taken as empty; 0.0 goes on to material_arg, which refuses it.
  if (lua_isinteger(L, entry) && lua_tointeger(L, entry) == 0) return kAir;
  lua_pushcfunction(L, &read_material);
  lua_pushvalue(L, entry);
  auto material = lua::pcall(L, 1, 1);
  if (!material.ok()) {
    lua::raise(L, "`cells[" + std::to_string(number) + "]`: " + material.error().message);
  }
  auto id = static_cast<MaterialId>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return id;
}

// Expects `spec` with its detail already read and fills in the rest. The material and shape come
// from the cells, and the same keys in the table are only checked against them.
StackSpec from_cells(lua_State* L, int table, int cells_table, StackSpec spec) {
  const lua_Unsigned length = lua_rawlen(L, cells_table);
  if (length != kCellsPerBlock) {
    lua::raise(L, "`cells` has " + std::to_string(length) +
                      " entries; it is one per cell of a block, 27, entry i being cell i - 1 (x + 3*y + 9*z)");
  }
  BlockCells cells;
  for (lua_Integer i = 1; i <= static_cast<lua_Integer>(kCellsPerBlock); ++i) {
    lua_rawgeti(L, cells_table, i);
    // The entry is passed by its absolute index, since cell_entry pushes more values above it.
    cells[static_cast<size_t>(i - 1)] = cell_entry(L, lua_gettop(L), i);
    lua_pop(L, 1);
  }
  // The summary has a shape only when the cells don't fill the block, and cells only when they
  // hold several materials. 27 stone entries therefore give plain loose stone.
  std::optional<Stack> summary = Stack::from_cells(cells, 1);
  if (!summary) lua::raise(L, "a stack's `cells` are all empty, which is no stack");
  const uint32_t mask = cells.occupancy_mask();

  // Only a string or an integer is compared with the cells; any other value, such as 3.0, is
  // ignored.
  const int given = push_key(L, table, "material");
  if (given == LUA_TSTRING || (given == LUA_TNUMBER && lua_isinteger(L, -1))) {
    const MaterialId material = material_arg(L, -1);
    if (material != summary->material) {
      lua::raise(L, "a stack's `material` is " + std::to_string(material) + " but its cells make it " +
                        std::to_string(summary->material) +
                        ": with `cells` the material is the lowest of them, and need not be given");
    }
  }
  lua_pop(L, 1);

  // Bits above the 27 cells are dropped before comparing, so 0x80001FF agrees with cells that fill
  // 0x1FF. The message shows the value as given.
  if (auto shape = optional_u32(L, table, "shape"); shape && (*shape & kOccupancyFull) != mask) {
    lua::raise(L, "a stack's `shape` is " + hex(*shape) + " but its cells fill " + hex(mask) +
                      ": with `cells` the shape is theirs, and need not be given");
  }

  const uint32_t cells_per_item = summary->shape ? static_cast<uint32_t>(std::popcount(*summary->shape))
                                                 : UNITS_PER_BLOCK;
  if (auto units = optional_u32(L, table, "units")) {
    // A 12-cell cut of several materials takes 24 units but not 10. A 9-cell cut of one material
    // may hold 10.
    if (summary->cells && *units % cells_per_item != 0) {
      lua::raise(L, std::to_string(*units) + " units is not a whole number of a " + std::to_string(cells_per_item) +
                        "-cell cut of several materials, which moves in whole items");
    }
    spec.units = *units;
  } else {
    // `units` is known to be absent here, so this comes down to `count` times the cells of one
    // item.
    spec.units = quantity(L, table, cells_per_item);
  }
  spec.shape = summary->shape;
  spec.cells = std::move(summary->cells);
  spec.material = summary->material;
  return spec;
}

}  // namespace

std::string stack_overflow_error(uint64_t items, uint32_t cells_per_item) {
  return std::to_string(items) + " items of " + std::to_string(cells_per_item) +
         " units each does not fit in a stack";
}

StackSpec stack_from_table(lua_State* L, int table) {
  // Made absolute because each push_key below moves the top of the stack.
  table = lua_absindex(L, table);
  StackSpec spec;
  // Read before the branch on `cells`, since both forms of stack carry it. The limit counts bytes:
  // 256 pass and 257 are refused.
  if (push_key(L, table, "detail") != LUA_TNIL) {
    auto detail = lua::to_string(L, -1);
    if (!detail.ok()) lua::raise(L, "`detail`: " + detail.error().message);
    if (detail->size() > kStackDetailLimit) {
      lua::raise(L, "a stack's `detail` is at most " + std::to_string(kStackDetailLimit) + " bytes, and this one is " +
                        std::to_string(detail->size()));
    }
    spec.detail = std::move(*detail);
  }
  lua_pop(L, 1);

  const int cells = push_key(L, table, "cells");
  if (cells != LUA_TNIL) {
    if (cells != LUA_TTABLE) lua::raise(L, "`cells`: " + lua::wrong_type(L, -1, "table").message);
    spec = from_cells(L, table, lua_gettop(L), std::move(spec));
    lua_pop(L, 1);
    return spec;
  }
  lua_pop(L, 1);

  push_key(L, table, "material");
  spec.material = material_arg(L, -1);
  lua_pop(L, 1);
  if (auto shape = optional_u32(L, table, "shape")) {
    // Bits above the 27 cells are dropped first: 0x8000001 becomes 0x1, while 0x8000000 becomes 0
    // and is refused.
    const uint32_t mask = *shape & kOccupancyFull;
    if (mask == 0) lua::raise(L, "shape is an occupancy mask over a block's 27 sub-nodes and cannot be empty");
    // A full mask is stored as no shape, so loose material has a single representation and
    // compares equal however it was written.
    if (mask != kOccupancyFull) spec.shape = mask;
  }
  spec.units = quantity(L, table, spec.shape ? static_cast<uint32_t>(std::popcount(*spec.shape)) : UNITS_PER_BLOCK);
  return spec;
}

std::optional<Stack> stack_from_spec(StackSpec spec) {
  if (spec.material == kAir || spec.units == 0) return std::nullopt;
  Stack stack;
  stack.material = spec.material;
  stack.shape = spec.shape;
  stack.cells = std::move(spec.cells);
  stack.units = spec.units;
  stack.detail = std::move(spec.detail);
  return stack;
}

std::optional<Stack> optional_stack_arg(lua_State* L, int table) {
  return stack_from_spec(stack_from_table(L, table));
}

std::optional<uint32_t> optional_slot_field(lua_State* L, int table) {
  table = lua_absindex(L, table);
  if (push_key(L, table, "slot") == LUA_TNIL) {
    lua_pop(L, 1);
    return std::nullopt;
  }
  auto slot = lua::to_u32(L, -1);
  if (!slot.ok()) lua::raise(L, "`slot`: " + slot.error().message);
  lua_pop(L, 1);
  // Must come before the subtraction, which would turn 0 into 4294967295.
  if (*slot == 0) lua::raise(L, "container slots are numbered from 1, and 0 is not one of them");
  return *slot - 1;
}

void cells_to_table(lua_State* L, const BlockCells& cells) {
  lua_createtable(L, static_cast<int>(kCellsPerBlock), 0);
  for (size_t i = 0; i < kCellsPerBlock; ++i) {
    lua_pushinteger(L, cells[i]);
    lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
  }
}

void stack_to_table(lua_State* L, const Stack& stack) {
  // Room for the eight keys a stack can have at most.
  lua_createtable(L, 0, 8);
  set_integer(L, "material", stack.material);
  set_integer(L, "units", stack.units);
  set_integer(L, "blocks", stack.units / UNITS_PER_BLOCK);
  set_integer(L, "nodes", stack.units % UNITS_PER_BLOCK);
  uint32_t count = stack.units / UNITS_PER_BLOCK;
  if (stack.shape) {
    int cells = std::popcount(*stack.shape);
    // Rounds down: 58 units of a 9-cell cut show as 6 items. The 4 left over are not lost on
    // reading back, because `units` wins over `count`. The test for 0 guards the division.
    count = cells == 0 ? 0 : stack.units / static_cast<uint32_t>(cells);
  }
  set_integer(L, "count", count);
  if (stack.shape) {
    set_integer(L, "shape", *stack.shape);
  } else if (stack.cells) {
    // Cells of several materials that fill the block have no shape of their own, so the full mask
    // is written, which from_cells accepts as matching.
    set_integer(L, "shape", kOccupancyFull);
  }
  if (stack.cells) {
    cells_to_table(L, *stack.cells);
    lua_setfield(L, -2, "cells");
  }
  if (stack.detail) set_text(L, "detail", *stack.detail);
}

}  // namespace varnok::script
