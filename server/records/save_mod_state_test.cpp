#include "server/records/save_mod_state.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/log.h"
#include "core/persist/test_world.h"

namespace varnok::handle {
namespace {

using world::ServerWorld;

Slots slots_of(const std::string& name, uint32_t count, std::optional<Stack> first = std::nullopt) {
  Slots s{name, std::vector<std::optional<Stack>>(count)};
  if (count > 0) s.slots[0] = std::move(first);
  return s;
}

class SaveModStateTest : public testing::TestWorld {
 protected:
  ServerWorld make() { return ServerWorld(open({"m:stone"}), 7); }

  std::vector<std::string> stored_names() { return query("SELECT name FROM containers ORDER BY name"); }

  Guarded<ContainerStore> containers{"the container store"};
};

TEST_F(SaveModStateTest, ChangedContainersAreWrittenAndRemovedOnesForgotten) {
  ServerWorld world = make();
  {
    auto store = containers.lock().value();
    store->insert("a", slots_of("a", 4));
    store->insert("b", slots_of("b", 4));
    store->insert("held", slots_of("held", 4));
    store->containers["held"].slots.reset();  // a player holds it open
    for (const char* name : {"a", "b", "held", "gone"}) store->mark_changed(name);
  }
  save_all_mod_state(world, &containers, nullptr);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b"}));

  // Changed and then removed before the next save: the row goes.
  {
    auto store = containers.lock().value();
    store->containers.erase("a");
    store->mark_changed("a");
    store->mark_removed("a");
  }
  world.store_calls().take();
  save_all_mod_state(world, &containers, nullptr);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"b"});
  ASSERT_EQ(world.store_calls().take().size(), 1u);

  // Nothing changed: no store call.
  save_all_mod_state(world, &containers, nullptr);
  EXPECT_TRUE(world.store_calls().take().empty());
}

TEST_F(SaveModStateTest, AFailedContainerWriteIsTriedAgainAtTheNextSave) {
  ServerWorld world = make();
  {
    auto store = containers.lock().value();
    store->insert("chest", slots_of("chest", 2));
    store->mark_changed("chest");
    store->insert("old", slots_of("old", 2));
  }
  ASSERT_TRUE(world.save_container("old", slots_of("old", 2)).ok());
  {
    auto store = containers.lock().value();
    store->containers.erase("old");
    store->mark_removed("old");
  }
  exec("CREATE TRIGGER no_insert BEFORE INSERT ON containers BEGIN SELECT RAISE(FAIL, 'disk says no'); END;"
       "CREATE TRIGGER no_delete BEFORE DELETE ON containers BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  {
    log::Capture logs;
    save_mod_state(world, &containers, nullptr, kContainerSlice, kStorageSlice);
    std::vector<std::string> errors;
    for (const log::Event& e : logs.events()) {
      if (e.level == log::Level::Error) errors.push_back(e.message.substr(0, e.message.find(':')));
    }
    // One transaction, so one error for the save, then its cause on a line of its own.
    EXPECT_EQ(errors,
              (std::vector<std::string>{"could not save containers, mod storage and inventories", "  caused by"}));
  }
  EXPECT_EQ(stored_names(), std::vector<std::string>{"old"});

  exec("DROP TRIGGER no_insert; DROP TRIGGER no_delete;");
  save_mod_state(world, &containers, nullptr, kContainerSlice, kStorageSlice);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"chest"});
  DirtyContainers left = containers.lock().value()->take_dirty();
  EXPECT_TRUE(left.changed.empty());
  EXPECT_TRUE(left.removed.empty());
}

TEST_F(SaveModStateTest, APoisonedContainerStoreSavesNothingAndKeepsItsMarks) {
  ServerWorld world = make();
  {
    auto store = containers.lock().value();
    store->insert("chest", slots_of("chest", 2));
    store->mark_changed("chest");
  }
  catch_panic([&] {
    auto held = containers.lock().value();
    panic("a holder died");
  });
  save_all_mod_state(world, &containers, nullptr);
  EXPECT_TRUE(stored_names().empty());
  EXPECT_EQ(containers.lock_ignoring_poison()->take_dirty().changed, std::vector<std::string>{"chest"});
}

