/*
 * Builds schematics from a Lua list, either from blocks written out as five integers or from
 * shapes that Schematic::from_shapes turns into blocks. Both builders walk argument 1 through
 * for_each_listed_table, which charges the script's budget as it goes, and both end in
 * push_handle, which wraps the result as a shared, constant schematic together with its memory
 * charge. A result with no blocks, or with more than kMaxSchematicBlocks, raises an error before a
 * handle is made.
 */
#include "core/detgen/lua_schematic.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/script/budget.h"
#include "core/text.h"

namespace varnok::detgen {

namespace {

// Used in error messages only. entry_element looks names up by element number minus one, so the
// order here has to match the order of a block's elements.
constexpr const char* kElementNames[5] = {"dx", "dy", "dz", "material", "mask"};

// Reading one listed table (five elements, or a shape's fields), checking it
// and keeping it: charged as it is read, so that a list of any length is
// refused once the budget cannot pay for the rest.
constexpr uint64_t kInstructionsPerEntry = 16;
// Each block a schematic's shapes cover is worked out one by one.
constexpr uint64_t kInstructionsPerShapedBlock = 2;

// Calls `read` with the stack index of each table of the list in argument 1,
// numbered from 1, up to the first nil; any other entry is a bad argument.
void for_each_listed_table(lua_State* L, const std::function<void(int entry, lua_Integer number)>& read) {
  lua::check_table(L, 1);
  script::WorkMeter meter(L);
  for (lua_Integer i = 1;; ++i) {
    // Spent before the entry is fetched, so the closing nil is paid for too: a list of 10 tables
    // costs 11 * 16 = 176.
    meter.spend(kInstructionsPerEntry);
    lua_geti(L, 1, i);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      return;
    }
    if (!lua_istable(L, -1)) lua::raise_argument_error(L, 1, lua::wrong_type(L, -1, "table"));
    // The callback gets an absolute index, which stays valid while it pushes more values. It has
    // to leave the stack balanced, since the pop below is meant to remove the entry itself.
    read(lua_gettop(L), i);
    lua_pop(L, 1);
  }
}

// Element `index` (1..5) of the entry at `entry` as a Lua integer.
lua_Integer entry_element(lua_State* L, int entry, int index) {
  lua_geti(L, entry, index);
  int is_integer = 0;
  // Lua converts where no precision is lost: 3, 3.0 and the string '3' all pass, while 3.5 and nil
  // do not.
  const lua_Integer v = lua_tointegerx(L, -1, &is_integer);
  lua_pop(L, 1);
  if (!is_integer) {
    lua::raise(L, "schematic: every block is `{dx, dy, dz, material, mask}`; entry " + std::to_string(index) + " (" +
                      kElementNames[index - 1] + ") is missing or not an integer");
  }
  return v;
}

[[noreturn]] void too_many_blocks(lua_State* L, const char* function) {
  lua::raise(L, std::string(function) + ": a schematic holds at most " + std::to_string(kMaxSchematicBlocks) +
                    " blocks; split the structure into several");
}

void push_handle(lua_State* L, Schematic schematic) {
  // The charge is taken before the move below, which empties the vector it is measured from. It
  // counts capacity, not size, because spare room in the vector occupies memory as well.
  lua::State::OutsideCharge weight =
      lua::State::OutsideCharge::take(L, schematic.blocks.capacity() * sizeof(SchematicBlock));
  lua::push_object<SchematicHandle>(
      L, SchematicHandle{std::make_shared<const Schematic>(std::move(schematic)), std::move(weight)});
}

int game_schematic(lua_State* L) {
  std::vector<SchematicBlock> blocks;
  for_each_listed_table(L, [&](int entry, lua_Integer i) {
    SchematicBlock b;
    // Read ahead of the offsets, so an entry with both a bad mask and a bad offset reports the
    // mask. The limit 0x7FFFFFF is 27 one bits, and 0 is refused because the block would fill no
    // cell.
    const lua_Integer mask = entry_element(L, entry, 5);
    if (mask < 1 || mask > 0x7FFFFFF) lua::raise(L, "schematic: a block's mask is a 27-bit cell mask, at least one cell");
    b.mask = static_cast<uint32_t>(mask);
    // Offsets keep their low 32 bits: 4294967295 reads as -1. The distance check below works on
    // the value after this cast.
    b.dx = static_cast<int32_t>(static_cast<uint32_t>(entry_element(L, entry, 1)));
    b.dy = static_cast<int32_t>(static_cast<uint32_t>(entry_element(L, entry, 2)));
    b.dz = static_cast<int32_t>(static_cast<uint32_t>(entry_element(L, entry, 3)));
    b.material = static_cast<MaterialId>(entry_element(L, entry, 4));
    if (const int64_t far = Schematic::farthest(b); far > Schematic::kMaxOffset) {
      lua::raise(L, "schematic: block " + std::to_string(i) + " lies " + std::to_string(far) +
                        " blocks from the root, and a schematic reaches at most " +
                        std::to_string(Schematic::kMaxOffset));
    }
    // Tested before the push, so exactly 262144 blocks are accepted and the next one raises.
    if (blocks.size() == kMaxSchematicBlocks) too_many_blocks(L, "schematic");
    blocks.push_back(b);
  });
  if (blocks.empty()) lua::raise(L, "schematic: no blocks");
  push_handle(L, Schematic::with_extents(std::move(blocks)));
  return 1;
}

// ---- game.schematic_shapes ----------------------------------------------

[[noreturn]] void shape_error(lua_State* L, size_t shape, const std::string& problem) {
  lua::raise(L, "schematic_shapes: shape " + std::to_string(shape) + ": " + problem);
}

// Like pop_number, this expects the bad value on top of the stack. It blames argument 1, the whole
// list, and names the field in the text.
[[noreturn]] void conversion(lua_State* L, const std::string& field, std::string_view wanted) {
  lua::raise_argument_error(L, 1, lua::ConversionError{"field `" + field + "`: " + lua::wrong_type(L, -1, wanted).message});
}

// A number element at the top of the stack, popped.
double pop_number(lua_State* L, const std::string& field) {
  // Testing the type, not convertibility, refuses the string '3', which entry_element would take.
  if (lua_type(L, -1) != LUA_TNUMBER) conversion(L, field, "number");
  const double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}

// The list of exactly `n` numbers in field `key` of the shape at `shape`.
void number_list(lua_State* L, int shape, size_t number, const char* key, size_t n, double* out) {
  lua_getfield(L, shape, key);
  // The raw length must match first; a nil or other non-number inside the list is then caught by
  // pop_number. All callers pass 3 for `n`, which the message wording relies on, and `out` needs
  // room for `n` values.
  if (!lua_istable(L, -1) || lua_rawlen(L, -1) != n) shape_error(L, number, "`" + std::string(key) + "` is three numbers");
  const int list = lua_gettop(L);
  for (size_t i = 0; i < n; ++i) {
    lua_geti(L, list, lua_Integer(i + 1));
    out[i] = pop_number(L, key);
  }
  lua_pop(L, 1);
}

// Points are read up to the first nil, so those after a gap are ignored. An entry that is not a
// table is a bad argument, while a table of the wrong length is a shape error that gives the
// shape's number.
PathShape read_path(lua_State* L, int shape, size_t number) {
  lua_getfield(L, shape, "points");
  if (!lua_istable(L, -1)) shape_error(L, number, "`points` is a list");
  const int points = lua_gettop(L);
  PathShape path;
  for (lua_Integer i = 1;; ++i) {
    lua_geti(L, points, i);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_istable(L, -1)) conversion(L, "points", "table");
    if (lua_rawlen(L, -1) != 4) shape_error(L, number, "every point is `{x, y, z, r}`");
    const int point = lua_gettop(L);
    double v[4];
    for (int k = 0; k < 4; ++k) {
      lua_geti(L, point, k + 1);
      v[k] = pop_number(L, "points");
    }
    path.points.push_back({v[0], v[1], v[2], v[3]});
    lua_pop(L, 1);
  }
  // Checked once the list has ended: no points or a single point is refused, two are enough.
  if (path.points.size() < 2) shape_error(L, number, "a path needs two points at least");
  lua_pop(L, 1);
  return path;
}

