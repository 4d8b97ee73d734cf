#include "core/script/runners/world_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/pos.h"
#include "core/script/budget.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/runners_test_support.h"
#include "core/script/runners/tick_hooks.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval_ok;
using testing::install_cpu;
using testing::kWork;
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

MaterialId material_of(ModVm& vm, const std::string& mod, const std::string& block) {
  return static_cast<MaterialId>(std::stoul(eval_ok(vm, mod, "return game.get_block_id('" + block + "')")));
}

// In ticks the simulation begins, a random tick still running once the
// tick's time for mods is spent pauses and goes on in the ticks after,
// whether or not its material comes up again. While it is paused its mod's
// other random ticks are chances missed: not run, nor kept for later. Its
// failure is judged when it ends; a stop or a disabling drops it.
TEST(RandomTicks, ARandomTickPastTheTicksTimeGoesOnInALaterTick) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  vm.watch_stop(stop);
  install_cpu(vm);
  load(vm, "slow", std::string(kWork) + R"(
    begun, ended = '', ''
    game.register_block{id = 'grass'}
    game.register_random_tick('slow:grass', function(ev) begun = begun .. ev.x .. ' ' work(80) ended = ended .. ev.x .. ' ' end)
  )");
  load(vm, "late", std::string(kWork) + R"(
    game.register_block{id = 'moss'}
    game.register_random_tick('late:moss', function() work(80) error('late failure') end)
  )");
  const MaterialId grass = material_of(vm, "slow", "slow:grass");
  const MaterialId moss = material_of(vm, "late", "late:moss");
  // One tick: the paused random ticks go on, then the tick's own, if any.
  const auto tick = [&](std::optional<std::pair<int32_t, MaterialId>> offered) {
    testing::TestBudgetClock::advance(std::chrono::milliseconds(50));
    vm.begin_tick();
    const auto before = thread_cpu_now();
    HookAnswer answer = vm.go_on_random_ticks();
    if (offered) {
      HookAnswer own = vm.run_random_ticks(BlockPos{offered->first, 0, 0}, offered->second);
      for (auto& failure : own.failures) answer.failures.push_back(std::move(failure));
    }
    // The tick's 30 ms and the count hook's step past them.
    EXPECT_LE(thread_cpu_now() - before, std::chrono::milliseconds(32));
    return answer;
  };
  const auto slow = [&](const char* what) { return eval_ok(vm, "slow", std::string("return ") + what); };
  const auto grass_at = [&](int32_t x) { return std::optional<std::pair<int32_t, MaterialId>>({x, grass}); };

  EXPECT_TRUE(tick(grass_at(1)).failures.empty());
  EXPECT_EQ(slow("begun"), "1 ");
  EXPECT_EQ(slow("ended"), "");
  // It goes on with no random tick of its material: 80 ms within six ticks.
  int ticks = 1;
  while (slow("ended").empty() && ticks < 12) {
    EXPECT_TRUE(tick(std::nullopt).failures.empty());
    ++ticks;
  }
  EXPECT_EQ(slow("ended"), "1 ");
  EXPECT_GT(ticks, 2);

  // The random ticks that come up while one is paused are not run, and not
  // kept: the one after it is the first to come up once it ended.
  EXPECT_TRUE(tick(grass_at(2)).failures.empty());
  for (int t = 0; t < 12 && slow("ended") == "1 "; ++t) {
    EXPECT_TRUE(tick(grass_at(3)).failures.empty());
    EXPECT_EQ(slow("begun"), slow("ended") == "1 " ? "1 2 " : "1 2 3 ");
  }
  EXPECT_EQ(slow("ended"), "1 2 ");
  EXPECT_EQ(slow("begun"), "1 2 3 ");
  while (slow("ended") != "1 2 3 " && ticks < 40) {
    (void)tick(std::nullopt);
    ++ticks;
  }

  // The failure is the random tick's answer once it ends, not before.
  HookAnswer failed;
  int waited = 0;
  for (; waited < 12 && failed.failures.empty(); ++waited) {
    EXPECT_FALSE(vm.disabled_mods()->contains("late"));
    failed = tick(waited == 0 ? std::optional<std::pair<int32_t, MaterialId>>({0, moss}) : std::nullopt);
  }
  EXPECT_GT(waited, 2);
  ASSERT_EQ(failed.failures.size(), 1u);
  EXPECT_EQ(failed.failures[0].first, "late");
  EXPECT_EQ(failed.failures[0].second.context, "random_tick");
  EXPECT_TRUE(vm.disabled_mods()->contains("late"));

  // A stop drops the paused random tick: the next one begins afresh.
  EXPECT_TRUE(tick(grass_at(4)).failures.empty());
  stop->store(true);
  (void)tick(std::nullopt);
  stop->store(false);
  EXPECT_TRUE(tick(grass_at(5)).failures.empty());
  EXPECT_EQ(slow("begun"), "1 2 3 4 5 ");
  for (int t = 0; t < 8; ++t) (void)tick(std::nullopt);
  EXPECT_EQ(slow("ended"), "1 2 3 5 ");

  // So does a disabling.
  EXPECT_TRUE(tick(grass_at(6)).failures.empty());
  vm.disabled_mods()->disable("slow", "for the test");
  for (int t = 0; t < 8; ++t) EXPECT_TRUE(tick(grass_at(7)).failures.empty());
  EXPECT_EQ(slow("begun"), "1 2 3 4 5 6 ");
  EXPECT_EQ(slow("ended"), "1 2 3 5 ");
}

