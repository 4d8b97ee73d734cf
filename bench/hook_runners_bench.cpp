// Hooks the engine runs on every chunk served and every tick: the chunk
// foggers, asked once per chunk, and the tickers, called once per tick.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/pos.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/gen_hooks.h"
#include "core/script/runners/tick_hooks.h"

namespace {

using varnok::script::ModVm;

// A VM with `mods` mods, each loaded from `source`.
ModVm vm_with(int mods, const std::string& source) {
  auto vm = ModVm::create(ModVm::kServerMemoryLimit, ModVm::kServerBudget);
  if (!vm.ok()) std::abort();
  for (int i = 0; i < mods; ++i) {
    std::string id = "mod" + std::to_string(i);
    if (!vm->load_mod(id, source, "/nonexistent/" + id).ok()) std::abort();
  }
  return std::move(vm).value();
}

// Foggers as they are meant to be written: a look-up by height.
void BM_ChunkFog(benchmark::State& st) {
  ModVm vm = vm_with(static_cast<int>(st.range(0)), R"(
    local fogs = {[-1] = {visibility = 24, r = 0.4, g = 0.5, b = 0.6, top = -8}}
    game.register_chunk_fog(function(p) return fogs[p.y] end)
  )");
  int32_t x = 0;
  for (auto _ : st) {
    auto fog = vm.chunk_fog("overworld", 42, varnok::ChunkPos{x++, -1, 7});
    if (!fog.ok()) std::abort();
    benchmark::DoNotOptimize(fog);
  }
}
BENCHMARK(BM_ChunkFog)->Arg(1)->Arg(4);

void BM_RunOnTick(benchmark::State& st) {
  ModVm vm = vm_with(static_cast<int>(st.range(0)), R"(
    local elapsed = 0
    game.register_on_tick(function(n) elapsed = elapsed + n end)
  )");
  for (auto _ : st) {
    auto failures = vm.run_on_tick(1);
    if (!failures.ok() || !failures->empty()) std::abort();
  }
}
BENCHMARK(BM_RunOnTick)->Arg(1)->Arg(8);

}  // namespace
