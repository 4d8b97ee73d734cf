#include "core/script/budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/script/sandbox.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

struct BudgetedRun {
  std::optional<lua::Failure> failure;
  uint64_t counted = 0;  // what the armed counter held when the chunk ended
};

// Arms `limit` on a plain state, runs `code` and disarms.
BudgetedRun run_with_limit(uint32_t limit, std::string_view code) {
  lua::State state;
  lua_State* L = state.get();
  BudgetedRun run;
  EXPECT_TRUE(lua::protect(L, [](lua_State* L) { lua::open_library(L, LUA_GNAME, luaopen_base); }).ok());
  EXPECT_TRUE(set_budget_hook(L, limit).ok());
  auto ran = lua::protect(L, [&](lua_State* L) {
    EXPECT_TRUE(lua::load_text(L, code, "=budget").ok());
    auto called = lua::pcall(L, 0, 0);
    if (!called.ok()) run.failure = called.error();
  });
  EXPECT_TRUE(ran.ok());
  run.counted = state.budget->counter;
  remove_budget_hook(L);
  EXPECT_EQ(lua_gethook(L), nullptr);
  EXPECT_EQ(state.budget, nullptr);
  return run;
}

TEST(InstructionBudget, StopsAtTheFirstFiringPastTheLimit) {
  struct Case {
    uint32_t limit;
    uint64_t stopped_after;
  };
  const Case cases[] = {
      {0, 4096},
      {4096, 8192},
      {200'000, 200'704},
      {ModVm::kServerBudget, 20'000'768},
  };
  for (const Case& c : cases) {
    BudgetedRun run = run_with_limit(c.limit, "while true do end");
    ASSERT_TRUE(run.failure.has_value()) << c.limit;
    EXPECT_EQ(run.failure->message, kBudgetExceededText) << c.limit;
    EXPECT_EQ(run.counted, c.stopped_after) << c.limit;
  }
}

TEST(InstructionBudget, AShortChunkNeverFires) {
  BudgetedRun run = run_with_limit(0, "local a = 1 for i = 1, 100 do a = a + i end");
  EXPECT_FALSE(run.failure.has_value());
  EXPECT_EQ(run.counted, 0u);
}

TEST(InstructionBudget, ArmingAgainStartsAFreshCount) {
  lua::State state;
  lua_State* L = state.get();
  ASSERT_TRUE(set_budget_hook(L, 0).ok());
  auto first = state.budget;
  ASSERT_TRUE(set_budget_hook(L, 1'000'000).ok());
  EXPECT_NE(state.budget, first);
  auto ran = lua::protect(L, [](lua_State* L) {
    ASSERT_TRUE(lua::load_text(L, "for i = 1, 5000 do end", "=again").ok());
    EXPECT_TRUE(lua::pcall(L, 0, 0).ok());
  });
  EXPECT_TRUE(ran.ok());
  EXPECT_EQ(first->counter, 0u);
  EXPECT_GT(state.budget->counter, 0u);
  remove_budget_hook(L);
}

TEST(InstructionBudget, AnEntryPastItsDeadlineStopsAtTheNextFiring) {
  lua::State state;
  lua_State* L = state.get();
  ASSERT_TRUE(lua::protect(L, [](lua_State* L) { lua::open_library(L, LUA_GNAME, luaopen_base); }).ok());
  ASSERT_TRUE(set_budget_hook(L, UINT32_MAX).ok());
  EXPECT_GT(state.budget->deadline, std::chrono::steady_clock::now());
  state.budget->deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  std::optional<lua::Failure> failure;
  ASSERT_TRUE(lua::protect(L, [&](lua_State* L) {
                ASSERT_TRUE(lua::load_text(L, "while true do end", "=late").ok());
                auto called = lua::pcall(L, 0, 0);
                if (!called.ok()) failure = called.error();
              }).ok());
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, kBudgetExceededText);
  EXPECT_TRUE(budget_exhausted(L));
  remove_budget_hook(L);
}