// A disabled mod's random tick paused inside a library call is let go of
// with the rest of what the mod held: a collection made at once frees what
// only its paused frames reached.
TEST(RandomTicks, ADisabledModsPausedRandomTickIsLetGoOfAtOnce) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  install_cpu(vm);
  load(vm, "slow", std::string(kWork) + R"(
    game.register_block{id = 'grass'}
    game.register_random_tick('slow:grass', function()
      local hoard = {}
      for i = 1, 50000 do hoard[i] = {i} end
      table.sort({2, 1}, function(a, b) work(80) return a < b end)
      kept = #hoard
    end)
  )");
  const MaterialId grass = material_of(vm, "slow", "slow:grass");
  vm.begin_tick();
  (void)vm.go_on_random_ticks();
  EXPECT_TRUE(vm.run_random_ticks(BlockPos{}, grass).failures.empty());
  EXPECT_EQ(eval_ok(vm, "slow", "return tostring(kept)"), "nil");
  const size_t held = vm.memory_held_by("slow");
  EXPECT_GT(held, size_t{2} << 20);
  vm.disabled_mods()->disable("slow", "for the test");
  vm.release_disabled_mods_now();
  EXPECT_LT(vm.memory_held_by("slow"), held / 10);
}

// Hostile random ticks in the simulation's ticks: whatever the call does
// around its pauses, no tick's random ticks take more than their part of the
// tick's time, and the call ends as it would have in one go, or its mod is
// disabled for it. The mod `h` has two blocks with random ticks, `h:a`
// (`body`) and `h:b` (counting its calls), and a ticker (`ticker`); each
// tick offers both.
TEST(RandomTicks, HostileRandomTicksInSlices) {
  struct Case {
    const char* what;
    std::string body;
    std::string ticker;
    int ticks;
    std::string check;  // evaluated in `h` after the ticks, unless disabled
    std::string answer;
    const char* disabled_for = nullptr;  // words of the reason, when disabled
  };
  const Case cases[] = {
      {"long work inside pcall", "ok = pcall(function() work(80) end)", "", 8, "return tostring(ok)", "true"},
      {"long work inside its own coroutines",
       "coroutine.wrap(function() local co = coroutine.create(function() work(80) return 7 end) "
       "got = select(2, coroutine.resume(co)) end)()",
       "", 8, "return got", "7"},
      {"the other material's random ticks while one is paused", "work(80) a_done = b_calls", "", 8,
       "return a_done .. ' ' .. b_calls", "0 3"},
      {"its paused coroutine resumed by its ticker",
       "held = coroutine.create(function() work(80) end) coroutine.resume(held) held = nil",
       "if held then poked = select(2, coroutine.resume(held)) end", 8, "return poked",
       "cannot resume a coroutine while the call it runs in is paused"},
      {"an error raised after a pause inside pcall's handler",
       "xpcall(function() work(40) error('inner') end, function() work(40) error('in the handler') end) "
       "error('after')",
       "", 8, "", "", "errored in random_tick"},
      {"a yield at its top level, after a pause", "work(40) coroutine.yield()", "", 8, "", "",
       "errored in random_tick"},
      {"an overrun caught in a loop", "work(40) while true do pcall(function() while true do end end) end", "", 8, "",
       "", "exceeded its instruction budget"},
      {"a call that never ends, in work nothing counts", "while true do work(1) end", "", 250, "", "",
       "of CPU time"},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModVm vm = new_vm(ModVm::kServerBudget);
    install_cpu(vm);
    load(vm, "h", std::string(kWork) + R"(
      b_calls = 0
      game.register_block{id = 'a'} game.register_block{id = 'b'}
      game.register_random_tick('h:a', function() )" + c.body + R"( end)
      game.register_random_tick('h:b', function() b_calls = b_calls + 1 end)
      game.register_on_tick(function() )" + c.ticker + R"( end)
    )");
    const MaterialId a = material_of(vm, "h", "h:a");
    const MaterialId b = material_of(vm, "h", "h:b");
    bool offered_a = false;
    for (int t = 0; t < c.ticks && !vm.disabled_mods()->contains("h"); ++t) {
      testing::TestBudgetClock::advance(std::chrono::milliseconds(50));
      vm.begin_tick();
      const auto before = thread_cpu_now();
      (void)vm.go_on_random_ticks();
      // The long one once; the counting one every tick.
      if (!offered_a) (void)vm.run_random_ticks(BlockPos{}, a);
      offered_a = true;
      (void)vm.run_random_ticks(BlockPos{}, b);
      EXPECT_LE(thread_cpu_now() - before, std::chrono::milliseconds(17)) << c.what << ", tick " << t;
      ASSERT_TRUE(vm.run_on_tick(1).ok());
    }
    const auto disabled = vm.disabled_mods()->entries();
    if (c.disabled_for != nullptr) {
      ASSERT_EQ(disabled.size(), 1u) << c.what;
      EXPECT_NE(disabled[0].reason.find(c.disabled_for), std::string::npos) << c.what << ": " << disabled[0].reason;
      continue;
    }
    EXPECT_TRUE(disabled.empty()) << c.what << ": " << disabled.front().reason;
    EXPECT_EQ(eval_ok(vm, "h", c.check), c.answer) << c.what;
  }
}

