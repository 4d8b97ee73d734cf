/*
 * Checks the slot clicks through apply_click, and quick_move and transfer also by direct calls.
 * Left and right clicks are tables of cases that run() plays on a fresh one-slot inventory,
 * comparing the answer, the slot and the cursor. The quick move and transfer tests write slots
 * directly and then click in sequence, so later expectations in a test build on what earlier
 * clicks left behind. Several amounts sit next to the 2430-unit stack limit or the u32 maximum,
 * where gives and clicks part ways.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/inventory/inventory.h"

namespace varnok {
namespace {

constexpr MaterialId kOak = 3;
constexpr MaterialId kStone = 5;
// It behaves as an item only in tests that list it in the inventory's items; elsewhere it is just
// another loose material.
constexpr MaterialId kSword = 40;  // an item
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

using Row = std::vector<std::optional<Stack>>;

// With the optional fields left empty, two of these stacks of one material are the same kind and
// can merge.
Stack loose(MaterialId m, uint32_t units) { return Stack{m, std::nullopt, std::nullopt, units, std::nullopt}; }
// Takes the stack by value, so the caller's plain one stays as it was. The detail makes it another
// kind, which is why a named sword does not merge with a plain one.
Stack named(Stack s, std::string detail) {
  s.detail = std::move(detail);
  return s;
}

// A click on slot 0 of a one-slot main, from a given slot and cursor.
struct ClickCase {
  const char* name;
  uint8_t kind;
  uint32_t slot_grain;
  std::optional<Stack> held, carried;
  // The expected answer of apply_click, listed apart from the stacks because some right-click rows
  // expect true while both stacks stay as they were.
  bool changed;
  std::optional<Stack> held_after, carried_after;
};

void run(const std::vector<ClickCase>& cases) {
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A main of fixed size 1, built anew for each case so that nothing carries over between rows.
    Inventory inv(1, {});
    inv.items = {kSword};
    inv.slot_grain = c.slot_grain;
    // Written straight into the slot, past the checks of the giving methods, so that a case can
    // start from any count, even the u32 maximum.
    inv.views[0].slots[0] = c.held;
    inv.carried = c.carried;
    EXPECT_EQ(inv.apply_click(c.kind, kMainView, 0, std::nullopt), c.changed);
    EXPECT_EQ(inv.views[0].slots[0], c.held_after);
    EXPECT_EQ(inv.carried, c.carried_after);
  }
}

TEST(SlotClicks, LeftClickPicksUpPutsDownMergesOrExchanges) {
  const Stack sword = loose(kSword, 27);
  // 2420 + 30 = 2450 passes the 2430 limit and still merges, as clicks are bound only by u32. One
  // unit on a slot at the u32 maximum cannot merge, so the two stacks of stone trade places.
  run({
      {"both empty", 0, 1, {}, {}, false, {}, {}},
      {"pick up", 0, 1, loose(kStone, 9), {}, true, {}, loose(kStone, 9)},
      {"put down", 0, 1, {}, loose(kStone, 9), true, loose(kStone, 9), {}},
      {"merge past the give limit", 0, 1, loose(kStone, 2420), loose(kStone, 30), true, loose(kStone, 2450), {}},
      {"another kind exchanges", 0, 1, loose(kOak, 4), loose(kStone, 30), true, loose(kStone, 30), loose(kOak, 4)},
      {"a named sword on a plain one exchanges", 0, 1, sword, named(sword, "Biter"), true, named(sword, "Biter"),
       sword},
      {"a sum past u32 exchanges", 0, 1, loose(kStone, kMax), loose(kStone, 1), true, loose(kStone, 1),
       loose(kStone, kMax)},
  });
}

TEST(SlotClicks, RightClickPicksUpTheLargerHalfInSteps) {
  // The cursor gets the odd step: 7 units split 4 to 3. Of 41 sword units only one whole step of
  // 27 fits, so 27 are picked up and 14 stay. The unit gesture overrides a grain of 27 for stone
  // but not for the item.
  run({
      {"grain 1", 1, 1, loose(kStone, 100), {}, true, loose(kStone, 50), loose(kStone, 50)},
      {"grain 27", 1, 27, loose(kStone, 100), {}, true, loose(kStone, 46), loose(kStone, 54)},
      {"less than a step takes all", 1, 27, loose(kStone, 13), {}, true, {}, loose(kStone, 13)},
      {"odd count, grain 1", 1, 1, loose(kStone, 7), {}, true, loose(kStone, 3), loose(kStone, 4)},
      {"shift-right moves by the unit", 3, 27, loose(kStone, 100), {}, true, loose(kStone, 50), loose(kStone, 50)},
      {"an item moves whole", 1, 1, loose(kSword, 41), {}, true, loose(kSword, 14), loose(kSword, 27)},
      {"an item, shift-right", 3, 1, loose(kSword, 41), {}, true, loose(kSword, 14), loose(kSword, 27)},
  });
}

TEST(SlotClicks, RightClickPutsDownOneStep) {
  // A step larger than the cursor's stack is cut to what is there, so 5 units at grain 27 all go
  // down and the cursor ends empty. Where the slot refuses the piece, the cursor must show its
  // full 5 again.
  run({
      {"grain 1", 1, 1, {}, loose(kStone, 5), true, loose(kStone, 1), loose(kStone, 4)},
      {"grain 27 puts all 5", 1, 27, {}, loose(kStone, 5), true, loose(kStone, 5), {}},
      {"onto the same kind", 1, 1, loose(kStone, 2430), loose(kStone, 5), true, loose(kStone, 2431), loose(kStone, 4)},
      {"another kind: nothing moves, still true", 1, 1, loose(kOak, 3), loose(kStone, 5), true, loose(kOak, 3),
       loose(kStone, 5)},
      {"a full slot: nothing moves", 3, 1, loose(kStone, kMax), loose(kStone, 5), true, loose(kStone, kMax),
       loose(kStone, 5)},
      {"an item puts one item", 1, 1, {}, loose(kSword, 54), true, loose(kSword, 27), loose(kSword, 27)},
      {"both empty", 3, 1, {}, {}, false, {}, {}},
  });
}

TEST(SlotClicks, UnknownKindOrMissingSlotChangesNothing) {
  // The main has 28 slots here, so slot 28 below is the first index past its end.
  Inventory inv(std::nullopt, {});
  inv.views[0].slots[0] = loose(kStone, 5);
  // Comparing with a full copy covers the cursor, items and settings as well as the slots.
  const Inventory before = inv;
  EXPECT_FALSE(inv.apply_click(4, kMainView, 0, std::nullopt));
  EXPECT_FALSE(inv.apply_click(255, kMainView, 0, std::nullopt));
  for (uint8_t kind = 0; kind < 4; ++kind) {
    EXPECT_FALSE(inv.apply_click(kind, kMainView, 28, std::nullopt));
    EXPECT_FALSE(inv.apply_click(kind, "nowhere", 0, std::nullopt));
  }
  EXPECT_EQ(inv, before);
}

TEST(SlotClicks, QuickMoveCrossesTheHotbarBoundary) {
  Inventory inv(std::nullopt, {});
  // The reference stays good through the test because quick_move changes slots in place and never
  // resizes the row.
  Row& row = inv.views[0].slots;
  row[2] = loose(kOak, 1);
  row[5] = loose(kStone, 10);
  row[12] = loose(kStone, 2430);
  row[20] = loose(kStone, 1);
  // From the bag: first the same kind in the hotbar, ignoring the give limit.
  EXPECT_TRUE(inv.apply_click(2, kMainView, 12, std::nullopt));
  // Only slots 0 to 8 are searched from slot 12, so the single stone in slot 20 is left alone: 10
  // + 2430 = 2440.
  EXPECT_EQ(row[5], loose(kStone, 2440));
  EXPECT_FALSE(row[12]);

  // The same kind already full to u32: the rest goes to the first empty target.
  row[5] = loose(kStone, kMax - 3);
  row[12] = loose(kStone, 10);
  EXPECT_TRUE(inv.quick_move(kMainView, 12, kHotbarSlots));
  // Slot 5 had room for 3 of the 10 units; the other 7 land in slot 0, the first empty one.
  EXPECT_EQ(row[5], loose(kStone, kMax));
  EXPECT_EQ(row[0], loose(kStone, 7));

  // From the hotbar to the bag: slot 20 holds stone.
  EXPECT_TRUE(inv.quick_move(kMainView, 0, kHotbarSlots));
  // Slot 9 is empty and comes earlier, but merging goes over the whole range before an empty slot
  // is looked for, so 7 join the 1.
  EXPECT_EQ(row[20], loose(kStone, 8));
  EXPECT_FALSE(row[0]);

  // No room: the stack stays, and the answer is still true.
  for (uint32_t i = 9; i < 28; ++i) row[i] = loose(kSword, 27);
  EXPECT_TRUE(inv.quick_move(kMainView, 2, kHotbarSlots));
  EXPECT_EQ(row[2], loose(kOak, 1));
  EXPECT_FALSE(inv.quick_move(kMainView, 3, kHotbarSlots));  // an empty slot
}

TEST(SlotClicks, QuickMoveOfAnItemMergesWholeItems) {
  Inventory inv(std::nullopt, {});
  // Makes the grain a whole item; without it all 40 units would merge into slot 1.
  inv.items = {kSword};
  Row& row = inv.views[0].slots;
  row[1] = loose(kSword, 27);
  row[10] = loose(kSword, 40);
  EXPECT_TRUE(inv.quick_move(kMainView, 10, kHotbarSlots));
  EXPECT_EQ(row[1], loose(kSword, 54));
  // The 13 units short of an item cannot merge, yet the remainder moves into an empty slot as it
  // is.
  EXPECT_EQ(row[0], loose(kSword, 13));
  EXPECT_FALSE(row[10]);
}

TEST(SlotClicks, TransferGivesUpToTheLimitAndPutsTheRestBack) {
  const std::vector<ViewSize> views = {{"chest", 2}};
  Inventory inv(std::nullopt, views);
  inv.views[0].slots[4] = loose(kStone, 3000);
  EXPECT_TRUE(inv.apply_click(2, kMainView, 4, "chest"));
  // 3000 units split at the stack limit: 2430 in the first slot and 570 in the second.
  EXPECT_EQ(inv.view("chest")->slots, (Row{loose(kStone, 2430), loose(kStone, 570)}));
  EXPECT_FALSE(inv.views[0].slots[4]);

  Inventory full(std::nullopt, views);
  full.view("chest")->slots = {loose(kOak, 2430), loose(kOak, 2430)};
  full.views[0].slots[4] = loose(kStone, 3000);
  const Inventory before = full;
  // Both slots hold another kind, so the whole stack comes back and the inventory must equal its
  // earlier copy.
  EXPECT_FALSE(full.transfer(kMainView, 4, "chest"));
  EXPECT_EQ(full, before);

  // Part of it fits: true, the rest back in the source slot.
  full.view("chest")->slots[1] = loose(kStone, 2400);
  EXPECT_TRUE(full.transfer(kMainView, 4, "chest"));
  // The chest's stone had room for 2430 - 2400 = 30 units, which leaves 2970.
  EXPECT_EQ(full.views[0].slots[4], loose(kStone, 2970));

  // The target never grows, even a growing main; a target equal to the clicked
  // view means the main.
  Inventory back(std::nullopt, views);
  for (auto& slot : back.views[0].slots) slot = loose(kOak, 2430);
  back.view("chest")->slots[0] = loose(kStone, 5);
  // The call is redirected to the main, which is full of oak, so the stone returns to the chest.
  EXPECT_FALSE(back.apply_click(2, "chest", 0, "chest"));
  EXPECT_EQ(back.views[0].slots.size(), 28u);
  EXPECT_EQ(back.view("chest")->slots[0], loose(kStone, 5));
  // Called directly, transfer has no redirection to the main and refuses equal names.
  EXPECT_FALSE(back.transfer("chest", 0, "chest"));
  EXPECT_FALSE(back.transfer("chest", 1, kMainView));  // empty slot
}

}  // namespace
}  // namespace varnok
