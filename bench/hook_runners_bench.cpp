// Hooks the engine runs on every chunk served and every tick: the chunk
// foggers, asked once per chunk, and the tickers, called once per tick.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// Tickers called as a tool calls them, each call to its end; or as the
// simulation does, in a tick it began, each call in slices, which may pause
// and go on in a later tick.
void run_on_tick(benchmark::State& st, bool in_slices) {
  ModVm vm = vm_with(static_cast<int>(st.range(0)), R"(
    local elapsed = 0
    game.register_on_tick(function(n) elapsed = elapsed + n end)
  )");
  for (auto _ : st) {
    if (in_slices) vm.begin_tick();
    auto failures = vm.run_on_tick(1);
    if (!failures.ok() || !failures->empty()) std::abort();
  }
}
void BM_RunOnTick(benchmark::State& st) { run_on_tick(st, false); }
BENCHMARK(BM_RunOnTick)->Arg(1)->Arg(8);
void BM_RunOnTickInSlices(benchmark::State& st) { run_on_tick(st, true); }
BENCHMARK(BM_RunOnTickInSlices)->Arg(1)->Arg(8)->Arg(100);

// One mod stepping many entities a tick, each step a call in slices.
void BM_StepEntitiesInSlices(benchmark::State& st) {
  ModVm vm = vm_with(1, R"(
    local moved = 0
    game.register_on_entity_step(function(id, dt) moved = moved + dt end)
  )");
  std::vector<uint64_t> entities(static_cast<size_t>(st.range(0)));
  for (size_t i = 0; i < entities.size(); ++i) entities[i] = i + 1;
  for (auto _ : st) {
    vm.begin_tick();
    auto stepped = vm.step_entity("mod0", entities, 1);
    if (!stepped.ok() || *stepped) std::abort();
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_StepEntitiesInSlices)->Arg(1000);

}  // namespace
