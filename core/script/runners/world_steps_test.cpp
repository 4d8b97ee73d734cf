#include "core/script/runners/world_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/pos.h"
#include "core/script/budget.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval_ok;
using testing::load;
using testing::new_vm;

TEST(WorldInit, NoPrePassIsNoFailure) {
  ModVm vm = new_vm();
  load(vm, "m", "");
  auto failures = vm.run_world_init();
  ASSERT_TRUE(failures.ok()) << failures.error().debug();
  EXPECT_TRUE(failures->empty());
}

TEST(WorldInit, AFailingPrePassIsDisabledAndTheOthersStillRun) {
  ModVm vm = new_vm();
  load(vm, "a", "game.register_on_world_init(function() error('no map for you') end)");
  load(vm, "b", "ran = false game.register_on_world_init(function() ran = true end)");
  log::Capture capture;
  auto failures = vm.run_world_init();
  ASSERT_TRUE(failures.ok());
  ASSERT_EQ(failures->size(), 1u);
  EXPECT_EQ((*failures)[0].first, "a");
  EXPECT_EQ((*failures)[0].second.context, "on_world_init");
  EXPECT_TRUE(vm.disabled_mods()->contains("a"));
  EXPECT_EQ(eval_ok(vm, "b", "return ran"), "true");
  auto logged = capture.with_message("disabling mod after a world pre-pass failure");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("mod_id"), "a");
}