// `wait_for_stop()`: returns true once the thread it runs on has been set to
// stop at its next instruction, or false after a minute without that.
void define_wait_for_stop(lua_State* L) {
  lua::push_function(L, [](lua_State* L) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (lua_gethook(L) != &budget_hook || lua_gethookcount(L) != 1) {
      if (std::chrono::steady_clock::now() > give_up) {
        lua_pushboolean(L, false);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lua_pushboolean(L, true);
    return 1;
  });
  lua_setglobal(L, "wait_for_stop");
}

// A single instruction or call can take longer than many firings; once the
// entry's deadline passes, whichever thread runs is stopped at its next
// instruction. `wait_for_stop()` stands for such a call: it returns once the
// thread it runs on has been set to stop (or, should that never come, after a
// minute, and the script then says so).
TEST(InstructionBudget, ThePassingDeadlineStopsTheRunningThreadAtItsNextInstruction) {
  const std::string_view scripts[] = {
      "assert(wait_for_stop(), 'never stopped') reached = true",
      "coroutine.wrap(function() assert(wait_for_stop(), 'never stopped') end)() reached = true",
      "local co = coroutine.create(function() assert(wait_for_stop(), 'never stopped') end) "
      "coroutine.resume(co) reached = true",
  };
  for (std::string_view script : scripts) {
    lua::State state;
    lua_State* L = state.get();
    ASSERT_TRUE(lua::protect(L, [](lua_State* L) {
                  lua::open_library(L, LUA_GNAME, luaopen_base);
                  lua::open_library(L, LUA_COLIBNAME, luaopen_coroutine);
                  prepare_sandbox(L);
                  define_wait_for_stop(L);
                }).ok());
    ASSERT_TRUE(set_budget_hook(L, UINT32_MAX, std::chrono::milliseconds(50)).ok());
    std::optional<lua::Failure> failure;
    ASSERT_TRUE(lua::protect(L, [&](lua_State* L) {
                  ASSERT_TRUE(lua::load_text(L, script, "=stall").ok());
                  auto called = lua::pcall(L, 0, 0);
                  if (!called.ok()) failure = called.error();
                }).ok());
    remove_budget_hook(L);
    ASSERT_TRUE(failure.has_value()) << script;
    EXPECT_EQ(failure->message, kBudgetExceededText) << script;
    EXPECT_EQ(lua_getglobal(L, "reached"), LUA_TNIL) << script;
    lua_pop(L, 1);
    EXPECT_EQ(lua_gethook(L), nullptr);
  }
}

// The watchdog sleeps until the earliest deadline it knows of and is woken
// only for an earlier one; an entry due later is looked at when it wakes.
// Either way a stalled entry is stopped once its own deadline passes, whatever
// another state armed before it (and whether that one is still armed).
TEST(InstructionBudget, AnEntryIsStoppedAtItsDeadlineWhateverWasArmedBeforeIt) {
  struct Case {
    std::chrono::milliseconds before;
    bool before_stays_armed;
  };
  const Case cases[] = {
      {std::chrono::hours(1), true},
      {std::chrono::hours(1), false},
      {std::chrono::milliseconds(20), false},
      {std::chrono::milliseconds(20), true},
  };
  for (const Case& c : cases) {
    lua::State earlier;
    ASSERT_TRUE(set_budget_hook(earlier.get(), UINT32_MAX, c.before).ok());
    if (!c.before_stays_armed) remove_budget_hook(earlier.get());

    lua::State state;
    lua_State* L = state.get();
    ASSERT_TRUE(lua::protect(L, [](lua_State* L) {
                  lua::open_library(L, LUA_GNAME, luaopen_base);
                  define_wait_for_stop(L);
                }).ok());
    ASSERT_TRUE(set_budget_hook(L, UINT32_MAX, std::chrono::milliseconds(60)).ok());
    std::optional<lua::Failure> failure;
    ASSERT_TRUE(lua::protect(L, [&](lua_State* L) {
                  ASSERT_TRUE(lua::load_text(L, "assert(wait_for_stop(), 'never stopped')", "=stall").ok());
                  auto called = lua::pcall(L, 0, 0);
                  if (!called.ok()) failure = called.error();
                }).ok());
    remove_budget_hook(L);
    if (c.before_stays_armed) remove_budget_hook(earlier.get());
    ASSERT_TRUE(failure.has_value()) << c.before.count();
    EXPECT_EQ(failure->message, kBudgetExceededText) << c.before.count();
  }
}

// `work(n)` charges n instructions through a meter that pays ahead and
// spends n, `charge(n)` charges them at once.
struct ChargingState {
  lua::State state;
  ChargingState(uint32_t limit) {
    lua_State* L = state.get();
    EXPECT_TRUE(lua::protect(L, [](lua_State* L) {
                  lua::push_function(L, [](lua_State* L) {
                    charge_budget(L, static_cast<uint64_t>(lua_tointeger(L, 1)));
                    return 0;
                  });
                  lua_setglobal(L, "charge");
                  lua::push_function(L, [](lua_State* L) {
                    WorkMeter meter(L);
                    meter.reserve(static_cast<uint64_t>(lua_tointeger(L, 2)));
                    meter.spend(static_cast<uint64_t>(lua_tointeger(L, 1)));
                    return 0;
                  });
                  lua_setglobal(L, "work");
                }).ok());
    EXPECT_TRUE(set_budget_hook(L, limit).ok());
  }
  // Disarmed before the state goes: the deadline's watchdog must never
  // reach a closed state.
  ~ChargingState() { remove_budget_hook(state.get()); }
  // The failure's message, or "ok".
  std::string run(std::string_view code) {
    std::string answer = "ok";
    EXPECT_TRUE(lua::protect(state.get(), [&](lua_State* L) {
                  EXPECT_TRUE(lua::load_text(L, code, "=charge").ok());
                  auto called = lua::pcall(L, 0, 0);
                  if (!called.ok()) answer = called.error().message;
                }).ok());
    return answer;
  }
};

TEST(InstructionBudget, ChargedWorkMustFitWhatIsLeft) {
  ChargingState charging(10'000);
  EXPECT_EQ(charging.run("charge(6000)"), "ok");
  EXPECT_EQ(charging.run("charge(4000)"), "ok");
  EXPECT_EQ(charging.state.budget->counter, 10'000u);
  EXPECT_FALSE(budget_exhausted(charging.state.get()));
  EXPECT_EQ(charging.run("charge(1)"), kBudgetExceededText);
  EXPECT_TRUE(budget_exhausted(charging.state.get()));
  // Once over, even nothing is refused.
  EXPECT_EQ(charging.run("charge(0)"), kBudgetExceededText);
}

TEST(InstructionBudget, AMeterPaysAheadAndGivesBackWhatItDidNotSpend) {
  ChargingState charging(100'000);
  EXPECT_EQ(charging.run("work(10, 0)"), "ok");
  EXPECT_EQ(charging.state.budget->counter, 10u);
  EXPECT_EQ(charging.run("work(10, 90000)"), "ok");
  EXPECT_EQ(charging.state.budget->counter, 20u);
  // What is reserved must fit, spent or not.
  EXPECT_EQ(charging.run("work(0, 99981)"), kBudgetExceededText);
  EXPECT_TRUE(budget_exhausted(charging.state.get()));
}

TEST(InstructionBudget, ANestedEntrySharesTheRunningCountAndLeavesTheHookArmed) {
  lua::State state;
  lua_State* L = state.get();
  {
    auto outer = EntryBudget::arm(L, 100);
    ASSERT_TRUE(outer.ok());
    EXPECT_FALSE(outer->nested());
    auto running = state.budget;
    {
      auto inner = EntryBudget::arm(L, 1'000'000);
      ASSERT_TRUE(inner.ok());
      EXPECT_TRUE(inner->nested());
      EXPECT_EQ(state.budget, running);
    }
    EXPECT_EQ(state.budget, running);
    EXPECT_EQ(lua_gethook(L), &budget_hook);
  }
  EXPECT_EQ(state.budget, nullptr);
  EXPECT_EQ(lua_gethook(L), nullptr);
}

}  // namespace
}  // namespace varnok::script

namespace varnok::script {
namespace {

// An engine function that refuses; the work its refusal makes as it unwinds
// (here a destructor on the way) takes `kUnwinding` of thread time.
constexpr std::chrono::microseconds kUnwinding{10};

struct TakesTimeToUnwind {
  ~TakesTimeToUnwind() { testing::TestBudgetClock::spend_cpu(kUnwinding); }
};

// A refused host call caught with pcall is charged what raising and
// unwinding it took, at the VM's rate, instead of a plain error's cost; a
// refusal the engine caught itself is charged to nothing later.
TEST(InstructionBudget, ACaughtRefusalIsChargedWhatItsUnwindingTook) {
  testing::TestBudgetClock clock;
  struct Case {
    const char* code;
    bool refused;
  };
  const Case cases[] = {
      // 1000 × 10 µs at 1.9 ns an instruction: over 5 million.
      {"for i = 1, 1000 do pcall(refuse) end", true},
      {"for i = 1, 1000 do pcall(refuse_quickly) end", false},
      {"for i = 1, 1000 do swallow() pcall(error, 'x') end", false},
  };
  for (const Case& c : cases) {
    ModVm vm = testing::new_vm(2'000'000);
    ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                  lua::push_function(L, [](lua_State* L) -> int {
                    TakesTimeToUnwind slow;
                    lua::raise(L, "refused");
                  });
                  lua_setglobal(L, "refuse");
                  lua::push_function(L, [](lua_State* L) -> int { lua::raise(L, "refused"); });
                  lua_setglobal(L, "refuse_quickly");
                  // Refuses to itself and catches it, then works on.
                  lua::push_function(L, [](lua_State* L) {
                    (void)lua::protect(L, [](lua_State* L) { lua::raise(L, "refused inside"); });
                    testing::TestBudgetClock::spend_cpu(std::chrono::milliseconds(1));
                    return 0;
                  });
                  lua_setglobal(L, "swallow");
                }).ok());
    testing::load(vm, "m", "");
    auto ran = testing::eval(vm, "m", c.code);
    EXPECT_EQ(!ran.ok(), c.refused) << c.code;
    if (!ran.ok()) {
      EXPECT_EQ(ran.error().message, kBudgetExceededText) << c.code;
    }
  }
}

}  // namespace
}  // namespace varnok::script
