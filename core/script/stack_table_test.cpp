/*
 * Tests reading and writing stack tables against a real mod VM with two registered blocks. Most
 * cases are a Lua expression and the result it should give: with_table evaluates the expression in
 * a protected call and hands the value to a C++ body, and read uses it to get a StackSpec or the
 * error text. The round-trip and report tests start from C++ stacks instead and push their tables
 * directly.
 */
#include "core/script/stack_table.h"

#include <gtest/gtest.h>

#include <string>

#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::load;
using testing::new_vm;

// These must match the numbers given to the blocks that SetUp registers: the cases expect
// 'core:stone' to read as 2.
constexpr MaterialId kStone = 2;
constexpr MaterialId kDirt = 3;

// `cells(f)`: the 27 entries f(1) .. f(27).
constexpr std::string_view kPrelude = R"(
local function cells(f) local t = {} for i = 1, 27 do t[i] = f(i) end return t end
return )";

// The fixture holds the VM, and since the test framework builds a new fixture for each test, no
// test sees another's Lua state.
struct StackTables : ::testing::Test {
  // Loaded as the mod "core", which is why the cases name the block 'core:stone'.
  void SetUp() override { load(vm, "core", "game.register_block{id = 'stone'} game.register_block{id = 'dirt'}"); }

  // Runs `body` with the value of the Lua expression at the top of the stack.
  Result<void, std::string> with_table(std::string_view expression, const std::function<void(lua_State*)>& body) {
    // Collects errors of the expression itself, apart from those the body raises, which come back
    // through `ran`.
    std::string failure;
    auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
      // The prelude ends in "return ", so the expression's value becomes the chunk's result.
      auto loaded = lua::load_text(L, std::string(kPrelude) + std::string(expression), "=stack");
      if (!loaded.ok()) {
        failure = loaded.error().message;
        return;
      }
      // No arguments and one result, which leaves the value on top, where the bodies read it at
      // index -1.
      auto made = lua::pcall(L, 0, 1);
      if (!made.ok()) {
        failure = made.error().message;
        return;
      }
      body(L);
    });
    if (!ran.ok()) return ran.error().message;
    // The marker keeps a broken expression from passing for the refusal that a test expects.
    if (!failure.empty()) return "<bad test expression> " + failure;
    return {};
  }

  // The spec is returned only if nothing was raised; otherwise the caller gets the raised text.
  Result<StackSpec, std::string> read(std::string_view expression) {
    StackSpec spec;
    auto ran = with_table(expression, [&](lua_State* L) { spec = stack_from_table(L, -1); });
    if (!ran.ok()) return std::move(ran).error();
    return spec;
  }

  ModVm vm = new_vm();
};

StackSpec spec(MaterialId material, uint32_t units, std::optional<uint32_t> shape = std::nullopt,
               std::optional<BlockCells> cells = std::nullopt, std::optional<std::string> detail = std::nullopt) {
  // The fields follow StackSpec's declaration, which starts with detail and ends with units and
  // material, so the order differs from this helper's parameters.
  return StackSpec{std::move(detail), shape, cells, units, material};
}

// Cell 0 is stone, and it is entry 1 in Lua, so the matching table expression gives 2 for odd
// entries and 3 for even ones. `filled` must not exceed the 27 cells.
BlockCells alternating(size_t filled) {
  BlockCells cells;
  for (size_t i = 0; i < filled; ++i) cells[i] = i % 2 == 0 ? kStone : kDirt;
  return cells;
}