// A tool's tick (one the simulation did not begin) runs its random tick to
// its end.
TEST(RandomTicks, OutsideTheSimulationsTicksARandomTickRunsToItsEnd) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  install_cpu(vm);
  load(vm, "slow", std::string(kWork) + R"(
    ended = false
    game.register_block{id = 'grass'}
    game.register_random_tick('slow:grass', function() work(80) ended = true end)
  )");
  EXPECT_TRUE(vm.run_random_ticks(BlockPos{}, material_of(vm, "slow", "slow:grass")).failures.empty());
  EXPECT_EQ(eval_ok(vm, "slow", "return ended"), "true");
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
  install_cpu(vm);
  // 80 ms of CPU time a step.
  const std::string work = kWork;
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

// A step paused inside its call goes on in the ticks after, and ends, though
// its mod has no entities left to step.
TEST(EntityStep, AStepUnderWayGoesOnWithNoEntitiesLeft) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  install_cpu(vm);
  load(vm, "m", std::string(kWork) + "ended = '' game.register_on_entity_step(function(id) work(80) ended = ended .. id end)");
  const uint64_t one[] = {7};
  const auto tick = [&](std::span<const uint64_t> entities) {
    testing::TestBudgetClock::advance(std::chrono::milliseconds(50));
    vm.begin_tick();
    auto stepped = vm.step_entity("m", entities, 1);
    ASSERT_TRUE(stepped.ok());
    EXPECT_FALSE(*stepped);
  };
  tick(one);
  EXPECT_TRUE(vm.steps_under_way());
  for (int t = 0; t < 12 && eval_ok(vm, "m", "return ended").empty(); ++t) tick({});
  EXPECT_EQ(eval_ok(vm, "m", "return ended"), "7");
  EXPECT_FALSE(vm.steps_under_way());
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
