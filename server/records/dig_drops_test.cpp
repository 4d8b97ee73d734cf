/*
 * Checks `dig_drops` with two tables of cases, one for cell lists and one for a single material
 * with a mask, both against the same small drop table.
 */
#include "server/records/dig_drops.h"

#include <gtest/gtest.h>

namespace varnok::handle {
namespace {

constexpr MaterialId kStone = 2, kCobble = 3, kOre = 4, kGem = 5, kGlass = 6;

// Glass and air have no entry, so they drop nothing unless pass-through is set. Cobble drops
// itself.
DropTable table() { return DropTable{{{kStone, kCobble}, {kOre, kGem}, {kCobble, kCobble}}, false}; }

// Air except at the given places. Each index must be below `length`, which can be shorter or
// longer than a block's 27 cells.
std::vector<MaterialId> cells(std::initializer_list<std::pair<size_t, MaterialId>> set, size_t length = 27) {
  std::vector<MaterialId> out(length, kAir);
  for (auto [i, m] : set) out[i] = m;
  return out;
}

PlacedCells list(std::vector<MaterialId> c) {
  PlacedCells p;
  p.cells = std::move(c);
  return p;
}

TEST(DigDrops, CellListsDropCellByCell) {
  struct Case {
    const char* name;
    PlacedCells placed;
    bool pass_through;
    // Empty when no stack is expected at all; the two fields after it are then not compared.
    std::optional<MaterialId> material;
    std::optional<uint32_t> shape;
    // Set only where the drops differ: stone and ore give cobble and gem, which one material and a
    // shape cannot describe.
    bool keeps_cells;
  };
  const std::vector<Case> cases = {
      {"one stone cell drops one cobble cell", list(cells({{0, kStone}})), false, kCobble, 1u, false},
      {"a full block of stone drops a full block", list(std::vector<MaterialId>(27, kStone)), false, kCobble,
       std::nullopt, false},
      {"two drops keep their cells", list(cells({{0, kStone}, {1, kOre}})), false, kCobble, 0b11u, true},
      {"a short list leaves the rest air", list(cells({{4, kOre}}, 5)), false, kGem, 1u << 4, false},
      {"cells past 27 are ignored", list([] {
         auto c = cells({{26, kOre}}, 30);
         c[27] = kGlass;
         c[29] = kGlass;
         return c;
       }()),
       false, kGem, 1u << 26, false},
      {"a material without a drop drops nothing", list(cells({{0, kStone}, {3, kGlass}})), false, std::nullopt,
       std::nullopt, false},
      {"pass-through keeps the placed materials", list(cells({{0, kGlass}})), true, kGlass, 1u, false},
      {"only air drops nothing", list(cells({})), false, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    DropTable t = table();
    t.pass_through = c.pass_through;
    auto got = dig_drops(t, c.placed);
    // Compares presence first, so the checks below never read an empty result.
    ASSERT_EQ(got.has_value(), c.material.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->material, *c.material) << c.name;
    EXPECT_EQ(got->shape, c.shape) << c.name;
    EXPECT_EQ(got->cells.has_value(), c.keeps_cells) << c.name;
    EXPECT_EQ(got->units, 0u) << c.name;
  }
}

TEST(DigDrops, OneMaterialDropsInItsMaskWithTheDetail) {
  struct Case {
    PlacedCells placed;
    std::optional<MaterialId> material;
    std::optional<uint32_t> shape;
  };
  // The inner braces fill `cells`, `material`, `mask` and `detail` in that order. The empty list
  // selects the mask form, and a mask of 0 gives a stack without a shape, just as a full one does.
  const std::vector<Case> cases = {
      {{{}, kStone, kOccupancyFull, "x"}, kCobble, std::nullopt},
      {{{}, kStone, 0xFFFFFFFF, "x"}, kCobble, std::nullopt},  // cut to 27 bits: full
      {{{}, kOre, 0b101, "x"}, kGem, 0b101u},
      {{{}, kOre, 0, "x"}, kGem, std::nullopt},
      {{{}, kGlass, 0b1, "x"}, std::nullopt, std::nullopt},
      {{{}, kAir, 0b1, "x"}, std::nullopt, std::nullopt},  // air is looked up too
  };
  for (const Case& c : cases) {
    auto got = dig_drops(table(), c.placed);
    ASSERT_EQ(got.has_value(), c.material.has_value()) << c.placed.material;
    if (!got) continue;
    EXPECT_EQ(got->material, *c.material);
    EXPECT_EQ(got->shape, c.shape);
    // The mask form has a single material, so there are no separate cells to keep.
    EXPECT_FALSE(got->cells);
    EXPECT_EQ(got->detail, std::optional<std::string>("x"));
  }
}

}  // namespace
}  // namespace varnok::handle