TEST_F(StackTables, ReadsWhatATableNames) {
  struct Case {
    std::string_view table;
    StackSpec expected;
  };
  // Defaults and masks are worked out in the expected values: no quantity means one item, 27 units
  // for loose stone and 9 for shape 0x1FF. A count of 0 or material 0 still reads as a spec, since
  // refusing to make a stack of it is left to stack_from_spec.
  const Case cases[] = {
      {"{material = 'core:stone'}", spec(kStone, 27)},
      {"{material = 2}", spec(kStone, 27)},
      {"{material = 'core:stone', shape = 0x1FF}", spec(kStone, 9, 0x1FF)},
      {"{material = 'core:stone', shape = 0x7FFFFFF, count = 2}", spec(kStone, 54)},
      {"{material = 'core:stone', shape = 0x8000001}", spec(kStone, 1, 0x1)},
      {"{material = 'core:stone', units = 5, count = 1000000}", spec(kStone, 5)},
      {"{material = 'core:stone', units = 5, count = 'not read'}", spec(kStone, 5)},
      {"{material = 'core:stone', count = 0}", spec(kStone, 0)},
      {"{material = 0}", spec(kAir, 27)},
      {"{material = 'core:stone', units = 4294967295}", spec(kStone, 4294967295u)},
      {"{material = 'core:stone', count = 3, blocks = 9, nodes = 1, view = 'x', slot = 2}", spec(kStone, 81)},
      {"{material = 'core:stone', detail = ''}", spec(kStone, 27, std::nullopt, std::nullopt, "")},
      {"{material = 'core:stone', detail = string.rep('d', 256)}",
       spec(kStone, 27, std::nullopt, std::nullopt, std::string(256, 'd'))},
      // Cells.
      {"{cells = cells(function() return 'core:stone' end)}", spec(kStone, 27)},
      {"{cells = cells(function(i) return i <= 9 and 2 or 0 end)}", spec(kStone, 9, 0x1FF)},
      {"{cells = cells(function(i) return i <= 9 and 2 or 0 end), units = 10}", spec(kStone, 10, 0x1FF)},
      {"{cells = cells(function(i) return i <= 12 and (i % 2 == 1 and 2 or 3) or 0 end), units = 24}",
       spec(kStone, 24, 0xFFF, alternating(12))},
      {"{cells = cells(function(i) return i <= 12 and (i % 2 == 1 and 2 or 3) or 0 end), count = 2}",
       spec(kStone, 24, 0xFFF, alternating(12))},
      {"{cells = cells(function(i) return i % 2 == 1 and 2 or 3 end)}", spec(kStone, 27, std::nullopt, alternating(27))},
      {"{cells = cells(function(i) return i <= 12 and (i % 2 == 1 and 3 or 2) or 0 end), material = 3.0, units = 12}",
       spec(kStone, 12, 0xFFF, [] {
         // Here cell 0 is dirt, yet the expected material is stone, the lowest number among the
         // cells. The table's material of 3.0 is not an integer, so it is not held against them.
         BlockCells c;
         for (size_t i = 0; i < 12; ++i) c[i] = i % 2 == 0 ? kDirt : kStone;
         return c;
       }())},
      {"{cells = cells(function(i) return i <= 9 and 2 or 0 end), material = 'core:stone', shape = 0x80001FF}",
       spec(kStone, 9, 0x1FF)},
  };
  for (const Case& c : cases) {
    auto got = read(c.table);
    // Stops the test before the result is dereferenced, and names the table that failed.
    ASSERT_TRUE(got.ok()) << c.table << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.table;
  }
}

TEST_F(StackTables, RefusesWithTheReasonAndNothingElse) {
  struct Case {
    std::string_view table;
    std::string_view message;
  };
  // Each row breaks one rule and is compared with the whole message. The list of 26 entries comes
  // from a function that returns nothing for entry 27. With shape 0x3 an item has 2 units, so
  // 4294967295 items need 8589934590, beyond 32 bits. Shape 0x8000003 is compared as 0x3 but
  // reported as written.
  const Case cases[] = {
      {"{}", "material must be a block id or a numeric material, got nil"},
      {"{material = 'core:nope'}", "no block registered with id `core:nope`"},
      {"{material = 70000}", "material id 70000 is out of range"},
      {"{material = 'core:stone', shape = 0}", "shape is an occupancy mask over a block's 27 sub-nodes and cannot be empty"},
      {"{material = 'core:stone', shape = 0x8000000}",
       "shape is an occupancy mask over a block's 27 sub-nodes and cannot be empty"},
      {"{material = 'core:stone', count = 200000000}", "200000000 items of 27 units each does not fit in a stack"},
      {"{material = 'core:stone', shape = 0x3, count = 4294967295}",
       "4294967295 items of 2 units each does not fit in a stack"},
      {"{material = 'core:stone', detail = string.rep('d', 257)}",
       "a stack's `detail` is at most 256 bytes, and this one is 257"},
      {"{cells = cells(function(i) if i < 27 then return 0 end end)}",
       "`cells` has 26 entries; it is one per cell of a block, 27, entry i being cell i - 1 (x + 3*y + 9*z)"},
      {"{cells = cells(function() return 0 end)}", "a stack's `cells` are all empty, which is no stack"},
      {"{cells = cells(function(i) return i == 5 and 'core:nope' or 2 end)}",
       "`cells[5]`: no block registered with id `core:nope`"},
      {"{cells = cells(function(i) return i == 5 and 0.0 or 2 end)}",
       "`cells[5]`: material must be a block id or a numeric material, got number"},
      {"{cells = cells(function(i) return i <= 12 and (i % 2 == 1 and 2 or 3) or 0 end), units = 10}",
       "10 units is not a whole number of a 12-cell cut of several materials, which moves in whole items"},
      {"{cells = cells(function(i) return i <= 12 and (i % 2 == 1 and 3 or 2) or 0 end), material = 3}",
       "a stack's `material` is 3 but its cells make it 2: with `cells` the material is the lowest of them, and need "
       "not be given"},
      {"{cells = cells(function(i) return i <= 9 and 2 or 0 end), shape = 0x8000003}",
       "a stack's `shape` is 0x8000003 but its cells fill 0x1ff: with `cells` the shape is theirs, and need not be "
       "given"},
  };
  for (const Case& c : cases) {
    auto got = read(c.table);
    ASSERT_FALSE(got.ok()) << c.table;
    EXPECT_EQ(got.error(), c.message) << c.table;
  }
}

