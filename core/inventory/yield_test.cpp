/*
 * Checks both the stacks a dig pays and the remainders it leaves, since the second feed the next
 * dig. The cases run from digs without a table, through single digs with given remainders, to a
 * series sharing one map and the choice between two tables.
 */
#include "core/inventory/yield.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace varnok {
namespace {

constexpr MaterialId kStone = 5;
constexpr MaterialId kRubble = 6;
constexpr MaterialId kOre = 7;
constexpr MaterialId kSlag = 8;
constexpr MaterialId kIngot = 9;
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

Stack loose(MaterialId m, uint32_t units) { return Stack{m, std::nullopt, std::nullopt, units, std::nullopt}; }

using Table = std::vector<DropEntry>;

TEST(DigYield, PaysTheBlockItselfWithoutATable) {
  // The ore remainder is there to show that digs without a table leave the map alone.
  DigRemainders rem{{kOre, 5}};
  EXPECT_EQ(inventory::dig_yield(std::nullopt, rem, kStone, 27, std::nullopt), (std::vector<Stack>{loose(kStone, 27)}));
  EXPECT_TRUE(inventory::dig_yield(std::nullopt, rem, kStone, 0, std::nullopt).empty());
  EXPECT_TRUE(inventory::dig_yield(std::nullopt, rem, kAir, 9, std::nullopt).empty());
  EXPECT_EQ(rem, (DigRemainders{{kOre, 5}}));
}

TEST(DigYield, PaysSharesAndCarriesTheFractions) {
  struct Case {
    const char* name;
    Table table;
    uint32_t cells;
    DigRemainders before;
    std::vector<Stack> paid;
    DigRemainders after;
  };
  // With 26 owed, 27 * 2 + 26 = 80 pays 2 and leaves 26 again. Air is not paid but still gets a
  // remainder entry. In the saturating case each product leaves 9 modulo 27, so the two entries
  // together leave 18 although the payout is capped.
  const std::vector<Case> cases = {
      {"a third of a block of rubble", {{kRubble, 27}}, 9, {}, {loose(kRubble, 9)}, {{kRubble, 0}}},
      {"too little to pay", {{kOre, 1}}, 9, {}, {}, {{kOre, 9}}},
      {"the remainder tops it up", {{kOre, 2}}, 27, {{kOre, 26}}, {loose(kOre, 2)}, {{kOre, 26}}},
      {"two targets in material order",
       {{kSlag, 27}, {kIngot, 4}},
       13,
       {},
       {loose(kSlag, 13), loose(kIngot, 1)},
       {{kSlag, 0}, {kIngot, 25}}},
      {"the same target twice pays twice", {{kOre, 27}, {kOre, 27}}, 3, {}, {loose(kOre, 6)}, {{kOre, 0}}},
      {"an empty table pays nothing", {}, 27, {}, {}, {}},
      {"air is never paid", {{kAir, 27}}, 27, {}, {}, {{kAir, 0}}},
      {"payouts saturate", {{kOre, kMax}, {kOre, kMax}}, kMax, {}, {loose(kOre, kMax)}, {{kOre, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DigRemainders rem = c.before;
    EXPECT_EQ(inventory::dig_yield(std::span<const DropEntry>(c.table), rem, kStone, c.cells, std::nullopt), c.paid);
    EXPECT_EQ(rem, c.after);
  }
}

// Each dig adds 9 * 1 to the remainder: 9, 18, then 27, which pays one unit and leaves 0.
TEST(DigYield, OnePartialBlockPaysOnTheThirdDig) {
  const Table ore{{kOre, 1}};
  DigRemainders rem;
  EXPECT_TRUE(inventory::dig_yield(std::nullopt, rem, kStone, 9, ore).empty());
  EXPECT_TRUE(inventory::dig_yield(std::nullopt, rem, kStone, 9, ore).empty());
  EXPECT_EQ(inventory::dig_yield(std::nullopt, rem, kStone, 9, ore), (std::vector<Stack>{loose(kOre, 1)}));
  EXPECT_EQ(rem.at(kOre), 0u);
}

TEST(DigYield, AnAnsweredTableWinsAndSharesTheRemainders) {
  const Table answered{{kOre, 1}};
  const Table registered{{kRubble, 27}, {kOre, 1}};
  DigRemainders rem{{kOre, 18}};
  EXPECT_EQ(inventory::dig_yield(answered, rem, kStone, 9, registered), (std::vector<Stack>{loose(kOre, 1)}));
  // The missing rubble entry shows that the registered table was not worked through at all.
  EXPECT_EQ(rem, (DigRemainders{{kOre, 0}}));
  // Falling back to the registered table here would have paid 27 rubble and 1 ore.
  EXPECT_TRUE(inventory::dig_yield(Table{}, rem, kStone, 27, registered).empty());
}

}  // namespace
}  // namespace varnok
