// The content API at the size of a large mod set: registering blocks, and the
// queries that find a block by its material, which a hook may call for every
// block it is told about.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/script/lua.h"
#include "core/script/mod_vm.h"

namespace {

using varnok::script::ModVm;
namespace lua = varnok::lua;

// A VM whose mod `m` registered `blocks` blocks, every tenth tagged "ore",
// and holds `probe`, a function calling `game.<query>(arg)` `n` times.
struct Content {
  ModVm vm;
  lua::Ref probe;
  Content(int blocks, const char* query) : vm(make(blocks)) {
    std::string source = std::string("return function(arg, n) for _ = 1, n do game.") + query + "(arg) end end";
    auto made = lua::protect(vm.lua(), [&](lua_State* L) {
      if (!lua::load_text(L, source, "=bench").ok()) lua::raise(L, "bench probe");
      vm.environments().at("m").push(L);
      lua_setupvalue(L, -2, 1);
      if (!lua::pcall(L, 0, 1).ok()) lua::raise(L, "bench probe");
      probe = lua::Ref::pop(L);
    });
    if (!made.ok()) std::abort();
  }
  static ModVm make(int blocks) {
    auto vm = ModVm::create(ModVm::kServerMemoryLimit, UINT32_MAX);
    if (!vm.ok()) std::abort();
    std::string init = "for i = 1, " + std::to_string(blocks) +
                       " do game.register_block{id = 'b' .. i, tags = i % 10 == 0 and {'ore'} or nil} end";
    if (!vm->load_mod("m", init, "/mods/m").ok()) std::abort();
    return std::move(vm).value();
  }
  template <typename Push>
  void call(int n, Push push) {
    auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
      probe.push(L);
      push(L);
      lua_pushinteger(L, n);
      if (!lua::pcall(L, 2, 0).ok()) lua::raise(L, "bench call");
    });
    if (!ran.ok()) std::abort();
  }
};

void BM_RegisterBlocks(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(Content::make(static_cast<int>(st.range(0))));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_RegisterBlocks)->Arg(1000)->Unit(benchmark::kMillisecond);

// block_of of the last material registered, among `range(0)` blocks.
void BM_BlockOf(benchmark::State& st) {
  auto blocks = static_cast<int>(st.range(0));
  Content content(blocks, "block_of");
  for (auto _ : st) content.call(100, [&](lua_State* L) { lua_pushinteger(L, blocks + 1); });
  st.SetItemsProcessed(st.iterations() * 100);
}
BENCHMARK(BM_BlockOf)->Arg(100)->Arg(60000)->Unit(benchmark::kMicrosecond);

// block_of of a material nobody registered: the whole table is looked through.
void BM_BlockOfUnregistered(benchmark::State& st) {
  Content content(static_cast<int>(st.range(0)), "block_of");
  for (auto _ : st) content.call(1, [](lua_State* L) { lua_pushinteger(L, 65535); });
}
BENCHMARK(BM_BlockOfUnregistered)->Arg(60000)->Unit(benchmark::kMicrosecond);

void BM_Tagged(benchmark::State& st) {
  Content content(static_cast<int>(st.range(0)), "tagged");
  for (auto _ : st) content.call(1, [](lua_State* L) { lua_pushliteral(L, "ore"); });
}
BENCHMARK(BM_Tagged)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace
