/*
 * Runs tables of cases against a single row of slots, checking what comes back and the entire row
 * afterwards, so a unit that is lost, doubled or put in the wrong slot shows up. Giving and taking
 * use a set in which gem alone is an item, and some takes go through the plain variant. Counting
 * is tested at the top of the 32-bit range.
 */
#include "core/inventory/slots.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace varnok {
namespace {

constexpr MaterialId kOak = 3;
constexpr MaterialId kStone = 5;
constexpr MaterialId kGem = 40;  // registered as an item
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

using Row = std::vector<std::optional<Stack>>;

Stack loose(MaterialId m, uint32_t units) { return Stack{m, std::nullopt, std::nullopt, units, std::nullopt}; }
Stack named(Stack s, std::string detail) {
  s.detail = std::move(detail);
  return s;
}

TEST(Slots, GiveTopsUpThenFillsEmptySlots) {
  const ItemSet gems{kGem};
  struct Case {
    const char* name;
    Row before;
    std::optional<uint32_t> slot;
    Stack given;
    Row after;
    std::optional<Stack> leftover;
  };
  // An empty slot field means the whole row. With 2400 stone in slot 0, a gift of 100 puts 30
  // there and 70 in the next slot. With 27 gems held, 40 more merge only as a whole 27, giving 54,
  // and the other 13 start a slot of their own.
  const std::vector<Case> cases = {
      {"a small stack takes one slot", {{}, {}, {}}, {}, loose(kStone, 100), {loose(kStone, 100), {}, {}}, {}},
      {"past the limit spills into the next slot",
       {{}, {}, {}},
       {},
       loose(kStone, 3000),
       {loose(kStone, 2430), loose(kStone, 570), {}},
       {}},
      {"tops up before filling", {loose(kStone, 2400), {}}, {}, loose(kStone, 100),
       {loose(kStone, 2430), loose(kStone, 70)}, {}},
      {"items merge whole, the odd rest still fills", {loose(kGem, 27), {}}, {}, loose(kGem, 40),
       {loose(kGem, 54), loose(kGem, 13)}, {}},
      {"another detail never merges", {named(loose(kStone, 10), "x"), {}}, {}, loose(kStone, 5),
       {named(loose(kStone, 10), "x"), loose(kStone, 5)}, {}},
      {"named slot past the end", {{}, {}, {}, {}}, 5, loose(kStone, 7), {{}, {}, {}, {}}, loose(kStone, 7)},
      {"named slot of another kind", {loose(kOak, 1), {}}, 0, loose(kStone, 7), {loose(kOak, 1), {}},
       loose(kStone, 7)},
      {"no room anywhere", {loose(kOak, 1), loose(kStone, 2430)}, {}, loose(kStone, 7),
       {loose(kOak, 1), loose(kStone, 2430)}, loose(kStone, 7)},
      {"nothing given", {{}}, {}, loose(kStone, 0), {{}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slots row{"chest", c.before};
    EXPECT_EQ(row.give(gems, c.slot, c.given), c.leftover);
    EXPECT_EQ(row.slots, c.after);
  }
}

TEST(Slots, TakeMovesWholeGrainsOfExactlyTheKind) {
  const ItemSet gems{kGem};
  const Stack stone = loose(kStone, 1);
  const Stack gem = loose(kGem, 1);
  struct Case {
    const char* name;
    Row before;
    StackKey key;
    uint32_t wanted;
    bool plain;
    uint32_t taken;
    Row after;
  };
  // The first case wants 30: slot 0 gives its 10 and becomes empty, oak is passed over, and the
  // last slot gives 20 of its 25. The same 54 gems give 27 when 40 are wanted, but exactly 10 when
  // taken plainly.
  const std::vector<Case> cases = {
      {"across slots, emptying them", {loose(kStone, 10), loose(kOak, 5), loose(kStone, 25)}, stone.key(), 30, false,
       30, {{}, loose(kOak, 5), loose(kStone, 5)}},
      {"a key without detail leaves a named stack", {named(loose(kStone, 10), "x")}, stone.key(), 10, false, 0,
       {named(loose(kStone, 10), "x")}},
      {"less than an item takes nothing", {loose(kGem, 54)}, gem.key(), 10, false, 0, {loose(kGem, 54)}},
      {"40 of an item takes one item", {loose(kGem, 54)}, gem.key(), 40, false, 27, {loose(kGem, 27)}},
      {"plain takes what it asks", {loose(kGem, 54)}, gem.key(), 10, true, 10, {loose(kGem, 44)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slots row{"chest", c.before};
    EXPECT_EQ(c.plain ? row.take_plain(std::nullopt, c.key, c.wanted) : row.take(gems, std::nullopt, c.key, c.wanted),
              c.taken);
    EXPECT_EQ(row.slots, c.after);
  }

  Slots row{"chest", {loose(kStone, 10), loose(kStone, 10)}};
  // Naming slot 1 leaves the equal stack in slot 0 alone; slot 2 does not exist and yields 0.
  EXPECT_EQ(row.take_plain(1, stone.key(), 4), 4u);
  EXPECT_EQ(row.take_plain(2, stone.key(), 4), 0u);
  EXPECT_EQ(row.slots, (Row{loose(kStone, 10), loose(kStone, 6)}));
}

TEST(Slots, CountStopsAtTheUnitMaximum) {
  // Stone without detail adds up to kMax - 1 + 2, one past the range, so the count stays at kMax.
  // The stack with a detail is another kind and is counted apart.
  Slots row{"chest", {loose(kStone, kMax - 1), loose(kOak, 9), named(loose(kStone, 9), ""), loose(kStone, 2), {}}};
  EXPECT_EQ(row.count_matching(loose(kStone, 1).key()), kMax);
  EXPECT_EQ(row.count_matching(loose(kOak, 1).key()), 9u);
  EXPECT_EQ(row.count_matching(named(loose(kStone, 1), "").key()), 9u);
}

}  // namespace
}  // namespace varnok
