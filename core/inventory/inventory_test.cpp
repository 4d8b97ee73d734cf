/*
 * Checks an inventory by asserting both what its operations return and the state they leave in the
 * views and the carried stack. The tests write slots directly to set a scene, call an operation,
 * then read the row through main_row(). Several refusals are compared with a copy taken
 * beforehand, so a partial change fails as well. Much of the arithmetic rests on 27 units to an
 * item and 2430 to a full slot.
 */
#include "core/inventory/inventory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnok {
namespace {

constexpr MaterialId kOak = 3;
constexpr MaterialId kStone = 5;
constexpr MaterialId kSword = 40;  // an item
constexpr MaterialId kGem = 41;    // an item

using Row = std::vector<std::optional<Stack>>;

// Values follow Stack's field order. With no shape, cells or detail, an item counts 27 units and a
// slot fills at 90 * 27 = 2430.
Stack loose(MaterialId m, uint32_t units) { return Stack{m, std::nullopt, std::nullopt, units, std::nullopt}; }

// Without a size the main view has 28 slots and can grow; with one it is fixed. Sword and gem move
// 27 units at a time, oak and stone singly.
Inventory with_items(std::optional<uint32_t> main_size = std::nullopt) {
  Inventory inv(main_size, {});
  inv.items = {kSword, kGem};
  return inv;
}

const Row& main_row(const Inventory& inv) { return inv.view(kMainView)->slots; }

TEST(Inventory, NewHasMainFirstAndSkipsARegisteredMain) {
  Inventory plain(std::nullopt, {});
  ASSERT_EQ(plain.views.size(), 1u);
  EXPECT_EQ(plain.views[0], (Slots{"player:main", Row(28)}));
  EXPECT_FALSE(plain.main_fixed);
  EXPECT_EQ(plain.slot_grain, 1u);

  // The list names a main of 9 slots, yet the result has 28: the size comes from the first
  // argument, and the main stays at index 0 although the bench is listed first.
  const std::vector<ViewSize> registered = {{"bench:tools", 4}, {"player:main", 9}};
  Inventory inv(std::nullopt, registered);
  ASSERT_EQ(inv.views.size(), 2u);
  EXPECT_EQ(inv.views[0].slots.size(), 28u);
  EXPECT_EQ(inv.views[1], (Slots{"bench:tools", Row(4)}));

  Inventory fixed(9, registered);
  EXPECT_TRUE(fixed.main_fixed);
  EXPECT_EQ(fixed.views[0].slots.size(), 9u);
}

TEST(Inventory, PutStackGrowsUnlessTheMainIsFixed) {
  // 28 full slots of another kind.
  Inventory growing = with_items();
  // Full slots of oak leave stone nothing to top up and no empty slot, so stone can only land in
  // new slots.
  for (auto& slot : growing.views[0].slots) slot = loose(kOak, 2430);
  Inventory fixed = growing;
  fixed.main_fixed = true;

  EXPECT_EQ(growing.put_stack(kMainView, loose(kStone, 3000)), std::nullopt);
  ASSERT_EQ(main_row(growing).size(), 30u);
  EXPECT_EQ(main_row(growing)[28], loose(kStone, 2430));
  EXPECT_EQ(main_row(growing)[29], loose(kStone, 570));

  const Inventory before = fixed;
  EXPECT_EQ(fixed.put_stack(kMainView, loose(kStone, 3000)), loose(kStone, 3000));
  EXPECT_EQ(fixed, before);

  // A registered view grows even when the main is fixed.
  Inventory bench(9, std::vector<ViewSize>{{"bench", 1}});
  EXPECT_EQ(bench.put_stack("bench", loose(kStone, 3000)), std::nullopt);
  EXPECT_EQ(bench.view("bench")->slots, (Row{loose(kStone, 2430), loose(kStone, 570)}));

  EXPECT_EQ(bench.put_stack("nowhere", loose(kStone, 5)), loose(kStone, 5));
  EXPECT_EQ(bench.put_stack(kMainView, loose(kStone, 0)), std::nullopt);
}

TEST(Inventory, PutStackKeepsLessThanAnItemAsLeftover) {
  Inventory inv = with_items();
  // 40 units hold one whole gem of 27; the other 13 come back although empty slots remain.
  // Slots::give would put such a remainder into an empty slot, so put_stack is stricter.
  EXPECT_EQ(inv.put_stack(kMainView, loose(kGem, 40)), loose(kGem, 13));
  EXPECT_EQ(main_row(inv)[0], loose(kGem, 27));
  EXPECT_FALSE(main_row(inv)[1]);
  EXPECT_EQ(main_row(inv).size(), 28u);
}

TEST(Inventory, GiveToSlotIsAllOrNothing) {
  Stack cut13 = loose(kGem, 13);
  cut13.shape = 0x1FFF;
  Stack empty_mask = loose(kGem, 27);
  // No set bits means 0 units per item and a limit of 0, so a slot has no room for it.
  empty_mask.shape = 0u;
  struct Case {
    const char* name;
    std::optional<Stack> held;
    Stack given;
    uint32_t slot;
    bool accepted;
  };
  // Acceptance needs whole items and room for all of them. A slot with 2376 gems takes 54 more and
  // lands exactly on 2430; with 2400 there is room for 30, and the give is refused, not cut down
  // to 27.
  const std::vector<Case> cases = {
      {"part of an item", {}, loose(kGem, 40), 0, false},
      {"two whole items into an empty slot", {}, loose(kGem, 54), 0, true},
      {"no room for them", loose(kGem, 2400), loose(kGem, 54), 0, false},
      {"room exactly", loose(kGem, 2376), loose(kGem, 54), 0, true},
      {"another kind", loose(kOak, 1), loose(kGem, 27), 0, false},
      {"past the limit", {}, loose(kStone, 2431), 0, false},
      {"whole cut items", {}, [&] { Stack s = cut13; s.units = 26; return s; }(), 0, true},
      {"an item with an empty mask", {}, empty_mask, 0, false},
      {"nothing", {}, loose(kStone, 0), 0, false},
      {"slot past the end", {}, loose(kStone, 1), 28, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inventory inv = with_items();
    inv.views[0].slots[0] = c.held;
    const Inventory before = inv;
    EXPECT_EQ(inv.give_to_slot(kMainView, c.slot, c.given), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(main_row(inv)[0]->units, (c.held ? c.held->units : 0) + c.given.units);
    } else {
      EXPECT_EQ(inv, before);
    }
  }
}

TEST(Inventory, TakesByWholeGrains) {
  Inventory inv = with_items();
  inv.views[0].slots[2] = loose(kGem, 54);
  inv.views[0].slots[3] = loose(kStone, 10);
  // 40 rounds down to one gem of 27, leaving 27 of the 54. The next take empties the slot, which
  // must then hold no stack instead of one with 0 units.
  EXPECT_EQ(inv.take_from_slot(kMainView, 2, loose(kGem, 1).key(), 40), 27u);
  EXPECT_EQ(inv.take_from_slot(kMainView, 2, loose(kGem, 1).key(), 27), 27u);
  EXPECT_FALSE(main_row(inv)[2]);
  EXPECT_EQ(inv.take_from_slot(kMainView, 3, loose(kGem, 1).key(), 5), 0u);
  EXPECT_EQ(inv.take_from_slot(kMainView, 99, loose(kStone, 1).key(), 5), 0u);
  EXPECT_EQ(inv.take(kMainView, loose(kStone, 1).key(), 4), 4u);
  EXPECT_EQ(inv.take("nowhere", loose(kStone, 1).key(), 4), 0u);
  EXPECT_EQ(main_row(inv)[3], loose(kStone, 6));
}

TEST(Inventory, WouldFitTriesOnACopy) {
  const std::vector<Stack> hundred(100, loose(kStone, 2430));
  Inventory growing = with_items();
  EXPECT_TRUE(growing.would_fit(kMainView, hundred));

  Inventory fixed = with_items(2);
  fixed.views[0].slots[0] = loose(kStone, 2400);
  const Inventory before = fixed;
  // 30 stone bring slot 0 from 2400 to 2430, which leaves slot 1 free for the oak. With 31, one
  // unit is left over in slot 0's place and the oak no longer fits as well.
  EXPECT_TRUE(fixed.would_fit(kMainView, std::vector<Stack>{loose(kStone, 30), loose(kOak, 2430)}));
  // Each stack takes the room the ones before it left.
  EXPECT_FALSE(fixed.would_fit(kMainView, std::vector<Stack>{loose(kStone, 31), loose(kOak, 2430)}));
  EXPECT_FALSE(fixed.would_fit(kMainView, std::vector<Stack>{loose(kOak, 2430), loose(kOak, 1)}));
  EXPECT_EQ(fixed, before);
}

TEST(Inventory, ConsolidateListsOneEntryPerKind) {
  Inventory inv = with_items();
  inv.views[0].slots[0] = loose(kStone, 4);
  inv.views[0].slots[5] = loose(kOak, 2);
  inv.views[0].slots[9] = loose(kStone, 6);
  // Oak comes first because entries sort by material, 3 before 5, not by slot. The stone of slots
  // 0 and 9 adds up to 10.
  EXPECT_EQ(inv.consolidate(kMainView), (std::vector<Stack>{loose(kOak, 2), loose(kStone, 10)}));
  EXPECT_TRUE(inv.consolidate("nowhere").empty());
}

TEST(Inventory, SwapOffhand) {
  const Stack sword = loose(kSword, 27);
  Inventory inv = with_items();
  inv.views[0].slots[3] = sword;
  // The off-hand is slot 27, the last of a default main. The call returns false when there is
  // nothing to swap: the slot is the off-hand itself, lies past the end, or both are empty.
  EXPECT_TRUE(inv.swap_offhand(kMainView, 3));
  EXPECT_FALSE(main_row(inv)[3]);
  EXPECT_EQ(main_row(inv)[27], sword);
  EXPECT_FALSE(inv.swap_offhand(kMainView, 27));
  EXPECT_FALSE(inv.swap_offhand(kMainView, 28));  // past the end
  EXPECT_TRUE(inv.swap_offhand(kMainView, 5));    // an empty slot takes the off-hand's stack
  EXPECT_EQ(main_row(inv)[5], sword);
  EXPECT_FALSE(inv.swap_offhand(kMainView, 6));  // both empty
  // A view one short of the off-hand has no slot 27 to swap with.
  for (const uint32_t size : {9u, 27u}) {
    Inventory small = with_items(size);
    small.views[0].slots[0] = sword;
    EXPECT_FALSE(small.swap_offhand(kMainView, 0)) << size;
    EXPECT_EQ(small.views[0].slots[0], sword) << size;
  }
}

TEST(Inventory, PutBackCarriedKeepsWhatDidNotFit) {
  Inventory inv = with_items(1);
  inv.views[0].slots[0] = loose(kStone, 2370);
  inv.carried = loose(kStone, 100);
  // Slot 0 has room for 60 up to 2430, so 40 of the 100 stay carried. True means something moved;
  // with the slot full, the second call moves nothing and returns false.
  EXPECT_TRUE(inv.put_back_carried(kMainView));
  EXPECT_EQ(inv.carried, loose(kStone, 40));
  EXPECT_EQ(main_row(inv)[0], loose(kStone, 2430));
  EXPECT_FALSE(inv.put_back_carried(kMainView));
  EXPECT_EQ(inv.carried, loose(kStone, 40));

  Inventory roomy = with_items();
  roomy.carried = loose(kStone, 100);
  EXPECT_TRUE(roomy.put_back_carried(kMainView));
  EXPECT_FALSE(roomy.carried);
  EXPECT_FALSE(roomy.put_back_carried(kMainView));
}

TEST(Inventory, GiveToCarriedMergesOrFallsBackToTheView) {
  Inventory inv = with_items(1);
  EXPECT_EQ(inv.give_to_carried(kMainView, loose(kStone, 5)), std::nullopt);
  EXPECT_EQ(inv.carried, loose(kStone, 5));
  EXPECT_EQ(inv.give_to_carried(kMainView, loose(kStone, 7)), std::nullopt);
  EXPECT_EQ(inv.carried, loose(kStone, 12));
  EXPECT_EQ(inv.give_to_carried(kMainView, loose(kOak, 3000)), loose(kOak, 570));
  EXPECT_EQ(inv.carried, loose(kStone, 12));
  EXPECT_EQ(main_row(inv)[0], loose(kOak, 2430));

  Inventory full_cursor = with_items();
  // The carried stack is not held to the slot limit, only to the 32-bit range. One more unit would
  // overflow it, so that unit lands in the view.
  full_cursor.carried = loose(kStone, 0xFFFFFFFF);
  EXPECT_EQ(full_cursor.give_to_carried(kMainView, loose(kStone, 1)), std::nullopt);
  EXPECT_EQ(full_cursor.carried->units, 0xFFFFFFFFu);
  EXPECT_EQ(main_row(full_cursor)[0], loose(kStone, 1));
}

TEST(Inventory, SplitCarried) {
  struct Case {
    const char* name;
    Stack carried;
    uint32_t slot_grain;
    SplitMode mode;
    uint32_t split;
  };
  Stack cut = loose(kStone, 20);
  cut.shape = 0x1FF;
  // For loose stone, Grain takes slot_grain units, or what is carried if that is less. Whole
  // pieces override it: a 9-cell cut gives 9 though the grain is 27, and a gem gives 27 though the
  // grain is 1 or the mode is One.
  const std::vector<Case> cases = {
      {"all", loose(kStone, 100), 27, SplitMode::All, 100},
      {"one grain of 27", loose(kStone, 100), 27, SplitMode::Grain, 27},
      {"one grain of 1", loose(kStone, 100), 1, SplitMode::Grain, 1},
      {"grain 0 counts as 1", loose(kStone, 100), 0, SplitMode::Grain, 1},
      {"one unit", loose(kStone, 100), 27, SplitMode::One, 1},
      {"grain capped at a whole cut", cut, 27, SplitMode::Grain, 9},
      {"an item by grain", loose(kGem, 40), 1, SplitMode::Grain, 27},
      {"an item by unit", loose(kGem, 40), 1, SplitMode::One, 27},
      {"less than asked", loose(kStone, 5), 27, SplitMode::Grain, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inventory inv = with_items();
    inv.slot_grain = c.slot_grain;
    inv.carried = c.carried;
    const std::optional<Stack> piece = inv.split_carried(c.mode);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->units, c.split);
    EXPECT_EQ(piece->material, c.carried.material);
    EXPECT_EQ(piece->shape, c.carried.shape);
    if (c.split == c.carried.units) {
      EXPECT_FALSE(inv.carried);
    } else {
      EXPECT_EQ(inv.carried->units, c.carried.units - c.split);
    }
  }
  Inventory empty = with_items();
  EXPECT_EQ(empty.split_carried(SplitMode::All), std::nullopt);
}

}  // namespace
}  // namespace varnok
