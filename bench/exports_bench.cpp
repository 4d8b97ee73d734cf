// The cost of reaching another mod's exports: a plain read through a proxy,
// a read that hands out a new proxy (and its crossing record), a call through
// an exported function, a read the owner's `__index` function answers, and
// `pairs` over an exported table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/script/budget.h"
#include "core/script/exports.h"
#include "core/script/lua.h"
#include "core/script/mod_vm.h"

namespace {

using varnok::script::ModVm;
namespace lua = varnok::lua;
namespace script = varnok::script;

constexpr const char* kExporter = R"(
  local t = {speed = 3, nested = {x = 1}, wide = {}}
  for i = 1, 100 do t.wide['k' .. i] = i end
  function t.add(x, y) return x + y end
  t.computed = setmetatable({}, {__index = function(_, k) return #k end})
  game.export(t)
)";

// Mod a exports; mod b holds `run`, a loop of `n` reads or calls.
struct Pair {
  ModVm vm;
  explicit Pair(const std::string& loop_body) : vm(make()) {
    std::string b = "local p = game.exports('a') function run(n) local x = 0 for i = 1, n do " + loop_body +
                    " end return x end";
    if (!vm.load_mod("a", kExporter, "/mods/a").ok() || !vm.load_mod("b", b, "/mods/b").ok()) std::abort();
  }
  static ModVm make() {
    auto vm = ModVm::create(ModVm::kServerMemoryLimit, ModVm::kServerBudget);
    if (!vm.ok()) std::abort();
    auto deps = lua::protect(vm->lua(), [](lua_State* L) {
      lua_newtable(L);
      lua_newtable(L);
      lua_pushboolean(L, true);
      lua_setfield(L, -2, "a");
      lua_setfield(L, -2, "b");
      lua::set_named(L, script::kDepsKey);
    });
    if (!deps.ok()) std::abort();
    return std::move(vm).value();
  }
  void run(lua_Integer n) {
    auto budget = script::EntryBudget::arm(vm.lua(), UINT32_MAX);
    if (!budget.ok()) std::abort();
    auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
      vm.environments().at("b").push(L);
      lua_getfield(L, -1, "run");
      lua_pushinteger(L, n);
      if (!lua::pcall(L, 1, 0).ok()) std::abort();
    });
    if (!ran.ok()) std::abort();
  }
};

void run_loop(benchmark::State& st, const char* body) {
  Pair pair(body);
  for (auto _ : st) pair.run(st.range(0));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_ProxyReadOfANumber(benchmark::State& st) { run_loop(st, "x = x + p.speed"); }
BENCHMARK(BM_ProxyReadOfANumber)->Arg(10'000);

void BM_ProxyReadOfANestedTable(benchmark::State& st) { run_loop(st, "x = x + p.nested.x"); }
BENCHMARK(BM_ProxyReadOfANestedTable)->Arg(10'000);

void BM_ExportedFunctionCall(benchmark::State& st) { run_loop(st, "x = p.add(x, 1)"); }
BENCHMARK(BM_ExportedFunctionCall)->Arg(10'000);

// A read that the owner's `__index` function answers, run as the owner's code.
void BM_ProxyReadThroughAnIndexFunction(benchmark::State& st) {
  run_loop(st, "local c = p.computed for j = 1, 10 do x = x + c.speed end");
}
BENCHMARK(BM_ProxyReadThroughAnIndexFunction)->Arg(1'000);

void BM_PairsOverAHundredEntries(benchmark::State& st) {
  run_loop(st, "for k, v in pairs(p.wide) do x = x + v end");
}
BENCHMARK(BM_PairsOverAHundredEntries)->Arg(100);

}  // namespace
