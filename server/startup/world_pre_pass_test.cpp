/*
 * Runs the start-up step against a real world database, with a small mod that counts how often its
 * hook ran. Each test opens a store, builds a VM with start() and calls run_world_pre_pass, then
 * checks the result through SQL, the log or a script. The inner braces end one store and VM before
 * the next start, so what a later start finds has come from the database. SQL triggers stand in
 * for failing writes.
 */
#include "server/startup/world_pre_pass.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/persist/test_world.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

namespace varnok::startup {
namespace {

using script::testing::eval_ok;
using script::testing::load;
using script::testing::new_vm;

// A mod whose pre-pass shapes one map and counts its runs.
constexpr const char* kShaper = R"(
  runs = 0
  game.register_on_world_init(function()
    runs = runs + 1
    game.map{name = 'rivers', side = 4, scale = 1}:offset(2.5)
  end)
)";

struct PrePassStart : varnok::testing::TestWorld {
  // Builds a new VM on every call, so `runs` begins at 0 again and counts the hook calls of that
  // one start.
  script::ModVm start() {
    script::ModVm vm = new_vm();
    load(vm, "m", kShaper);
    EXPECT_TRUE(vm.close_registration().ok());
    return vm;
  }
};

TEST_F(PrePassStart, TheFirstStartShapesAndStoresTheMapsAndLaterStartsReadThemBack) {
  {
    WorldStore store = open({});
    script::ModVm vm = start();
    EXPECT_EQ(run_world_pre_pass(store, &vm), script::PrePass::Ran);
    EXPECT_EQ(eval_ok(vm, "m", "return runs"), "1");
  }
  EXPECT_EQ(query("SELECT hex(value) FROM meta WHERE key = 'world_pre_pass_done'"), std::vector<std::string>{"01"});
  EXPECT_EQ(query("SELECT mod_id || '/' || name || '/' || side FROM mod_maps"), std::vector<std::string>{"m/rivers/4"});

  WorldStore store = open({});
  script::ModVm vm = start();
  EXPECT_EQ(run_world_pre_pass(store, &vm), script::PrePass::AlreadyRan);
  // Loading the mod set the counter to 0, and it stays there because the recorded run keeps the
  // hook from being called.
  EXPECT_EQ(eval_ok(vm, "m", "return runs"), "0");
  // This request applies no offset, so 2.5 can only come from the map that was stored and
  // installed again.
  EXPECT_EQ(eval_ok(vm, "m",
                    "local d = game.density{op = 'map', map = game.map{name = 'rivers', side = 4, scale = 1}} "
                    "return d:at(1, 0, 2, 0)"),
            "2.5");
  // The workers read the same maps.
  auto maps = load_maps_for_workers(store);
  ASSERT_EQ(maps.size(), 1u);
  // A side of 4 gives 4 * 4 = 16 samples, each raised to 2.5 by the hook's offset.
  EXPECT_EQ(maps[0].map.samples, std::vector<float>(16, 2.5f));
}

TEST_F(PrePassStart, WithoutModsNothingIsReadOrRecorded) {
  WorldStore store = open({});
  // Starts after the store is open, so that messages from opening it do not count against the
  // check below.
  log::Capture capture;
  run_world_pre_pass(store, nullptr);
  EXPECT_TRUE(capture.events().empty());
  EXPECT_TRUE(query("SELECT key FROM meta WHERE key = 'world_pre_pass_done'").empty());
}

TEST_F(PrePassStart, AMapThatCannotBeStoredLeavesThePassToRunAgain) {
  {
    WorldStore store = open({});
    // Makes every insert into mod_maps fail while the rest of the database still works.
    exec("CREATE TRIGGER no_maps BEFORE INSERT ON mod_maps BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
    script::ModVm vm = start();
    log::Capture capture;
    EXPECT_EQ(run_world_pre_pass(store, &vm), script::PrePass::NotRecorded);
    bool named = false;
    for (const log::Event& e : capture.events()) {
      named |= e.message.starts_with("could not store a map: ") && e.field("name") == "rivers";
    }
    EXPECT_TRUE(named);
  }
  EXPECT_TRUE(query("SELECT key FROM meta WHERE key = 'world_pre_pass_done'").empty());
  exec("DROP TRIGGER no_maps;");

  // The record cannot be written: the maps stored beside it are rolled back too.
  exec("CREATE TRIGGER no_record BEFORE INSERT ON meta WHEN NEW.key = 'world_pre_pass_done' "
       "BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  {
    WorldStore store = open({});
    script::ModVm vm = start();
    EXPECT_EQ(run_world_pre_pass(store, &vm), script::PrePass::NotRecorded);
    // The hook did run in this VM, so NotRecorded here comes from the failed record and not from a
    // skipped pre-pass.
    EXPECT_EQ(eval_ok(vm, "m", "return runs"), "1");
  }
  EXPECT_TRUE(query("SELECT name FROM mod_maps").empty());
  exec("DROP TRIGGER no_record;");

  WorldStore store = open({});
  script::ModVm vm = start();
  // With both triggers gone, neither failed start has left a record behind, so the hook runs again
  // and its map is kept.
  EXPECT_EQ(run_world_pre_pass(store, &vm), script::PrePass::Ran);
  EXPECT_EQ(query("SELECT name FROM mod_maps"), std::vector<std::string>{"rivers"});
}

}  // namespace
}  // namespace varnok::startup
