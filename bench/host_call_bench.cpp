// The cost of one host call from Lua: game.get_block through a port that
// answers at once, so what is measured is the argument reading, the slot's
// lock, the indirect call and the answer table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/script/budget.h"
#include "core/script/mod_vm.h"
#include "core/script/ports/world_read_port.h"

namespace {

using namespace varnok;
using namespace varnok::script;

class StoneWorld final : public WorldReadPort {
 public:
  Sight line_of_sight(std::string_view, Point, Point) override { return Sight::Clear; }
  std::optional<BlockRead> block_at(std::string_view, BlockPos) override { return BlockRead{2, 0x7FFFFFF, {}}; }
  std::optional<SurfaceHit> surface_at(std::string_view, int32_t, int32_t, int32_t, uint32_t, bool, bool) override {
    return std::nullopt;
  }
  std::optional<AimHit> looking_at(const PlayerUuid&) override { return std::nullopt; }
  std::optional<PlayerView> player_view(const PlayerUuid&) override { return std::nullopt; }
};

void BM_GetBlockThroughPort(benchmark::State& state) {
  auto vm = ModVm::create(ModVm::kServerMemoryLimit, UINT32_MAX);
  if (!vm.ok()) std::abort();
  if (!vm->load_mod("bench", R"(
    function run(n)
      local pos = {x = 1, y = 2, z = 3}
      local sum = 0
      for i = 1, n do sum = sum + game.get_block(pos).material end
      return sum
    end
  )", "/nonexistent/bench").ok()) {
    std::abort();
  }
  vm->set_world_read_port(std::make_shared<StoneWorld>());
  const lua::Ref& env = vm->environments().at("bench");
  constexpr lua_Integer kCalls = 1000;
  for (auto _ : state) {
    auto ran = lua::protect(vm->lua(), [&](lua_State* L) {
      env.push(L);
      lua_getfield(L, -1, "run");
      lua_pushinteger(L, kCalls);
      if (!lua::pcall(L, 1, 1).ok()) std::abort();
      benchmark::DoNotOptimize(lua_tointeger(L, -1));
    });
    if (!ran.ok()) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_GetBlockThroughPort);

// The cost of a call that fails and is caught, under an armed budget: Lua's
// own error, a host call the engine refuses (an error raised through the
// engine's frames) and one raised from a C++ exception inside it. The budget's
// charge for each must cover what it really takes.
void BM_CaughtError(benchmark::State& state) {
  static const char* const kCaught[] = {"pcall(error, 'x')", "pcall(game.get_block_id, 'nope')",
                                       "pcall(game.tags, 'x')"};
  const char* call = kCaught[state.range(0)];
  state.SetLabel(call);
  auto vm = ModVm::create(ModVm::kServerMemoryLimit, UINT32_MAX);
  if (!vm.ok()) std::abort();
  if (!vm->load_mod("bench", std::string("function run(n) for i = 1, n do ") + call + " end end", "/nonexistent/bench")
           .ok()) {
    std::abort();
  }
  const lua::Ref& env = vm->environments().at("bench");
  constexpr lua_Integer kCalls = 1000;
  for (auto _ : state) {
    auto ran = lua::protect(vm->lua(), [&](lua_State* L) {
      auto budget = EntryBudget::arm(L, UINT32_MAX);
      if (!budget.ok()) std::abort();
      env.push(L);
      lua_getfield(L, -1, "run");
      lua_pushinteger(L, kCalls);
      if (!lua::pcall(L, 1, 0).ok()) std::abort();
    });
    if (!ran.ok()) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CaughtError)->DenseRange(0, 2);

}  // namespace
