/*
 * Checks the container host against a store and shared state built for each test, then drives the
 * store by itself through its save rounds. The host tests follow a container's slots from the
 * store into a player's views and back, and look at the marks each step leaves. Marks are cleared
 * by taking them, so a test takes the ones its preparation made before it checks those it is
 * about. The round tests hold a container open, change it after the round has begun and compare
 * the row handed over with the state at the beginning.
 */
#include "server/host/container_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/log.h"
#include "server/state/test_support.h"

namespace varnok {
namespace {

using testing::player;

// Leaves the other fields at their defaults, so the stacks these tests expect differ in their
// units alone.
Stack stone(uint32_t units) {
  Stack s;
  s.material = 2;
  s.units = units;
  return s;
}

class ContainerHostTest : public ::testing::Test {
 protected:
  // Players 1 and 2 are the ones given an inventory here. Player 9 in a later test counts as not
  // connected because no entry is found for it.
  void SetUp() override {
    state = testing::make_state();
    state->store_inventory(player(1), Inventory());
    state->store_inventory(player(2), Inventory());
    // Start every test with no changes pending.
    state->take_inventory_changed(player(1));
    state->take_inventory_changed(player(2));
  }
  // GoogleTest builds a new fixture object for each test, so each begins with an empty store and
  // poisoning one does not reach the next.
  std::shared_ptr<Guarded<ContainerStore>> store = std::make_shared<Guarded<ContainerStore>>("the container store");
  std::shared_ptr<SharedState> state;
};

TEST_F(ContainerHostTest, AContainerIsMadeOnceAndKeepsItsFirstSize) {
  ContainerHost h(store, state);
  EXPECT_TRUE(h.make_container("c", 4));
  EXPECT_FALSE(h.make_container("c", 9));
  EXPECT_EQ(h.container("c")->size(), 4u);
  EXPECT_FALSE(h.container("missing"));
  // Making the container and reading it both mark "c", but the marks are a set, so the name comes
  // out once. The lookup of "missing" leaves no mark.
  EXPECT_EQ(store->lock().value()->take_dirty().changed, std::vector<std::string>{"c"});
}

TEST_F(ContainerHostTest, OneHolderAtATimeAndCallsReachTheHoldersView) {
  ContainerHost h(store, state);
  ASSERT_TRUE(h.make_container("chest", 2));
  EXPECT_EQ(h.container_give("chest", std::nullopt, stone(5)), 5u);
  EXPECT_FALSE(h.open_container("chest", player(9)));  // not connected
  EXPECT_TRUE(h.open_container("chest", player(1)));
  EXPECT_TRUE(state->take_inventory_changed(player(1)));
  EXPECT_TRUE(h.open_container("chest", player(1)));
  EXPECT_FALSE(h.open_container("chest", player(2)));
  EXPECT_EQ(h.container_holder("chest"), player(1));
  // The slots have left the store, so the give and take below can succeed only by finding the
  // holder's view.
  EXPECT_FALSE(store->lock().value()->find("chest")->slots);

  // While held, calls act on the holder's view and resend it.
  EXPECT_EQ(h.container_give("chest", 1, stone(3)), 3u);
  EXPECT_TRUE(state->take_inventory_changed(player(1)));
  const Stack kind = stone(1);
  EXPECT_EQ(h.container_take("chest", std::nullopt, kind.key(), 4), 4u);
  auto slots = h.container("chest");
  ASSERT_TRUE(slots);
  // The 5 units given before the opening and the 3 given while held, less the 4 taken, leave 4
  // over the two slots.
  EXPECT_EQ((*slots)[0]->units + (*slots)[1]->units, 4u);
  // The same 4 units are expected as one stack here, not as one stack per slot.
  EXPECT_EQ(state->inventory_of(player(1), "chest"), std::vector<Stack>{stone(4)});
  // A held container is not broken.
  EXPECT_FALSE(h.break_container("chest"));

  EXPECT_FALSE(h.close_container("chest", player(2)));
  EXPECT_TRUE(h.close_container("chest", player(1)));
  // Closing has taken the view out of player 1's inventory and cleared the holder, which is what
  // lets player 2 open the container below.
  EXPECT_TRUE(state->inventory_of(player(1), "chest").empty());
  EXPECT_FALSE(h.container_holder("chest"));
  EXPECT_TRUE(h.open_container("chest", player(2)));
}

TEST_F(ContainerHostTest, BreakingHandsTheStacksBackAndAMadeAgainContainerIsWrittenNotDeleted) {
  ContainerHost h(store, state);
  ASSERT_TRUE(h.make_container("a:1", 3));
  ASSERT_TRUE(h.make_container("a:2", 1));
  ASSERT_TRUE(h.make_container("b", 1));
  // Slots count from 0, so 2 is the last of the three.
  EXPECT_EQ(h.container_give("a:1", 2, stone(7)), 7u);
  EXPECT_EQ(h.container_give("a:1", 3, stone(7)), 0u);  // past the last slot
  // Drops the marks of the makes and the give, so that what is taken at the end comes from the
  // break and the second make.
  store->lock().value()->take_dirty();

  auto stacks = h.break_container("a:1");
  ASSERT_TRUE(stacks);
  EXPECT_EQ(*stacks, std::vector<Stack>{stone(7)});
  EXPECT_FALSE(h.break_container("a:1"));
  EXPECT_EQ(h.containers("a"), std::vector<std::string>{"a:2"});
  EXPECT_EQ(h.containers(""), (std::vector<std::string>{"a:2", "b"}));

  // The break put "a:1" among the removed names; making it again moves the name to the changed
  // ones, so a save would write its row and not delete it.
  ASSERT_TRUE(h.make_container("a:1", 2));
  DirtyContainers dirty = store->lock().value()->take_dirty();
  EXPECT_EQ(dirty.changed, std::vector<std::string>{"a:1"});
  EXPECT_TRUE(dirty.removed.empty());
}

TEST_F(ContainerHostTest, AHeldContainerWhoseViewIsGoneIsKeptAndLogged) {
  ContainerHost h(store, state);
  ASSERT_TRUE(h.make_container("chest", 2));
  ASSERT_TRUE(h.container_give("chest", 0, stone(4)));
  ASSERT_TRUE(h.open_container("chest", player(1)));
  {
    // Takes the view away behind the store's back. The block gives up the inventories' lock before
    // close_container, which locks them itself.
    auto locked = state->inventories.lock().value();
    auto& views = locked->at(player(1)).views;
    std::erase_if(views, [](const Slots& s) { return s.name == "chest"; });
  }
  log::Capture capture;
  EXPECT_FALSE(h.close_container("chest", player(1)));
  EXPECT_EQ(capture.with_message("a held container's view is missing at close; the container is kept").size(), 1u);
  // Still there, still held: nothing can break it and lose what it held.
  EXPECT_EQ(h.container_holder("chest"), player(1));
  EXPECT_FALSE(h.break_container("chest"));
  EXPECT_EQ(h.containers(""), std::vector<std::string>{"chest"});
}

TEST_F(ContainerHostTest, APoisonedStoreGivesEmptyAnswers) {
  ContainerHost h(store, state);
  ASSERT_TRUE(h.make_container("c", 1));
  // Poisoned after "c" was made, so the empty answers below come from the lock and not from an
  // unknown name.
  testing::poison(*store);
  EXPECT_FALSE(h.make_container("d", 1));
  EXPECT_FALSE(h.open_container("c", player(1)));
  EXPECT_FALSE(h.container("c"));
  EXPECT_EQ(h.container_give("c", std::nullopt, stone(1)), 0u);
  EXPECT_FALSE(h.break_container("c"));
  EXPECT_TRUE(h.containers("").empty());
}

TEST(ContainerStore, HeldByAndMarkAllChanged) {
  ContainerStore store;
  std::vector<Slots> views;
  ASSERT_TRUE(store.make("b", 1));
  ASSERT_TRUE(store.make("a", 1));
  ASSERT_TRUE(store.make("c", 1));
  // Opened "c" before "a", while held_by is expected to answer in name order, not in the order of
  // opening.
  ASSERT_TRUE(store.open("c", player(1), views));
  ASSERT_TRUE(store.open("a", player(1), views));
  EXPECT_EQ(store.held_by(player(1)), (std::vector<std::string>{"a", "c"}));
  store.take_dirty();
  store.mark_all_changed();
  EXPECT_EQ(store.take_dirty().changed, (std::vector<std::string>{"a", "b", "c"}));
}

// A round takes a held container as its holder's view stood when the round
// began, whatever befalls the view or the container before its slice; what
// befalls them is marked for the next round, as the store sees it.
TEST(ContainerStore, ARoundTakesAHeldContainerAsItsViewStoodWhenTheRoundBegan) {
  using Views = std::map<PlayerUuid, Inventory>;
  // Writes straight into the player's view, so the store is not told. The player must have the
  // till open, or there is no view to write to.
  const auto set_view = [](Views& views, int who, uint32_t units) {
    views[player(who)].view("till")->slots[0] = stone(units);
  };
  struct Case {
    const char* what;
    std::function<void(ContainerStore&, Views&)> meanwhile;
    std::optional<std::vector<uint8_t>> row;  // handed for the till; none: not handed
    std::vector<std::string> changed;         // marked for the next round
    std::vector<std::string> removed;
    std::optional<int> holder;  // after the round
  };
  // Every case expects the row {2}, the units in the view when the round began. The cases differ
  // in what is marked afterwards and in who holds the till. In the first, the 7 written to the
  // view leaves no mark, for nothing calls mark_held_by after it.
  const std::vector<Case> cases = {
      {"the view changes", [&](ContainerStore&, Views& v) { set_view(v, 1, 7); }, std::vector<uint8_t>{2}, {}, {}, 1},
      {"the view is closed",
       [&](ContainerStore& s, Views& v) {
         set_view(v, 1, 7);
         ASSERT_TRUE(s.close("till", player(1), v[player(1)].views));
       },
       std::vector<uint8_t>{2}, {"till"}, {}, std::nullopt},
      {"closed and broken",
       [&](ContainerStore& s, Views& v) {
         // The close marks the till changed and the break turns that into removed, so the next
         // round deletes the row this round still writes.
         ASSERT_TRUE(s.close("till", player(1), v[player(1)].views));
         ASSERT_TRUE(s.break_container("till").has_value());
       },
       std::vector<uint8_t>{2}, {}, {"till"}, std::nullopt},
      {"broken while held is refused",
       [&](ContainerStore& s, Views&) { EXPECT_FALSE(s.break_container("till").has_value()); },
       std::vector<uint8_t>{2}, {}, {}, 1},
      {"a second player cannot hold it too",
       [&](ContainerStore& s, Views& v) { EXPECT_FALSE(s.open("till", player(2), v[player(2)].views)); },
       std::vector<uint8_t>{2}, {}, {}, 1},
      {"closed, then opened and changed by another",
       [&](ContainerStore& s, Views& v) {
         // The close marks the till for the next round and the opening leaves that mark alone. The
         // 9 units are that round's business; this one still hands over 2.
         ASSERT_TRUE(s.close("till", player(1), v[player(1)].views));
         ASSERT_TRUE(s.open("till", player(2), v[player(2)].views));
         set_view(v, 2, 9);
       },
       std::vector<uint8_t>{2}, {"till"}, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerStore store;
    Views views;
    views[player(1)];
    views[player(2)];
    ASSERT_TRUE(store.make("till", 1));
    ASSERT_TRUE(store.open("till", player(1), views[player(1)].views));
    set_view(views, 1, 2);
    // Clears the mark left by make, so that the till enters the round through mark_held_by alone.
    store.take_dirty();
    store.mark_held_by({player(2)});
    EXPECT_EQ(store.marked(), 0u) << "another player's change is not the till's";
    store.mark_held_by({player(1)});
    store.begin_round(
        [](const std::string&, const Slots& slots, const std::optional<std::string>&) {
          // The row is the unit count as a single byte, or 0 for an empty slot, so 2 units give
          // {2}.
          return std::vector<uint8_t>{static_cast<uint8_t>(slots.slots[0] ? slots.slots[0]->units : 0)};
        },
        [&](std::string_view name, const PlayerUuid& holder) { return views[holder].view(name); });
    // An ASSERT that fails inside a case returns from its lambda alone; the checks below still
    // run.
    c.meanwhile(store, views);
    // The outer optional tells whether the till was handed over at all, the inner one whether it
    // came with a row.
    std::optional<std::optional<std::vector<uint8_t>>> handed;
    store.take_round(SIZE_MAX, UINT64_MAX, [&](const std::string&, std::optional<std::vector<uint8_t>> row) {
      handed = std::move(row);
    });
    EXPECT_EQ(store.round_left(), 0u);
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(*handed, c.row);
    // Everything was taken and counts as written, so the round puts no mark back and those found
    // below were made by the case.
    store.end_round(true);
    const DirtyContainers left = store.take_dirty();
    EXPECT_EQ(left.changed, c.changed);
    EXPECT_EQ(left.removed, c.removed);
    const Container* till = store.find("till");
    EXPECT_EQ(till != nullptr ? till->holder : std::nullopt,
              c.holder ? std::optional(player(*c.holder)) : std::nullopt);
  }
}

// A marked held container whose view cannot be found is taken but not
// handed over: writing it would write the container empty.
TEST(ContainerStore, AHeldContainerWithoutItsViewIsNotHandedOver) {
  ContainerStore store;
  std::vector<Slots> views;
  ASSERT_TRUE(store.make("till", 1));
  ASSERT_TRUE(store.open("till", player(1), views));
  // The mark from make is still pending, which is what puts the till in this round. The lookup
  // below finds no view for it.
  store.begin_round(
      [](const std::string&, const Slots&, const std::optional<std::string>&) { return std::vector<uint8_t>{1}; },
      [](std::string_view, const PlayerUuid&) -> const Slots* { return nullptr; });
  bool handed = false;
  store.take_round(SIZE_MAX, UINT64_MAX,
                   [&](const std::string&, std::optional<std::vector<uint8_t>>) { handed = true; });
  EXPECT_FALSE(handed);
  EXPECT_EQ(store.round_left(), 0u);
  store.end_round(true);
  EXPECT_EQ(store.find("till")->holder, player(1));
}

}  // namespace
}  // namespace varnok