TEST(WorldInit, APrePassMayRunFarLongerThanOneCall) {
  // Over one call's budget, well within 1,024 of them.
  ModVm vm = new_vm(100'000);
  load(vm, "m", "done = false game.register_on_world_init(function() for i = 1, 200000 do end done = true end)");
  auto failures = vm.run_world_init();
  ASSERT_TRUE(failures.ok());
  EXPECT_TRUE(failures->empty());
  EXPECT_EQ(eval_ok(vm, "m", "return done"), "true");
}

TEST(WorldInit, TheBudgetIsHeldToThirtyTwoBits) {
  EXPECT_EQ(world_init_budget(4'194'303), 4'294'966'272u);
  EXPECT_EQ(world_init_budget(4'194'304), 4'294'967'295u);
  EXPECT_EQ(world_init_budget(ModVm::kServerBudget), 4'294'967'295u);
  EXPECT_EQ(world_init_budget(1'000), 1'024'000u);
}

TEST(WorldInit, AListedPrePassThatIsNotAFunctionStopsThePass) {
  ModVm vm = new_vm();
  load(vm, "a", "game.register_on_world_init(function() end)");
  load(vm, "b", "ran = false game.register_on_world_init(function() ran = true end)");
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua_pushboolean(L, true);
                lua::set_named(L, "varnok.on_world_init.a");
              }).ok());
  auto failed = vm.run_world_init();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, ScriptError::Kind::Vm);
  EXPECT_EQ(eval_ok(vm, "b", "return ran"), "false");
  EXPECT_FALSE(vm.disabled_mods()->contains("a"));
}

// ---------------------------------------------------------------------------

TEST(RandomTicks, TheOwnersCallbackGetsTheBlock) {
  ModVm vm = new_vm();
  load(vm, "m", std::string(testing::kDescribe).append(R"(
    game.register_block{id = 'grass'}
    game.register_random_tick('m:grass', function(ev) seen = show(ev) end)
  )"));
  HookAnswer got = vm.run_random_ticks(BlockPos{-3, 4, 5}, 2);
  EXPECT_TRUE(got.failures.empty());
  EXPECT_EQ(eval_ok(vm, "m", "return seen"), "{material=2 x=-3 y=4 z=5}");
}

TEST(RandomTicks, AMaterialNobodyTicksCallsNothing) {
  ModVm vm = new_vm();
  load(vm, "m", "game.register_block{id = 'grass'} game.register_random_tick('m:grass', function() error('x') end)");
  EXPECT_TRUE(vm.run_random_ticks(BlockPos{}, 3).failures.empty());
  EXPECT_FALSE(vm.disabled_mods()->contains("m"));
}

TEST(RandomTicks, AFailingTickDisablesTheOwnerWhichIsThenSkipped) {
  ModVm vm = new_vm();
  load(vm, "m", R"(
    calls = 0
    game.register_block{id = 'grass'}
    game.register_random_tick('m:grass', function() calls = calls + 1 error('withered') end)
  )");
  log::Capture capture;
  HookAnswer got = vm.run_random_ticks(BlockPos{}, 2);
  ASSERT_EQ(got.failures.size(), 1u);
  EXPECT_EQ(got.failures[0].first, "m");
  EXPECT_EQ(got.failures[0].second.context, "random_tick");
  EXPECT_EQ(capture.with_message("disabling mod after a random_tick failure").size(), 1u);

  EXPECT_TRUE(vm.run_random_ticks(BlockPos{}, 2).failures.empty());
  EXPECT_EQ(eval_ok(vm, "m", "return calls"), "1");
}

// ---------------------------------------------------------------------------

std::vector<uint64_t> ids(uint64_t n) {
  std::vector<uint64_t> out(n);
  std::iota(out.begin(), out.end(), 1);
  return out;
}

TEST(EntityStep, EveryEntityIsSteppedInOrderWithDt) {
  ModVm vm = new_vm();
  load(vm, "m",
       "seen = '' game.register_on_entity_step(function(id, dt) seen = seen .. id .. ':' .. math.type(dt) .. dt .. ' ' "
       "end)");
  auto stepped = vm.step_entity("m", ids(3), 1);
  ASSERT_TRUE(stepped.ok());
  EXPECT_FALSE(*stepped);
  EXPECT_EQ(eval_ok(vm, "m", "return seen"), "1:integer1 2:integer1 3:integer1 ");
}

TEST(EntityStep, TheFirstFailureDisablesTheModAndEndsItsStepping) {
  ModVm vm = new_vm();
  load(vm, "m",
       "calls = 0 game.register_on_entity_step(function(id) calls = calls + 1 if id == 3 then error('tripped') end "
       "end)");
  log::Capture capture;
  auto stepped = vm.step_entity("m", ids(200), 1);
  ASSERT_TRUE(stepped.ok());
  ASSERT_TRUE(*stepped);
  EXPECT_EQ((*stepped)->first, "m");
  EXPECT_EQ((*stepped)->second.context, "on_entity_step");
  EXPECT_EQ(eval_ok(vm, "m", "return calls"), "3");
  EXPECT_TRUE(vm.disabled_mods()->contains("m"));
  EXPECT_EQ(capture.with_message("disabling mod after an entity step failure").size(), 1u);

  auto again = vm.step_entity("m", ids(5), 1);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(eval_ok(vm, "m", "return calls"), "3");
}

TEST(EntityStep, EachEntityHasABudgetOfItsOwn) {
  ModVm vm = new_vm(100'000);
  // Each call spends most of one budget; together they spend many.
  load(vm, "m", "game.register_on_entity_step(function() for i = 1, 20000 do end end)");
  auto stepped = vm.step_entity("m", ids(20), 1);
  ASSERT_TRUE(stepped.ok());
  EXPECT_FALSE(*stepped);
}

TEST(EntityStep, NoStepperOrNoEntitiesIsNothing) {
  ModVm vm = new_vm();
  load(vm, "m", "");
  for (std::string_view mod : {"m", "nobody"}) {
    auto stepped = vm.step_entity(mod, ids(2), 1);
    ASSERT_TRUE(stepped.ok());
    EXPECT_FALSE(*stepped);
  }
  load(vm, "n", "game.register_on_entity_step(function() error('never called') end)");
  auto none = vm.step_entity("n", {}, 1);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

// In ticks the simulation begins, a step still running once the tick's time
// for mods is spent pauses and goes on in the ticks after; the mod's steps
// after it wait, owed their time, and each tick's time is handed once. A
// step's failure is judged when it ends, and a stop drops a paused step.
TEST(EntityStep, AStepPastTheTicksTimeGoesOnInALaterTick) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  vm.watch_stop(stop);
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::push_function(L, [](lua_State*) {
                  testing::TestBudgetClock::spend_cpu(std::chrono::milliseconds(1));
                  return 0;
                });
                lua_setglobal(L, "cpu");
              }).ok());
  // 80 ms of CPU time a step, in pieces the count hook fires between.
  const std::string work = "local function work(ms) for _ = 1, ms do cpu() for _ = 1, 5000 do end end end ";
  load(vm, "slow", work + R"(
    begun, ended = '', ''
    game.register_on_entity_step(function(id, dt) begun = begun .. id .. ':' .. dt .. ' ' work(80) ended = ended .. id .. ' ' end)
  )");
  load(vm, "late", work + "game.register_on_entity_step(function() work(80) error('late failure') end)");
  const uint64_t two[] = {1, 2};
  const auto tick = [&](std::string_view mod) {
    testing::TestBudgetClock::advance(std::chrono::milliseconds(50));
    vm.begin_tick();
    const auto before = thread_cpu_now();
    auto stepped = vm.step_entity(mod, two, 1);
    // The tick's 30 ms and the count hook's step past them.
    EXPECT_LE(thread_cpu_now() - before, std::chrono::milliseconds(32)) << mod;
    return stepped;
  };
  const auto slow = [&](const char* what) { return eval_ok(vm, "slow", std::string("return ") + what); };

  int ticks = 1;
  ASSERT_TRUE(tick("slow").ok());
  EXPECT_EQ(slow("begun"), "1:1 ");
  EXPECT_EQ(slow("ended"), "");
  // Both entities' steps end within 160 ms of CPU time, six ticks; the
  // next step begins once they did, handed every tick since the first.
  while (slow("begun").size() <= std::string("1:1 2:1 ").size() && ticks < 12) {
    ASSERT_TRUE(tick("slow").ok());
    ++ticks;
  }
  EXPECT_EQ(slow("ended"), "1 2 ");
  EXPECT_EQ(slow("begun"), "1:1 2:1 1:" + std::to_string(ticks - 1) + " ");

  // The failure is the step's answer once it ends, not before.
  for (int t = 0; t < 2; ++t) {
    auto stepped = tick("late");
    ASSERT_TRUE(stepped.ok());
    EXPECT_FALSE(*stepped);
    EXPECT_FALSE(vm.disabled_mods()->contains("late"));
  }
  auto failed = tick("late");
  ASSERT_TRUE(failed.ok());
  ASSERT_TRUE(*failed);
  EXPECT_EQ((*failed)->first, "late");
  EXPECT_TRUE(vm.disabled_mods()->contains("late"));

  // A stop drops the paused step: the next one begins afresh.
  stop->store(true);
  ASSERT_TRUE(tick("slow").ok());
  stop->store(false);
  const std::string begun = slow("begun");
  ASSERT_TRUE(tick("slow").ok());
  EXPECT_EQ(slow("begun").size(), begun.size() + std::string("1:1 ").size());
  EXPECT_EQ(slow("ended"), "1 2 ");
}

TEST(DisabledSnapshot, ListsTheDisabledModsByBytes) {
  ModVm vm = new_vm();
  EXPECT_TRUE(vm.shared_table_snapshot().empty());
  vm.disabled_mods()->disable("zeta");
  vm.disabled_mods()->disable("Zeta");
  vm.disabled_mods()->disable("alpha");
  EXPECT_EQ(vm.shared_table_snapshot(), (std::vector<std::string>{"Zeta", "alpha", "zeta"}));
}

}  // namespace
}  // namespace varnok::script