EllipsoidShape read_ellipsoid(lua_State* L, int shape, size_t number) {
  EllipsoidShape e;
  number_list(L, shape, number, "centre", 3, e.centre);
  number_list(L, shape, number, "radii", 3, e.radii);
  // A radius of exactly 0 is refused along with the negative ones.
  for (double r : e.radii)
    if (r <= 0.0) shape_error(L, number, "every radius is above zero");
  return e;
}

CellsShape read_cells(lua_State* L, int shape, size_t number) {
  CellsShape c;
  double at[3];
  number_list(L, shape, number, "at", 3, at);
  for (int a = 0; a < 3; ++a) c.at[a] = saturating_cast<int32_t>(at[a]);
  lua_getfield(L, shape, "mask");
  int is_integer = 0;
  const lua_Integer mask = lua_tointegerx(L, -1, &is_integer);
  // Any unsigned 32-bit value is let through and then cut to its low 27 bits: 0xFFFFFFFF becomes
  // 0x7FFFFFF. Unlike in game_schematic, 0 is accepted.
  if (!is_integer || mask < 0 || mask > 0xFFFFFFFF) shape_error(L, number, "`mask` is a 27-bit cell mask");
  c.mask = static_cast<uint32_t>(mask) & 0x7FFFFFF;
  lua_pop(L, 1);
  return c;
}

