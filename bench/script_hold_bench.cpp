// How long one hostile entry into script code holds its thread: a server tick
// whose mod does work the count hook cannot see between two firings (long
// concatenations, conversions and comparisons, huge unpacks), and a HUD frame
// whose pushed script floods the log or unpacks a million values. Each must
// end within its entry's deadline (2 s for the server's budget, 1 s for a HUD
// frame) plus half a second; the `held_s` counter is the longest hold seen
// and `deadline_s` the bound it is held to.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/hud_vm.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/tick_hooks.h"

namespace {

using namespace varnok::script;
using Clock = std::chrono::steady_clock;

struct TickCase {
  const char* init;  // the mod's init.lua, which registers the tick hook
};

const TickCase kTicks[] = {
    {"local s = string.rep('x', 32 * 1024 * 1024) "
     "game.register_on_tick(function() while true do s = s .. 'x' end end)"},
    {"local s = string.rep(' ', 48 * 1024 * 1024) "
     "game.register_on_tick(function() while true do tonumber(s) end end)"},
    {"local a = string.rep('a', 48 * 1024 * 1024) "
     "game.register_on_tick(function() while true do local _ = a < a end end)"},
    {"local t = {} for i = 1, 900000 do t[i] = i end "
     "game.register_on_tick(function() while true do table.unpack(t) end end)"},
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void report(benchmark::State& state, double held, double deadline) {
  state.counters["held_s"] = held;
  state.counters["deadline_s"] = deadline + 0.5;
  if (held > deadline + 0.5) {
    const std::string error = "the entry held its thread " + std::to_string(held) + " s, past its deadline plus 0.5 s";
    state.SkipWithError(error.c_str());
  }
}

// One tick of the hostile mod beside a canary that ticks every time.
void BM_HostileTick(benchmark::State& state) {
  const TickCase& c = kTicks[state.range(0)];
  double held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto made = ModVm::create(ModVm::kServerMemoryLimit, ModVm::kServerBudget);
    if (!made.ok()) {
      state.SkipWithError("no mod VM");
      return;
    }
    std::optional<ModVm> vm(std::move(made).value());
    if (!vm->load_mod("hostile", c.init, "/nonexistent/hostile").ok() ||
        !vm->load_mod("canary", "n = 0 game.register_on_tick(function() n = n + 1 end)", "/nonexistent/canary")
             .ok()) {
      state.SkipWithError("the mods would not load");
      return;
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    auto failures = vm->run_on_tick(1);
    held = std::max(held, seconds(Clock::now() - start));
    if (!failures.ok() || failures->size() != 1 || (*failures)[0].error.kind != ScriptError::Kind::BudgetExceeded) {
      state.SkipWithError("the hostile mod was not stopped by its budget");
      return;
    }
    state.PauseTiming();
    vm.reset();  // closed outside the timing
    state.ResumeTiming();
  }
  report(state, held, seconds(entry_time_limit(ModVm::kServerBudget)));
}
BENCHMARK(BM_HostileTick)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

const char* const kHuds[] = {
    // hud.log flooded with a mebibyte at a time, at load and in every frame.
    "local s = string.rep('x', 1024 * 1024) "
    "hud.on_draw(function() while true do hud.log(s) end end)",
    "hud.on_draw(function() local t = {} while true do local n = select('#', table.unpack(t, 1, 999000)) end end)",
    // Errors caught by pcall, nested to the C-stack limit.
    "local function f() pcall(f) error('x') end "
    "hud.on_draw(function() while true do pcall(f) end end)",
};

// One frame of the hostile script; the log goes nowhere while it is timed.
void BM_HostileHudFrame(benchmark::State& state) {
  const HudConfig config;
  double held = 0;
  varnok::log::init(*varnok::log::Filter::parse("off"), {});
  for (auto _ : state) {
    state.PauseTiming();
    auto vm = HudVm::create(config);
    if (!vm.ok() || !vm->load_script("hostile", kHuds[state.range(0)]).ok()) {
      state.SkipWithError("the script would not load");
      return;
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    auto notices = vm->draw_frame({});
    held = std::max(held, seconds(Clock::now() - start));
    if (notices.size() != 1) {
      state.SkipWithError("the hostile script did not fail its frame");
      return;
    }
  }
  varnok::log::init(varnok::log::Filter::info(), {});
  report(state, held, seconds(entry_time_limit(config.frame_budget)));
}
BENCHMARK(BM_HostileHudFrame)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