TEST_F(StackTables, WrongTypesAreRefusedByTheirConversion) {
  struct Case {
    std::string_view table;
    std::string_view message;
  };
  // The conversion's own text follows the name of the key. The `units` and `count` rows also show
  // that neither a string nor a negative number is taken for a quantity.
  const Case cases[] = {
      {"{material = 2, units = 'five'}", "`units`: expected an unsigned 32-bit integer, got string"},
      {"{material = 2, count = -1}", "`count`: integer -1 is not an unsigned 32-bit integer"},
      {"{material = 2, shape = 1.5}", "`shape`: number 1.5 is not an unsigned 32-bit integer"},
      {"{cells = 4}", "`cells`: expected table, got integer"},
      {"{material = 2, detail = {}}", "`detail`: expected string, got table"},
  };
  for (const Case& c : cases) {
    auto got = read(c.table);
    ASSERT_FALSE(got.ok()) << c.table;
    EXPECT_EQ(got.error(), c.message) << c.table;
  }
}

// Either a zero quantity or air alone is enough for no stack. The last part checks that the fields
// of a valid spec carry over.
TEST_F(StackTables, ASpecWithoutMaterialOrUnitsIsNoStack) {
  EXPECT_FALSE(stack_from_spec(spec(kStone, 0)));
  EXPECT_FALSE(stack_from_spec(spec(kAir, 27)));
  auto stack = stack_from_spec(spec(kStone, 9, 0x1FF, std::nullopt, "gem"));
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->material, kStone);
  EXPECT_EQ(stack->units, 9u);
  EXPECT_EQ(stack->shape, 0x1FFu);
  EXPECT_EQ(stack->detail, "gem");
}

// Covers four forms: loose, a cut of one material, a full block of several materials, and a cut of
// several.
TEST_F(StackTables, WrittenTablesReadBackAsTheSameStack) {
  Stack loose;
  loose.material = kStone;
  loose.units = 40;
  Stack cut = loose;
  cut.shape = 0x1FF;
  cut.units = 10;  // not a whole number of items: the units stand
  cut.detail = "chipped";
  Stack several;
  several.material = kStone;
  several.cells = alternating(27);
  // With several materials the units must be whole items or reading refuses them: 54 is 2 blocks
  // of 27, and 36 below is 3 cuts of 12.
  several.units = 54;
  Stack several_cut = several;
  several_cut.cells = alternating(12);
  several_cut.shape = 0xFFF;
  several_cut.units = 36;
  for (const Stack& stack : {loose, cut, several, several_cut}) {
    std::optional<Stack> back;
    // Writing and reading share one protected call, as the table lives only on this Lua stack.
    auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
      stack_to_table(L, stack);
      back = optional_stack_arg(L, -1);
    });
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    EXPECT_EQ(back, stack) << stack.units;
  }
}

TEST_F(StackTables, ReportedTablesShowBlocksNodesAndItems) {
  Stack cut;
  cut.material = kStone;
  cut.shape = 0x1FF;
  // 58 units are 2 blocks of 27 and 4 nodes. An item of shape 0x1FF has 9 cells, so the count is
  // 6, rounded down, and the shape prints as 511.
  cut.units = 58;
  std::string shown;
  auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
    stack_to_table(L, cut);
    // The keys are read in a fixed order because a Lua table doesn't promise one when it is
    // traversed.
    for (const char* key : {"material", "units", "blocks", "nodes", "count", "shape"}) {
      lua_getfield(L, -1, key);
      shown += std::string(key) + "=" + lua::error_text(L, -1) + " ";
      lua_pop(L, 1);
    }
  });
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(shown, "material=2 units=58 blocks=2 nodes=4 count=6 shape=511 ");
}

TEST_F(StackTables, SlotsCountFromOne) {
  struct Case {
    std::string_view table;
    std::optional<uint32_t> slot;
    std::string_view error;
  };
  // An empty error text marks a row that must succeed. The missing key succeeds with no slot,
  // which differs from slot 1, read as 0.
  const Case cases[] = {
      {"{}", std::nullopt, ""},
      {"{slot = 1}", 0u, ""},
      {"{slot = 36}", 35u, ""},
      {"{slot = 0}", std::nullopt, "container slots are numbered from 1, and 0 is not one of them"},
  };
  for (const Case& c : cases) {
    std::optional<uint32_t> slot;
    auto ran = with_table(c.table, [&](lua_State* L) { slot = optional_slot_field(L, -1); });
    if (c.error.empty()) {
      ASSERT_TRUE(ran.ok()) << c.table << ": " << ran.error();
      EXPECT_EQ(slot, c.slot) << c.table;
    } else {
      ASSERT_FALSE(ran.ok()) << c.table;
      EXPECT_EQ(ran.error(), c.error);
    }
  }
  // Only the refusal is checked here, not its wording.
  auto negative = with_table("{slot = -1}", [&](lua_State* L) { optional_slot_field(L, -1); });
  EXPECT_FALSE(negative.ok());
}

}  // namespace
}  // namespace varnok::script