// The fields common to all kinds come first, so a bad `material` is reported before an unknown
// `kind`. `material` and `kind` are required; `priority` and `rough` keep the ShapeSpec defaults
// when nil.
ShapeSpec read_shape(lua_State* L, int shape, size_t number) {
  ShapeSpec spec;
  lua_getfield(L, shape, "material");
  int is_integer = 0;
  const lua_Integer material = lua_tointegerx(L, -1, &is_integer);
  if (!is_integer || material < 0 || material > 0xFFFF) shape_error(L, number, "`material` is a block id");
  spec.material = static_cast<MaterialId>(material);
  lua_pop(L, 1);

  lua_getfield(L, shape, "priority");
  if (!lua_isnil(L, -1)) {
    const auto p = lua::to_i64(L, -1);
    if (!p.ok() || *p < INT32_MIN || *p > INT32_MAX) conversion(L, "priority", "a signed 32-bit integer");
    spec.priority = static_cast<int32_t>(*p);
  }
  lua_pop(L, 1);
  lua_getfield(L, shape, "rough");
  // pop_number removes the value itself, so only the nil branch needs its own pop.
  if (!lua_isnil(L, -1)) {
    spec.rough = pop_number(L, "rough");
  } else {
    lua_pop(L, 1);
  }

  lua_getfield(L, shape, "kind");
  if (lua_type(L, -1) != LUA_TSTRING) shape_error(L, number, "`kind` is \"path\", \"ellipsoid\" or \"cells\"");
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // Copied before the pop, because the text belongs to the Lua string and may be collected once
  // nothing refers to it. Passing the length keeps embedded zero bytes, so 'path\0x' does not
  // match "path".
  const std::string kind(text, length);
  lua_pop(L, 1);
  if (kind == "path") {
    spec.kind = read_path(L, shape, number);
  } else if (kind == "ellipsoid") {
    spec.kind = read_ellipsoid(L, shape, number);
  } else if (kind == "cells") {
    spec.kind = read_cells(L, shape, number);
  } else {
    shape_error(L, number, "no shape called `" + kind + "`");
  }
  return spec;
}

int game_schematic_shapes(lua_State* L) {
  std::vector<ShapeSpec> shapes;
  // Every shape is read and checked before any block is built, so a malformed last shape stops the
  // call before from_shapes runs.
  for_each_listed_table(L, [&](int entry, lua_Integer i) { shapes.push_back(read_shape(L, entry, size_t(i))); });
  auto built = Schematic::from_shapes(shapes);
  if (!built.ok()) shape_error(L, built.error().shape, built.error().problem);
  // The block count is known only after the build. Charging before the two checks below means that
  // a result refused as too large is still paid for; a full 262144 blocks cost 524288.
  script::charge_budget(L, built->blocks.size() * kInstructionsPerShapedBlock);
  if (built->blocks.empty()) lua::raise(L, "schematic_shapes: the shapes cover no cell");
  if (built->blocks.size() > kMaxSchematicBlocks) too_many_blocks(L, "schematic_shapes");
  push_handle(L, std::move(built).value());
  return 1;
}

int schematic_len(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(lua::check_object<SchematicHandle>(L, 1).schematic->blocks.size()));
  return 1;
}

}  // namespace

// Expects the metatable on top of the stack and leaves it there. The new table receives `len` and
// is then popped into `__index`, which is what makes `handle:len()` resolve.
void SchematicHandle::fill_metatable(lua_State* L) {
  lua_createtable(L, 0, 1);
  lua::push_function(L, schematic_len);
  lua_setfield(L, -2, "len");
  lua_setfield(L, -2, "__index");
}

void push_schematic_function(lua_State* L) { lua::push_function(L, game_schematic); }
void push_schematic_shapes_function(lua_State* L) { lua::push_function(L, game_schematic_shapes); }

}  // namespace varnok::detgen