// A round's slices take names in order up to their count and slots (the
// first always goes, however big), and nothing lands before the last one.
TEST_F(SaveModStateTest, EachSliceKeepsToItsBoundsAndTheRoundLandsWithTheLast) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, uint32_t>> containers;  // name, slots
    std::vector<std::string> removed;
    SaveSlice slice;
    size_t slices;
    std::vector<std::string> stored;  // once the round landed
  };
  const std::vector<Case> cases = {
      {"slots bound a slice", {{"a", 256}, {"b", 256}, {"c", 1}, {"d", 1}}, {}, {10, 300}, 2, {"a", "b", "c", "d"}},
      {"the count bounds a slice", {{"a", 1}, {"b", 1}, {"c", 1}}, {}, {2, UINT64_MAX}, 2, {"a", "b", "c"}},
      {"a container past the slots still goes", {{"huge", 256}, {"next", 1}}, {}, {10, 16}, 2, {"huge", "next"}},
      {"removals count in name order", {{"a", 1}, {"c", 1}}, {"b"}, {1, UINT64_MAX}, 3, {"a", "c"}},
      {"one slice", {{"a", 1}, {"c", 1}}, {"b"}, kContainerSlice, 1, {"a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Guarded<ContainerStore> fresh{"the container store"};
    ServerWorld world = make();
    exec("DELETE FROM containers");
    for (const std::string& name : c.removed) ASSERT_TRUE(world.save_container(name, slots_of(name, 1)).ok());
    {
      auto store = fresh.lock().value();
      for (const auto& [name, count] : c.containers) ASSERT_TRUE(store->make(name, count));
      for (const std::string& name : c.removed) store->mark_removed(name);
    }
    for (size_t i = 0; i < c.slices; ++i) {
      const SliceSaved saved = save_mod_state(world, &fresh, nullptr, c.slice, kStorageSlice);
      const bool last = i + 1 == c.slices;
      EXPECT_EQ(stored_names(), last ? c.stored : c.removed) << "save " << i;
      EXPECT_EQ(saved.left, !last) << "save " << i;
    }
  }
}

// A round writes the containers and stored keys as they stood at the tick it
// began, however its slices fall: records changed between slices (a move
// from one to the other, a break, a key removed) go as they were, nothing
// lands before the last slice (a crash meanwhile finds the last round's
// state), and the next round writes what changed.
TEST_F(SaveModStateTest, ARoundWritesEveryRecordAsItStoodWhenItBegan) {
  ServerWorld world = make();
  Guarded<ModStorageCache> storage{"the mod storage"};
  const MaterialId stone = material("m:stone");
  const auto stack = [&](uint32_t units) {
    Stack s;
    s.material = stone;
    s.units = units;
    return s;
  };
  {
    auto store = containers.lock().value();
    store->insert("a", slots_of("a", 1, stack(5)));
    store->insert("b", slots_of("b", 1));
    store->insert("c", slots_of("c", 1, stack(3)));
    for (const char* name : {"a", "b", "c"}) store->mark_changed(name);
    auto cache = storage.lock().value();
    cache->set("m", "x", StorageValue{5.0});
    cache->set("m", "y", StorageValue{0.0});
  }
  save_all_mod_state(world, &containers, &storage);
  // What a start would find: units by container, then the stored keys.
  const auto on_disk = [&] {
    std::map<std::string, double> found;
    auto loaded = world.load_containers([](std::string_view) { return std::optional<uint32_t>(); });
    EXPECT_TRUE(loaded.ok());
    if (loaded.ok())
      for (const auto& [name, slots] : loaded->containers)
        for (const auto& slot : slots.slots) found[name] += slot ? slot->units : 0;
    auto keys = world.load_mod_storage("m");
    EXPECT_TRUE(keys.ok());
    if (keys.ok())
      for (const auto& [key, value] : *keys) found["key " + key] = std::get<double>(value);
    return found;
  };
  const std::map<std::string, double> first = {{"a", 5}, {"b", 0}, {"c", 3}, {"key x", 5}, {"key y", 0}};
  ASSERT_EQ(on_disk(), first);

  // One tick's moves, each taken out of one record and put into the other.
  const auto shift = [&](const char* from, const char* to) {
    auto store = containers.lock().value();
    Slots* out = store->get_mut(from);
    if (--out->slots[0]->units == 0) out->slots[0].reset();
    Slots* in = store->get_mut(to);
    if (!in->slots[0]) in->slots[0] = stack(0);
    ++in->slots[0]->units;
  };
  const auto add = [&](const char* key, double by) {
    auto cache = storage.lock().value();
    cache->set("m", key, StorageValue{std::get<double>(cache->get("m", key).value_or(StorageValue{0.0})) + by});
  };
  shift("a", "b");
  add("x", -1);
  add("y", 1);
  {
    auto store = containers.lock().value();
    --store->get_mut("c")->slots[0]->units;
  }
  add("z", 1);
  const std::map<std::string, double> second = {{"a", 4}, {"b", 1}, {"c", 2},
                                                {"key x", 4}, {"key y", 1}, {"key z", 1}};

  // A container and a key a slice: three slices.
  constexpr SaveSlice one{1, UINT64_MAX};
  SliceSaved saved = save_mod_state(world, &containers, &storage, one, one);
  EXPECT_TRUE(saved.left);
  EXPECT_EQ(on_disk(), first) << "after the first slice";
  // The next tick: the same moves again, and a break and a removal of what
  // the round has yet to take.
  shift("a", "b");
  add("x", -1);
  add("y", 1);
  ASSERT_TRUE(containers.lock().value()->break_container("c").has_value());
  storage.lock().value()->set("m", "z", std::nullopt);
  saved = save_mod_state(world, &containers, &storage, one, one);
  EXPECT_TRUE(saved.left);
  EXPECT_EQ(on_disk(), first) << "after the second slice";
  saved = save_mod_state(world, &containers, &storage, one, one);
  EXPECT_EQ(on_disk(), second) << "after the last slice";
  EXPECT_TRUE(saved.left) << "the later tick's changes are marked";

  saved = save_all_mod_state(world, &containers, &storage);
  EXPECT_FALSE(saved.left);
  EXPECT_EQ(on_disk(), (std::map<std::string, double>{{"a", 3}, {"b", 2}, {"key x", 3}, {"key y", 2}}));
}

// The stop's save gives up a round under way: everything marked then, the
// round's names with the rest, lands at once as it stands.
TEST_F(SaveModStateTest, TheStopsSaveTakesARoundUnderWayWithEverythingElse) {
  ServerWorld world = make();
  Guarded<ModStorageCache> storage{"the mod storage"};
  {
    auto store = containers.lock().value();
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(store->make(name, 1));
    storage.lock().value()->set("m", "k", StorageValue{1.0});
  }
  constexpr SaveSlice one{1, UINT64_MAX};
  EXPECT_TRUE(save_mod_state(world, &containers, &storage, one, one).left);
  ASSERT_TRUE(containers.lock().value()->make("d", 1));
  storage.lock().value()->set("m", "k", StorageValue{2.0});
  EXPECT_FALSE(save_all_mod_state(world, &containers, &storage).left);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(world.load_mod_storage("m")->at("k"), StorageValue{2.0});
  EXPECT_FALSE(containers.lock().value()->in_round());
  EXPECT_FALSE(storage.lock().value()->in_round());
}

// A move into a container a player holds open (a shop chest the player looks
// into, fed from the mod's stock) is on disk whole after a round, as a move
// between two closed containers is: the held one's slots live in the
// player's view meanwhile, and are its state at that tick.
TEST_F(SaveModStateTest, AMoveIntoAContainerAPlayerHoldsOpenIsWholeOnDisk) {
  ServerWorld world = make();
  const MaterialId stone = material("m:stone");
  Stack five;
  five.material = stone;
  five.units = 5;
  {
    auto store = containers.lock().value();
    store->insert("stock", slots_of("stock", 1, five));
    store->insert("till", slots_of("till", 1));
    for (const char* name : {"stock", "till"}) store->mark_changed(name);
  }
  save_all_mod_state(world, &containers, nullptr);
  const auto units_on_disk = [&] {
    uint32_t total = 0;
    auto loaded = world.load_containers([](std::string_view) { return std::optional<uint32_t>(); });
    EXPECT_TRUE(loaded.ok());
    if (loaded.ok())
      for (const auto& [name, slots] : loaded->containers)
        for (const auto& slot : slots.slots) total += slot ? slot->units : 0;
    return total;
  };
  ASSERT_EQ(units_on_disk(), 5u);

  // The player opens the till; in one tick the mod takes a unit from the
  // stock and gives it into the till, whose slots are the player's view.
  CountedGuarded<std::map<PlayerUuid, Inventory>> inventories{"the inventories"};
  Guarded<std::set<PlayerUuid>> changed{"the view changes"};
  const HeldViews held{&inventories, &changed};
  const PlayerUuid player(std::array<uint8_t, 32>{7});
  {
    auto store = containers.lock().value();
    auto views = inventories.lock().value();
    ASSERT_TRUE(store->open("till", player, (*views)[player].views));
    --store->get_mut("stock")->slots[0]->units;
  }
  Stack one = five;
  one.units = 1;
  // As the server changes a view: the holder is among the changed ones.
  const auto set_till = [&](std::optional<Stack> stack) {
    auto views = inventories.lock().value();
    Slots* view = (*views)[player].view("till");
    ASSERT_NE(view, nullptr);
    view->slots[0] = std::move(stack);
    changed.lock().value()->insert(player);
  };
  set_till(one);
  // A paced round takes it all in one slice; then the server is killed.
  save_mod_state(world, &containers, nullptr, kWholeSave, kWholeSave, held);
  EXPECT_EQ(units_on_disk(), 5u) << "the stock's loss is on disk without the till's gain";

  // Another move in one tick, then a round of one container a slice: the
  // stock goes first, and before the till does the player clicks its two
  // units out into their own inventory. The round still writes the till
  // as the view stood when it began; the click is the next round's.
  --containers.lock().value()->get_mut("stock")->slots[0]->units;
  Stack two = five;
  two.units = 2;
  set_till(two);
  constexpr SaveSlice single{1, UINT64_MAX};
  EXPECT_TRUE(save_mod_state(world, &containers, nullptr, single, single, held).left);
  set_till(std::nullopt);
  EXPECT_TRUE(save_mod_state(world, &containers, nullptr, single, single, held).left);
  EXPECT_EQ(units_on_disk(), 5u) << "the round is the till as it stood when it began";
  EXPECT_FALSE(save_mod_state(world, &containers, nullptr, single, single, held).left);
  EXPECT_EQ(units_on_disk(), 3u) << "the click's round";
}

// A player's inventory and the containers they move stacks to and from land
// together, as they stood at the round's tick, however the round is sliced;
// and a leave's record, newer than the round's copy, is never overwritten by it.
class InventoryRoundTest : public SaveModStateTest {
 protected:
  // The world, with the player holding 5 units, an empty chest and another
  // container, all on disk.
  ServerWorld start() {
    ServerWorld world = make();
    stone.material = material("m:stone");
    {
      auto store = containers.lock().value();
      for (const char* name : {"chest", "other"}) {
        store->insert(name, slots_of(name, 1));
        store->mark_changed(name);
      }
    }
    Inventory inventory;
    inventory.views[0].slots[0] = units(5);
    inventories.lock().value()->insert_or_assign(player, inventory);
    saves.lock().value()->marked.clear();
    EXPECT_TRUE(world.save_player(player, inventory).ok());
    save_all_mod_state(world, &containers, nullptr);
    EXPECT_EQ(on_disk(world), std::make_pair(5u, 0u));
    return world;
  }

  std::optional<Stack> units(uint32_t n) const {
    if (n == 0) return std::nullopt;
    Stack stack = stone;
    stack.units = n;
    return stack;
  }

  // Moves `n` units from the player's first slot to the chest's, as a mod's
  // move in one tick does: both marked.
  void move_to_chest(uint32_t n) {
    auto store = containers.lock().value();
    auto present = inventories.lock().value();
    std::optional<Stack>& from = (*present)[player].views[0].slots[0];
    std::optional<Stack>& to = store->get_mut("chest")->slots[0];
    const uint32_t had = from ? from->units : 0;
    from = units(had - n);
    to = units((to ? to->units : 0) + n);
    saves.lock().value()->marked.insert(player);
  }

  // (the player's units, the chest's units) as the disk holds them.
  std::pair<uint32_t, uint32_t> on_disk(ServerWorld& world) {
    uint32_t held = 0;
    uint32_t chest = 0;
    auto loaded = world.load_player(player, Inventory());
    EXPECT_TRUE(loaded.ok());
    if (loaded.ok() && *loaded)
      for (const auto& slot : (*loaded)->inventory.views[0].slots) held += slot ? slot->units : 0;
    auto rows = world.load_containers([](std::string_view) { return std::optional<uint32_t>(); });
    EXPECT_TRUE(rows.ok());
    if (rows.ok())
      for (const auto& [name, slots] : rows->containers)
        if (name == "chest")
          for (const auto& slot : slots.slots) chest += slot ? slot->units : 0;
    return {held, chest};
  }

  HeldViews held() { return {&inventories, &changed, &saves, &unsaved}; }

  Stack stone;
  const PlayerUuid player{std::array<uint8_t, 32>{9}};
  CountedGuarded<std::map<PlayerUuid, Inventory>> inventories{"the inventories"};
  Guarded<std::set<PlayerUuid>> changed{"the view changes"};
  Guarded<InventorySaves> saves{"the inventory saves"};
  std::set<PlayerUuid> unsaved;
  static constexpr SaveSlice kOne{1, UINT64_MAX};
};

TEST_F(InventoryRoundTest, ARoundWritesTheInventoryAsItStoodAtTheRoundsTick) {
  ServerWorld world = start();
  move_to_chest(2);
  containers.lock().value()->mark_changed("other");
  // The round begins and takes the chest; before its last slice the player
  // moves the rest, which is the next round's.
  EXPECT_TRUE(save_mod_state(world, &containers, nullptr, kOne, kOne, held()).left);
  move_to_chest(3);
  EXPECT_EQ(on_disk(world), std::make_pair(5u, 0u)) << "nothing lands before the round's last slice";
  EXPECT_TRUE(save_mod_state(world, &containers, nullptr, kOne, kOne, held()).left);
  EXPECT_EQ(on_disk(world), std::make_pair(3u, 2u)) << "the round's tick, whole";
  EXPECT_FALSE(save_mod_state(world, &containers, nullptr, kOne, kOne, held()).left);
  EXPECT_EQ(on_disk(world), std::make_pair(0u, 5u));

  // A failed round gives the player back to the next one, which writes the
  // inventory as it is then.
  move_to_chest(0);
  exec("CREATE TRIGGER no_players BEFORE INSERT ON players BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  {
    log::Capture quiet;
    save_mod_state(world, &containers, nullptr, kOne, kOne, held());
  }
  EXPECT_EQ(saves.lock().value()->marked, std::set<PlayerUuid>{player});
  exec("DROP TRIGGER no_players;");
  inventories.lock().value()->at(player).views[0].slots[0] = units(1);
  save_mod_state(world, &containers, nullptr, kOne, kOne, held());
  EXPECT_EQ(on_disk(world), std::make_pair(1u, 5u));

  // A player whose stored record could not be read is never written over.
  unsaved.insert(player);
  inventories.lock().value()->at(player).views[0].slots[0] = units(4);
  saves.lock().value()->marked.insert(player);
  save_mod_state(world, &containers, nullptr, kOne, kOne, held());
  EXPECT_EQ(on_disk(world), std::make_pair(1u, 5u));
}

TEST_F(InventoryRoundTest, ALeavesRecordIsNeverOverwrittenByAnOlderRoundsCopy) {
  struct Case {
    const char* what;
    bool handed_before_the_round;  // the leave's record reaches the store before the round begins
  };
  for (const Case& c : std::vector<Case>{{"the leave is written mid-round", false},
                                         {"the leave waits unhanded as the round begins", true}}) {
    SCOPED_TRACE(c.what);
    ServerWorld world = start();
    containers.lock().value()->mark_changed("other");
    if (c.handed_before_the_round) {
      // The player left and came back while the writer held nothing of it:
      // the leave's record waits queued, and a copy handed first would land
      // under it. The round leaves the player marked for a later one.
      world.queue_player(player, inventories.lock().value()->at(player));
      move_to_chest(2);
      EXPECT_TRUE(save_mod_state(world, &containers, nullptr, kOne, kOne, held()).left);
      EXPECT_EQ(saves.lock().value()->marked, std::set<PlayerUuid>{player});
      world.save_queued_players(8);
      save_mod_state(world, &containers, nullptr, kOne, kOne, held());
      save_mod_state(world, &containers, nullptr, kOne, kOne, held());
      EXPECT_EQ(on_disk(world), std::make_pair(3u, 2u));
    } else {
      move_to_chest(2);
      EXPECT_TRUE(save_mod_state(world, &containers, nullptr, kOne, kOne, held()).left);
      // The player moves the rest and leaves before the round's last slice.
      move_to_chest(3);
      world.queue_player(player, inventories.lock().value()->at(player));
      world.save_queued_players(8);
      EXPECT_EQ(on_disk(world).first, 0u);
      save_mod_state(world, &containers, nullptr, kOne, kOne, held());
      EXPECT_EQ(on_disk(world).first, 0u) << "the round's older copy landed over the leave";
    }
  }
}

TEST_F(SaveModStateTest, TheTimeOfDayIsEightLittleEndianBytesAndOnlyThoseAreReadBack) {
  ServerWorld world = make();
  save_time_of_day(world, 0x0102030405060708ull);
  EXPECT_EQ(query("SELECT hex(value) FROM meta WHERE key = 'time_of_day'"),
            std::vector<std::string>{"0807060504030201"});
  auto calls = world.store_calls().take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_STREQ(calls[0].name, "time of day");

  struct Case {
    std::optional<std::vector<uint8_t>> value;
    uint64_t day;
    std::optional<uint64_t> time;
  };
  const std::vector<Case> cases = {
      {std::vector<uint8_t>{10, 0, 0, 0, 0, 0, 0, 0}, 24000, 10},
      {std::vector<uint8_t>{0xC0, 0x5D, 0, 0, 0, 0, 0, 0}, 24000, 0},  // 24000 wraps to 0
      {std::vector<uint8_t>{0x10, 0x27, 0, 0, 0, 0, 0, 0}, 6000, 4000},
      {std::vector<uint8_t>{10, 0, 0, 0, 0, 0, 0}, 24000, std::nullopt},
      {std::vector<uint8_t>{10, 0, 0, 0, 0, 0, 0, 0, 0}, 24000, std::nullopt},
      {std::vector<uint8_t>{10, 0, 0, 0, 0, 0, 0, 0}, 0, std::nullopt},
      {std::nullopt, 24000, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::span<const uint8_t>> value;
    if (c.value) value = std::span<const uint8_t>(*c.value);
    EXPECT_EQ(stored_time_of_day(value, c.day), c.time);
  }
}

}  // namespace
}  // namespace varnok::handle

