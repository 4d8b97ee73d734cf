// The cost of the instruction budget: the count hook's overhead on ordinary
// scripts, and the wall time of one entry that runs its whole budget.
#include <benchmark/benchmark.h>

#include <string>

#include "core/script/budget.h"
#include "core/script/dispatch.h"
#include "core/script/library_costs.h"
#include "core/script/lua.h"
#include "core/script/mod_vm.h"

namespace {

using varnok::script::ModVm;
namespace lua = varnok::lua;
namespace script = varnok::script;

// A state holding `run`, a Lua function looping `n` times (a few instructions
// an iteration).
struct Loop {
  lua::State state;
  explicit Loop(const char* body) {
    auto made = lua::protect(state.get(), [&](lua_State* L) {
      lua::open_library(L, LUA_GNAME, luaopen_base);
      if (!lua::load_text(L, body, "=bench").ok() || !lua::pcall(L, 0, 1).ok()) lua::raise(L, "bench setup");
      lua_setglobal(L, "run");
    });
    if (!made.ok()) std::abort();
  }
  bool call(lua_Integer n) {
    bool ok = true;
    auto ran = lua::protect(state.get(), [&](lua_State* L) {
      lua_getglobal(L, "run");
      lua_pushinteger(L, n);
      ok = lua::pcall(L, 1, 0).ok();
    });
    return ran.ok() && ok;
  }
};

constexpr const char* kArithmetic = "return function(n) local x = 0 for i = 1, n do x = x + i * 2 end return x end";

void BM_LoopWithoutBudget(benchmark::State& st) {
  Loop loop(kArithmetic);
  for (auto _ : st) benchmark::DoNotOptimize(loop.call(st.range(0)));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_LoopWithoutBudget)->Arg(1'000'000);

void BM_LoopUnderBudget(benchmark::State& st) {
  Loop loop(kArithmetic);
  for (auto _ : st) {
    if (!script::set_budget_hook(loop.state.get(), UINT32_MAX).ok()) std::abort();
    benchmark::DoNotOptimize(loop.call(st.range(0)));
    script::remove_budget_hook(loop.state.get());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_LoopUnderBudget)->Arg(1'000'000);

// Ordinary string work (patterns, plain finds, slices, concatenation) with
// Lua's own library (arg 0) and with the budget-charged one (arg 1).
void BM_StringLibrary(benchmark::State& st) {
  Loop loop(
      "return function(n) local s = string.rep('key=value; ', 20) local c = 0 "
      "for i = 1, n do "
      "  for k, v in s:gmatch('(%w+)=(%w+)') do c = c + #k end "
      "  c = c + select(2, s:gsub('%s', '')) + (s:find('value', 1, true) or 0) + #s:sub(2, 10) "
      "  c = c + #table.concat({s:match('^(%a+)=(%a+)')}, ',') + #string.format('%s:%d', s, i) "
      "end return c end");
  auto opened = lua::protect(loop.state.get(), [&](lua_State* L) {
    lua::open_library(L, LUA_STRLIBNAME, luaopen_string);
    lua::open_library(L, LUA_TABLIBNAME, luaopen_table);
    if (st.range(0) == 1) script::charge_library_work(L);
  });
  if (!opened.ok()) std::abort();
  for (auto _ : st) {
    if (!script::set_budget_hook(loop.state.get(), UINT32_MAX).ok()) std::abort();
    if (!loop.call(100)) std::abort();
    script::remove_budget_hook(loop.state.get());
  }
  st.SetItemsProcessed(st.iterations() * 100);
}
BENCHMARK(BM_StringLibrary)->Arg(0)->Arg(1);

// gsub with a table of replacements (a plain table, no metatable), with
// Lua's own library (arg 0) and with the budget-charged one (arg 1).
void BM_GsubThroughATable(benchmark::State& st) {
  Loop loop(
      "return function(n) local s = string.rep('key=value; ', 20) local names = {key = 'k', value = 'v'} "
      "local c = 0 for i = 1, n do c = c + #s:gsub('%w+', names) end return c end");
  auto opened = lua::protect(loop.state.get(), [&](lua_State* L) {
    lua::open_library(L, LUA_STRLIBNAME, luaopen_string);
    if (st.range(0) == 1) script::charge_library_work(L);
  });
  if (!opened.ok()) std::abort();
  for (auto _ : st) {
    if (!script::set_budget_hook(loop.state.get(), UINT32_MAX).ok()) std::abort();
    if (!loop.call(100)) std::abort();
    script::remove_budget_hook(loop.state.get());
  }
  st.SetItemsProcessed(st.iterations() * 100);
}
BENCHMARK(BM_GsubThroughATable)->Arg(0)->Arg(1);

// One runaway entry at the server's budget: from arming to the budget error.
void BM_FullServerBudgetEntry(benchmark::State& st) {
  Loop loop("return function() while true do end end");
  for (auto _ : st) {
    auto budget = script::EntryBudget::arm(loop.state.get(), ModVm::kServerBudget);
    if (!budget.ok()) std::abort();
    if (loop.call(0)) std::abort();  // it must end with the budget error
  }
}
BENCHMARK(BM_FullServerBudgetEntry)->Unit(benchmark::kMillisecond);

// An ordinary asking: eight mods' cheap handlers, each under a fresh budget.
void BM_CheapVetoAsking(benchmark::State& st) {
  auto vm = ModVm::create(ModVm::kServerMemoryLimit, ModVm::kServerBudget);
  if (!vm.ok()) std::abort();
  for (int i = 0; i < 8; ++i) {
    std::string id = "mod" + std::to_string(i);
    if (!vm->load_mod(id, "game.register_on_chat(function(ev) return ev.text == 'never' end)", "/mods/" + id).ok()) {
      std::abort();
    }
  }
  for (auto _ : st) {
    lua::Ref event;
    auto made = lua::protect(vm->lua(), [&](lua_State* L) {
      lua_newtable(L);
      event = lua::Ref::pop(L);
    });
    if (!made.ok()) std::abort();
    benchmark::DoNotOptimize(script::ask_all(*vm, "on_chat", "varnok.chatters", event).allowed);
  }
}
BENCHMARK(BM_CheapVetoAsking);

// Code that allocates on every iteration (a table and a string), in a state
// with mod accounts open, as the simulation's VM has: what the allocator's
// bookkeeping costs.
void BM_AllocatingLoop(benchmark::State& st) {
  Loop loop("return function(n) local keep = {} for i = 1, n do keep[i % 64 + 1] = {i, tostring(i)} end end");
  for (int i = 0; i < 4; ++i) (void)loop.state.open_account();
  const lua::State::Charging charging(loop.state, 1);
  for (auto _ : st) benchmark::DoNotOptimize(loop.call(st.range(0)));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_AllocatingLoop)->Arg(100'000);

}  // namespace
