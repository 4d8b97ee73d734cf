#include "server/records/save_mod_state.h"

#include <gtest/gtest.h>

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
  save_containers(world, containers);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b"}));

  // Changed and then removed before the next save: the row goes.
  {
    auto store = containers.lock().value();
    store->containers.erase("a");
    store->mark_changed("a");
    store->mark_removed("a");
  }
  world.store_calls().take();
  save_containers(world, containers);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"b"});
  ASSERT_EQ(world.store_calls().take().size(), 1u);

  // Nothing changed: no store call.
  save_containers(world, containers);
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
    save_containers(world, containers);
    std::vector<std::string> errors;
    for (const log::Event& e : logs.events()) {
      if (e.level == log::Level::Error) errors.push_back(e.message.substr(0, e.message.find(':')));
    }
    // One transaction, so one error for the slice, then its cause on a line of its own.
    EXPECT_EQ(errors, (std::vector<std::string>{"could not save containers", "  caused by"}));
  }
  EXPECT_EQ(stored_names(), std::vector<std::string>{"old"});

  exec("DROP TRIGGER no_insert; DROP TRIGGER no_delete;");
  save_containers(world, containers);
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
  save_containers(world, containers);
  EXPECT_TRUE(stored_names().empty());
  EXPECT_EQ(containers.lock_ignoring_poison()->take_dirty().changed, std::vector<std::string>{"chest"});
}

// A slice takes names in order up to its count and slots (the first always
// goes, however big), and the next one resumes after the last name it took.
TEST_F(SaveModStateTest, EachSliceKeepsToItsBoundsAndTheNextGoesOnWhereItStopped) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, uint32_t>> containers;  // name, slots
    std::vector<std::string> removed;
    SaveSlice slice;
    std::vector<std::vector<std::string>> stored;  // after each save
  };
  const std::vector<Case> cases = {
      {"slots bound a slice", {{"a", 256}, {"b", 256}, {"c", 1}, {"d", 1}}, {}, {10, 300},
       {{"a"}, {"a", "b", "c", "d"}}},
      {"the count bounds a slice", {{"a", 1}, {"b", 1}, {"c", 1}}, {}, {2, UINT64_MAX}, {{"a", "b"}, {"a", "b", "c"}}},
      {"a container past the slots still goes", {{"huge", 256}, {"next", 1}}, {}, {10, 16}, {{"huge"}, {"huge", "next"}}},
      {"removals count in name order", {{"a", 1}, {"c", 1}}, {"b"}, {2, UINT64_MAX}, {{"a"}, {"a", "c"}}},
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
    for (size_t i = 0; i < c.stored.size(); ++i) {
      const SliceSaved saved = save_containers(world, fresh, c.slice);
      EXPECT_EQ(stored_names(), c.stored[i]) << "save " << i;
      EXPECT_EQ(saved.left, i + 1 < c.stored.size()) << "save " << i;
    }
  }
}

// A container changed before every save keeps none after it waiting: each
// slice resumes after the last name the one before took.
TEST_F(SaveModStateTest, AContainerChangedBeforeEverySaveKeepsNoOtherWaiting) {
  ServerWorld world = make();
  {
    auto store = containers.lock().value();
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(store->make(name, 4));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(containers.lock().value()->get_mut("a"), nullptr);
    save_containers(world, containers, SaveSlice{1, UINT64_MAX});
  }
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b", "c"}));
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

TEST_F(FlushModStorageTest, AFailedWriteIsRetriedAtTheNextFlushWhileOtherModsAreWritten) {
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
    flush_mod_storage(world, storage);
    // The error, then its cause on a line of its own.
    ASSERT_EQ(logs.events().size(), 2u);
    EXPECT_EQ(logs.events()[0].message.rfind("could not save storage for mod `beta`: ", 0), 0u);
    EXPECT_EQ(logs.events()[1].message, "  caused by: disk says no");
  }
  EXPECT_EQ(stored(), std::vector<std::string>{"alpha:coins"});

  // The value written at the retry is the one held then.
  storage.lock().value()->set("beta", "name", StorageValue{std::string("ann")});
  exec("DROP TRIGGER no_beta;");
  world.store_calls().take();
  flush_mod_storage(world, storage);
  EXPECT_EQ(stored(), (std::vector<std::string>{"alpha:coins", "beta:flag", "beta:name"}));
  auto loaded = world.load_mod_storage("beta");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->at("name"), StorageValue{std::string("ann")});
  auto calls = world.store_calls().take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_STREQ(calls[0].name, "save mod storage");

  // Nothing changed: no store call. A removed key is deleted.
  flush_mod_storage(world, storage);
  EXPECT_TRUE(world.store_calls().take().empty());
  storage.lock().value()->set("beta", "flag", std::nullopt);
  flush_mod_storage(world, storage);
  EXPECT_EQ(stored(), (std::vector<std::string>{"alpha:coins", "beta:name"}));
}

// Keys changed before every flush keep none after them waiting, across mods
// too, and a slice keeps to its keys and bytes.
TEST_F(FlushModStorageTest, EachSliceKeepsToItsBoundsAndComesRoundToEveryKey) {
  world::ServerWorld world(open({"m:stone"}), 7);
  {
    auto cache = storage.lock().value();
    cache->set("alpha", "a", StorageValue{1.0});
    cache->set("alpha", "b", StorageValue{std::string(100, 'x')});
    cache->set("beta", "c", StorageValue{std::string(100, 'y')});
  }
  for (int i = 0; i < 3; ++i) {
    storage.lock().value()->set("alpha", "a", StorageValue{2.0 + i});
    flush_mod_storage(world, storage, SaveSlice{1, UINT64_MAX});
  }
  EXPECT_EQ(stored(), (std::vector<std::string>{"alpha:a", "alpha:b", "beta:c"}));
  flush_mod_storage(world, storage);
  EXPECT_EQ(world.load_mod_storage("alpha")->at("a"), StorageValue{4.0});

  // 150 bytes: the first key of 101 goes, the second would pass the bound.
  exec("DELETE FROM mod_storage");
  {
    auto cache = storage.lock().value();
    cache->mark_dirty("alpha", "b");
    cache->mark_dirty("beta", "c");
  }
  SliceSaved saved = flush_mod_storage(world, storage, SaveSlice{10, 150});
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_TRUE(saved.left);
  saved = flush_mod_storage(world, storage, SaveSlice{10, 150});
  EXPECT_EQ(stored(), (std::vector<std::string>{"alpha:b", "beta:c"}));
  EXPECT_FALSE(saved.left);
}

}  // namespace
}  // namespace varnok::handle