namespace varnok::handle {
namespace {

class FlushModStorageTest : public testing::TestWorld {
 protected:
  std::vector<std::string> stored() {
    return query("SELECT mod_id || ':' || key FROM mod_storage ORDER BY mod_id, key");
  }
  Guarded<ModStorageCache> storage{"the mod storage"};
};

TEST_F(FlushModStorageTest, AFailedWriteIsRetriedAtTheNextSaveWithTheValuesHeldThen) {
  world::ServerWorld world(open({"m:stone"}), 7);
  {
    auto cache = storage.lock().value();
    cache->set("alpha", "coins", StorageValue{3.0});
    cache->set("beta", "name", StorageValue{std::string("bob")});
    cache->set("beta", "flag", StorageValue{true});
  }
  exec("CREATE TRIGGER no_beta BEFORE INSERT ON mod_storage WHEN NEW.mod_id = 'beta' "
       "BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  {
    log::Capture logs;
    save_all_mod_state(world, nullptr, &storage);
    // The error, then its cause on a line of its own.
    ASSERT_EQ(logs.events().size(), 2u);
    EXPECT_EQ(logs.events()[0].message.rfind("could not save containers, mod storage and inventories: ", 0), 0u);
    EXPECT_EQ(logs.events()[1].message, "  caused by: disk says no");
  }
  // One mod's refusal keeps the other's keys out too: the save lands whole or not at all.
  EXPECT_TRUE(stored().empty());

  // The value written at the retry is the one held then.
  storage.lock().value()->set("beta", "name", StorageValue{std::string("ann")});
  exec("DROP TRIGGER no_beta;");
  world.store_calls().take();
  save_all_mod_state(world, nullptr, &storage);
  EXPECT_EQ(stored(), (std::vector<std::string>{"alpha:coins", "beta:flag", "beta:name"}));
  auto loaded = world.load_mod_storage("beta");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->at("name"), StorageValue{std::string("ann")});
  auto calls = world.store_calls().take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_STREQ(calls[0].name, "save mod state");

