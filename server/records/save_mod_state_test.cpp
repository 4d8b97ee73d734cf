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
    // Each error, then its cause on a line of its own.
    EXPECT_EQ(errors, (std::vector<std::string>{"could not save container `chest`", "  caused by",
                                                "could not forget container `old`", "  caused by"}));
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

}  // namespace
}  // namespace varnok::handle
