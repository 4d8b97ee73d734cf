/*
 * Tests the shared state's inventory calls: storing, giving, taking, swapping, dropping and
 * reading stacks, and translating them for a client. A typical test builds a state, stores an
 * inventory made by the holding helper, makes one call and then checks its answer together with
 * the player's changed mark. Storing an inventory sets that mark and taking the mark clears it, so
 * a test must take it once after storing before a later mark can be credited to the call under
 * test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "server/state/test_support.h"

namespace varnok {
namespace {

using testing::make_state;
using testing::player;

constexpr MaterialId kStone = 5;
constexpr MaterialId kDirt = 7;

// The fields are material, shape, cells, units and detail, so two loose stacks of one material
// differ in units alone and can be compared whole.
Stack loose(MaterialId m, uint32_t units) { return Stack{m, std::nullopt, std::nullopt, units, std::nullopt}; }

// A player whose main view holds `stacks` from slot 0 on.
Inventory holding(std::vector<std::optional<Stack>> stacks, std::optional<uint32_t> main = std::nullopt) {
  // Without a main size the view gets its default slots, and the tests here fill up to 28 of them;
  // a given size fixes it. The loop doesn't check the bound, so stacks must not be longer than the
  // view: four stacks need a main of at least 4.
  Inventory inv(main, {});
  for (size_t i = 0; i < stacks.size(); ++i) inv.views[0].slots[i] = stacks[i];
  return inv;
}

TEST(SharedInventories, ChangesAreMarkedOnceUntilTaken) {
  auto state = make_state();
  state->store_inventory(player(1), holding({loose(kStone, 27)}));
  // The mark is a flag, not a count: storing already set it, this call adds nothing, and the first
  // take clears both.
  state->mark_inventory_changed(player(1));
  EXPECT_TRUE(state->take_inventory_changed(player(1)));
  EXPECT_FALSE(state->take_inventory_changed(player(1)));

  // Kind 2 without a target moves slot 3 out of the hotbar part.
  state->store_inventory(player(1), holding({std::nullopt, std::nullopt, std::nullopt, loose(kStone, 27)}));
  ASSERT_TRUE(state->take_inventory_changed(player(1)));
  EXPECT_TRUE(state->apply_inventory_click(player(1), kMainView, 3, 2, std::nullopt));
  EXPECT_TRUE(state->take_inventory_changed(player(1)));
  auto inv = state->inventory_snapshot(player(1));
  EXPECT_FALSE(inv->views[0].slots[3]);
  EXPECT_FALSE(state->apply_inventory_click(player(2), kMainView, 3, 0, std::nullopt));
}

TEST(SharedInventories, OffhandSwapsOnlyWhatCanBeSwapped) {
  struct Case {
    uint32_t slot;
    std::optional<uint32_t> main_size;
    bool filled;
    bool swapped;
  };
  // The refusals in turn: 27 is the offhand slot itself, 40 lies past the 28 slots, slot 1 is as
  // empty as the offhand, and a main view of 20 slots has no slot 27 to swap with. The last case
  // has a stack in slot 0 and an offhand slot to receive it.
  for (Case c : {Case{27, std::nullopt, true, false}, Case{40, std::nullopt, true, false},
                 Case{1, std::nullopt, false, false}, Case{0, 20u, true, false}, Case{0, std::nullopt, true, true}}) {
    auto state = make_state();
    // GCC 12 at -O3 takes the copied empty slot's stack for an uninitialised one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    state->store_inventory(player(1), holding({c.filled ? std::optional(loose(kStone, 27)) : std::nullopt}, c.main_size));
#pragma GCC diagnostic pop
    ASSERT_TRUE(state->take_inventory_changed(player(1)));
    EXPECT_EQ(state->swap_offhand(player(1), c.slot), c.swapped) << c.slot;
    EXPECT_EQ(state->take_inventory_changed(player(1)), c.swapped);
    if (c.swapped) {
      EXPECT_TRUE(state->inventory_snapshot(player(1))->views[0].slots[27]);
    }
  }
}

TEST(SharedInventories, EnsuringViewsKeepsAnExistingInventory) {
  SharedTables t;
  t.inventory_views = {{"m:bag", 4}};
  t.item_materials = {kDirt};
  t.slot_grain = 3;
  auto state = make_state(std::move(t));
  state->ensure_player_views(player(1));
  auto first = state->inventory_snapshot(player(1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->views.size(), 2u);
  EXPECT_EQ(first->items, ItemSet{kDirt});
  EXPECT_EQ(first->slot_grain, 3u);
  state->give_to_player(player(1), kMainView, std::nullopt, loose(kStone, 1));  // not connected: nothing
  state->put_stack(player(1), {loose(kStone, 27)});
  state->ensure_player_views(player(1));
  // A second ensure that built a fresh inventory would lose the stone and leave 0 stacks here.
  EXPECT_EQ(state->main_inventory(player(1)).size(), 1u);
  state->remove_inventory(player(1));
  EXPECT_FALSE(state->inventory_snapshot(player(1)));
}

TEST(SharedInventories, ClientStacksUseTheClientsMaterialNumbers) {
  SharedTables t;
  t.material_mapping.pass_through = false;
  // Indexed by the server's material number: 5 has no client number, 7 becomes 12, and 40 lies
  // past the 8 entries. Both misses fall back to 1 rather than failing.
  t.material_mapping.table = {0, 1, 2, 3, 4, ClientMaterialMap::kNone, 6, 12};
  auto state = make_state(std::move(t));

  EXPECT_EQ(state->stack_for_client(loose(kStone, 9)).material, 1);  // no client id
  EXPECT_EQ(state->stack_for_client(loose(kDirt, 9)).material, 12);
  EXPECT_EQ(state->stack_for_client(loose(40, 9)).material, 1);  // past the table

  BlockCells cells{};
  cells[1] = kStone;
  cells[2] = kDirt;
  Stack mixed{kStone, 0x6, cells, 3, "tag"};
  wire::WireStack w = state->stack_for_client(mixed);
  ASSERT_EQ(w.cells.size(), 27u);
  EXPECT_EQ(w.cells[0], 0);  // air stays air
  EXPECT_EQ(w.cells[1], 1);
  EXPECT_EQ(w.cells[2], 12);
  EXPECT_EQ(w.shape, 0x6u);
  EXPECT_EQ(w.detail, "tag");
}

TEST(SharedInventories, ViewSlotsCarryTheSameCursorInEveryView) {
  SharedTables t;
  t.inventory_views = {{"m:bag", 2}};
  auto state = make_state(std::move(t));
  EXPECT_TRUE(state->view_slots_message(player(1)).empty());
  Inventory inv = state->new_inventory();
  inv.carried = loose(kStone, 4);
  state->store_inventory(player(1), std::move(inv));
  auto messages = state->view_slots_message(player(1));
  ASSERT_EQ(messages.size(), 2u);
  const auto& main = std::get<wire::ServerMessage::ViewSlots>(messages[0].value);
  const auto& bag = std::get<wire::ServerMessage::ViewSlots>(messages[1].value);
  EXPECT_EQ(main.view, "player:main");
  EXPECT_EQ(main.slots.size(), 28u);
  EXPECT_EQ(bag.view, "m:bag");
  ASSERT_TRUE(main.carried);
  EXPECT_EQ(main.carried, bag.carried);

  auto one = state->view_slots_message(player(1), "m:bag");
  ASSERT_TRUE(one);
  const auto& only_bag = std::get<wire::ServerMessage::ViewSlots>(one->value);
  EXPECT_EQ(only_bag.view, "m:bag");
  EXPECT_EQ(only_bag.slots, bag.slots);
  EXPECT_EQ(only_bag.carried, bag.carried);
  EXPECT_FALSE(state->view_slots_message(player(1), "m:box"));
}

TEST(SharedInventories, ADropThatFitsNowhereIsDroppedAtThePlayerNotLost) {
  auto state = make_state();
  state->sim->tick = 3;
  auto joined = state->join_player(player(1), "Ann");
  // A full fixed main view and a different stack on the cursor.
  std::vector<std::optional<Stack>> full(4, loose(kStone, 90 * 27));
  // Four slots of 90 * 27 = 2430 units are as full as a slot gets, and a main size of 4 keeps the
  // view from growing. Stone on the cursor can't merge with dirt, so the drop has no place left to
  // go.
  Inventory inv = holding(full, 4);
  inv.carried = loose(kStone, 1);
  state->store_inventory(player(1), std::move(inv));
  ASSERT_TRUE(state->take_inventory_changed(player(1)));

  state->give_unclaimed_drops(player(1), loose(kDirt, 5));
  EXPECT_TRUE(state->take_inventory_changed(player(1)));
  auto drops = state->take_stacks_to_drop();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].domain, "overworld");
  EXPECT_EQ(drops[0].chunk, (ChunkPos{0, 0, 0}));
  EXPECT_EQ(drops[0].offset, (std::array<float, 3>{1.5f, 3.0f, 1.5f}));
  EXPECT_EQ(drops[0].stack, loose(kDirt, 5));
  EXPECT_EQ(state->inventory_snapshot(player(1))->carried, loose(kStone, 1));

  // A dig yield that does not fit is dropped too.
  state->put_stack(player(1), {loose(kDirt, 27)});
  drops = state->take_stacks_to_drop();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].stack, loose(kDirt, 27));
}

TEST(SharedInventories, GiftsIntoASlotAreAllOrNothing) {
  auto state = make_state();
  auto joined = state->join_player(player(1), "Ann");
  EXPECT_EQ(state->give_to_player(player(2), kMainView, std::nullopt, loose(kStone, 9)), 9u);
  state->store_inventory(player(1), holding({loose(kDirt, 27)}));
  ASSERT_TRUE(state->take_inventory_changed(player(1)));

  // Slot 0 holds dirt, so the stone is refused whole and nothing is marked; slot 1 is empty and
  // takes all 9.
  EXPECT_EQ(state->give_to_player(player(1), kMainView, 0u, loose(kStone, 9)), 9u);
  EXPECT_FALSE(state->take_inventory_changed(player(1)));
  EXPECT_EQ(state->give_to_player(player(1), kMainView, 1u, loose(kStone, 9)), 0u);
  EXPECT_TRUE(state->take_inventory_changed(player(1)));

  // The match stack has 0 units because only its key counts; the amount is the last argument.
  // Taking 4 of 9 leaves 5, so the request for 100 below gets 5 and the next one 0.
  EXPECT_EQ(state->take_from_player(player(1), kMainView, std::nullopt, loose(kStone, 0), 4), 4u);
  EXPECT_TRUE(state->take_inventory_changed(player(1)));
  EXPECT_EQ(state->take_from_main(player(1), loose(kStone, 0), 100), 5u);
  EXPECT_EQ(state->take_from_main(player(1), loose(kStone, 0), 100), 0u);

  // A fixed, full main view: nothing fits, nothing is marked; a part that fits is.
  state->store_inventory(player(1), holding({loose(kStone, 90 * 27 - 2)}, 1));
  ASSERT_TRUE(state->take_inventory_changed(player(1)));
  EXPECT_EQ(state->give_to_player(player(1), kMainView, std::nullopt, loose(kDirt, 5)), 5u);
  EXPECT_FALSE(state->take_inventory_changed(player(1)));
  // The slot holds 2428 of 2430 units, so 2 of the 5 fit and 3 come back. Without a slot number a
  // gift may be split, and the part that fits is enough to mark the inventory.
  EXPECT_EQ(state->give_to_player(player(1), kMainView, std::nullopt, loose(kStone, 5)), 3u);
  EXPECT_TRUE(state->take_inventory_changed(player(1)));
}

TEST(SharedInventories, HeldStacksAreTheSelectedSlotAndTheOffhand) {
  auto state = make_state();
  std::vector<std::optional<Stack>> slots(28);
  slots[3] = loose(kStone, 3);
  slots[27] = loose(kDirt, 27);
  state->store_inventory(player(1), holding(slots));
  state->select_slot(player(1), 3);
  auto [hand, off] = state->held_stacks(player(1));
  EXPECT_EQ(hand, loose(kStone, 3));
  EXPECT_EQ(off, loose(kDirt, 27));

  // A main view of 27 slots ends at index 26, so neither slot 30 nor the offhand at 27 exists, and
  // both hands read as empty rather than past the end.
  state->store_inventory(player(1), holding({loose(kStone, 1)}, 27));
  state->select_slot(player(1), 30);
  auto [hand2, off2] = state->held_stacks(player(1));
  EXPECT_FALSE(hand2);
  EXPECT_FALSE(off2);
}

// The list form keeps its last answer while nobody holds the inventories; it
// must still see every change, whichever way it was made.
TEST(SharedInventories, HeldStacksOfManyFollowEveryChange) {
  auto state = make_state();
  std::vector<std::optional<Stack>> slots(28);
  slots[0] = loose(kStone, 1);
  slots[27] = loose(kDirt, 2);
  for (uint8_t n : {1, 2, 3}) state->store_inventory(player(n), holding(slots));
  struct Step {
    const char* name;
    std::function<void(SharedState&)> change;
    std::vector<uint8_t> players;
  };
  // Selecting a slot never touches the inventories, so it is caught by comparing the selected
  // slots, while a gift, a take or a direct write is caught because it locked the inventories.
  // Players are listed in ascending order, as the list form needs.
  const Step steps[] = {
      {"first answer", [](SharedState&) {}, {1, 2, 3}},
      {"nothing changed", [](SharedState&) {}, {1, 2, 3}},
      {"a slot selected", [](SharedState& s) { s.select_slot(player(2), 27); }, {1, 2, 3}},
      {"a gift", [](SharedState& s) { s.give_to_player(player(1), kMainView, 0, loose(kStone, 4)); }, {1, 2, 3}},
      {"a take", [](SharedState& s) { s.take_from_main(player(3), loose(kStone, 1), 1); }, {1, 2, 3}},
      {"a change made under the lock", [](SharedState& s) {
         (*s.inventories.lock())->at(player(2)).views[0].slots[27] = loose(kStone, 9);
       }, {1, 2, 3}},
      {"one player fewer", [](SharedState&) {}, {1, 3}},
      {"an inventory replaced", [](SharedState& s) { s.store_inventory(player(3), holding({loose(kDirt, 5)})); }, {1, 3}},
      {"an inventory removed", [](SharedState& s) { s.remove_inventory(player(1)); }, {1, 2, 3}},
      {"the selection back", [](SharedState& s) { s.select_slot(player(2), 0); }, {1, 2, 3}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<PlayerUuid> list;
    for (uint8_t n : step.players) list.push_back(player(n));
    // Answered once before the change, so that a change it missed would
    // show as the old answer.
    (void)state->held_stacks(list);
    step.change(*state);
    const auto many = state->held_stacks(list);
    ASSERT_EQ(many.size(), list.size());
    // The single form reads the tables afresh on each call, so it serves as the yardstick for the
    // remembered answer.
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(many[i], state->held_stacks(list[i])) << i;
  }
}

TEST(SharedInventories, RoomIsCheckedOnlyInAFixedMainView) {
  auto open = make_state();
  open->store_inventory(player(1), holding(std::vector<std::optional<Stack>>(28, loose(kStone, 90 * 27))));
  const std::vector<Stack> yield{loose(kDirt, 27)};
  // All 28 slots are full of stone, yet the answer is yes: the tables fix no main size, so the
  // view may grow.
  EXPECT_TRUE(open->main_has_room(player(1), yield));

  SharedTables t;
  t.main_slots = 1;
  auto fixed = make_state(std::move(t));
  // Player 1 has no inventory here yet; put_stack would create one for the stacks, so there is
  // room.
  EXPECT_TRUE(fixed->main_has_room(player(1), yield));
  fixed->store_inventory(player(1), holding({loose(kStone, 90 * 27)}, 1));
  EXPECT_FALSE(fixed->main_has_room(player(1), yield));
  testing::poison(fixed->inventories);
  EXPECT_FALSE(fixed->main_has_room(player(1), yield));
  EXPECT_FALSE(fixed->inventory_snapshot(player(1)));
}

TEST(SharedInventories, EmptyPutsAndSplitsChangeNothing) {
  auto state = make_state();
  state->put_stack(player(1), {});
  // An empty list returns before the lock, so it neither creates an inventory nor marks the
  // player.
  EXPECT_FALSE(state->take_inventory_changed(player(1)));
  Inventory inv = state->new_inventory();
  inv.carried = loose(kStone, 10);
  state->store_inventory(player(1), std::move(inv));
  ASSERT_TRUE(state->take_inventory_changed(player(1)));
  auto piece = state->split_carried(player(1), SplitMode::One);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->units, 1u);
  EXPECT_TRUE(state->take_inventory_changed(player(1)));
  EXPECT_FALSE(state->split_carried(player(2), SplitMode::All));
}

}  // namespace
}  // namespace varnok