  // Nothing changed: no store call. A removed key is deleted.
  save_all_mod_state(world, nullptr, &storage);
  EXPECT_TRUE(world.store_calls().take().empty());
  storage.lock().value()->set("beta", "flag", std::nullopt);
  save_all_mod_state(world, nullptr, &storage);
  EXPECT_EQ(stored(), (std::vector<std::string>{"alpha:coins", "beta:name"}));
}

// A slice keeps to its keys and bytes (the first key goes whatever it
// weighs); the round lands with its last slice.
TEST_F(FlushModStorageTest, EachSliceKeepsToItsBoundsAndTheRoundLandsWithTheLast) {
  world::ServerWorld world(open({"m:stone"}), 7);
  {
    auto cache = storage.lock().value();
    cache->set("alpha", "a", StorageValue{1.0});
    cache->set("alpha", "b", StorageValue{std::string(100, 'x')});
    cache->set("beta", "c", StorageValue{std::string(100, 'y')});
  }
  // 150 bytes: 9 and 101 go together, the next 101 waits.
  SliceSaved saved = save_mod_state(world, nullptr, &storage, kContainerSlice, SaveSlice{10, 150});
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(saved.left);
  saved = save_mod_state(world, nullptr, &storage, kContainerSlice, SaveSlice{10, 150});
  EXPECT_EQ(stored(), (std::vector<std::string>{"alpha:a", "alpha:b", "beta:c"}));
  EXPECT_FALSE(saved.left);
  // One key a slice, a key past the bytes still going.
  exec("DELETE FROM mod_storage");
  {
    auto cache = storage.lock().value();
    for (const char* key : {"a", "b"}) cache->mark_dirty("alpha", key);
    cache->mark_dirty("beta", "c");
  }
  for (int i = 0; i < 3; ++i) {
    saved = save_mod_state(world, nullptr, &storage, kContainerSlice, SaveSlice{1, 10});
    EXPECT_EQ(stored().size(), i < 2 ? 0u : 3u) << "save " << i;
    EXPECT_EQ(saved.left, i < 2) << "save " << i;
  }
}

}  // namespace
}  // namespace varnok::handle
