/*
 * Checks when the world pre-pass runs, is skipped or is tried again. A test opens one store and
 * hands it to one or more fresh VMs, each standing for a start of the same world, so the done
 * record in the store is what carries over between them. A Lua counter shows whether the callback
 * ran in a given VM, and a fixture counter shows how often the maps were handed over for storing.
 */
#include "core/script/runners/world_pre_pass.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/persist/test_world.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using script::testing::eval_ok;
using script::testing::load;
using script::testing::new_vm;

struct WorldPrePass : varnok::testing::TestWorld {
  // A VM whose mod counts its pre-pass runs in `runs`, then runs `then`.
  ModVm vm_with(std::string_view then = "") {
    ModVm vm = new_vm();
    // `runs` goes up before `then` executes, so a snippet that raises still leaves its run
    // counted.
    load(vm, "m", "runs = 0 game.register_on_world_init(function() runs = runs + 1 " + std::string(then) + " end)");
    return vm;
  }
  // Tells only that some value is filed under the key; the byte itself is not compared.
  bool recorded(WorldStore& store) {
    auto done = store.get_meta(kWorldPrePassDoneKey);
    EXPECT_TRUE(done.ok());
    return done.ok() && done->has_value();
  }
  // The returned function holds `this`, so it must not outlive the fixture. It counts a call even
  // when it answers false.
  StoreMaps maps_stored(bool answer) {
    return [this, answer](const std::vector<detgen::MapRecord>&) {
      ++map_writes;
      return answer;
    };
  }
  int map_writes = 0;
};

TEST_F(WorldPrePass, RunsOnceInAWorldsLife) {
  WorldStore store = open({});
  ModVm vm = vm_with();
  EXPECT_EQ(run_world_pre_pass(vm, store, maps_stored(true)), PrePass::Ran);
  EXPECT_TRUE(recorded(store));
  EXPECT_EQ(map_writes, 1);

  // The next start of the same world.
  ModVm next = vm_with();
  // The record is found before the VM or the maps are touched, so `runs` stays 0 and `map_writes`
  // stays 1.
  EXPECT_EQ(run_world_pre_pass(next, store, maps_stored(true)), PrePass::AlreadyRan);
  EXPECT_EQ(eval_ok(next, "m", "return runs"), "0");
  EXPECT_EQ(map_writes, 1);
}

TEST_F(WorldPrePass, AModsFailureStillCountsAsARun) {
  WorldStore store = open({});
  ModVm vm = vm_with("error('bad seedling')");
  log::Capture capture;
  EXPECT_EQ(run_world_pre_pass(vm, store, maps_stored(true)), PrePass::Ran);
  EXPECT_TRUE(recorded(store));
  auto events = capture.events();
  bool logged = false;
  for (const log::Event& e : events) {
    // The prefix picks out the runner's own message; the VM's begins "disabling mod after".
    logged |= e.message.starts_with("mod disabled after a world pre-pass failure: ") && e.field("mod_id") == "m";
  }
  EXPECT_TRUE(logged);
}

TEST_F(WorldPrePass, APassThatCouldNotRunOrLostItsMapsIsTriedAgain) {
  WorldStore store = open({});
  {
    ModVm vm = vm_with();
    // The listed pre-pass is gone: the pass cannot run.
    ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                  // The mod stays listed but its filed callback is now an integer, so
                  // `run_world_init` returns an error instead of a mod failure.
                  lua_pushinteger(L, 1);
                  lua::set_named(L, "varnok.on_world_init.m");
                }).ok());
    log::Capture capture;
    EXPECT_EQ(run_world_pre_pass(vm, store, maps_stored(true)), PrePass::NotRecorded);
    EXPECT_FALSE(recorded(store));
    EXPECT_EQ(capture.events().size(), 1u);
    EXPECT_TRUE(capture.events()[0].message.starts_with("the world pre-pass could not run: "));
  }
  {
    ModVm vm = vm_with();
    // Here the callback does run; the false answer about the maps alone keeps the record from
    // being written.
    EXPECT_EQ(run_world_pre_pass(vm, store, maps_stored(false)), PrePass::NotRecorded);
    EXPECT_EQ(eval_ok(vm, "m", "return runs"), "1");
    EXPECT_FALSE(recorded(store));
  }
  ModVm vm = vm_with();
  EXPECT_EQ(run_world_pre_pass(vm, store, maps_stored(true)), PrePass::Ran);
  EXPECT_EQ(eval_ok(vm, "m", "return runs"), "1");
  EXPECT_TRUE(recorded(store));
}

}  // namespace
}  // namespace varnok::script
