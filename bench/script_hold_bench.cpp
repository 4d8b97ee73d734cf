// How long one hostile entry into script code holds its thread: a server tick
// whose mod does work the count hook cannot see between two firings (long
// concatenations, conversions and comparisons, huge unpacks), and a HUD frame
// whose pushed script floods the log or unpacks a million values. Each must
// end within its entry's deadline (2 s for the server's budget, 1 s for a HUD
// frame) plus half a second; the `held_s` counter is the longest hold seen
// and `deadline_s` the bound it is held to.
//
// BM_HostileTickBeside runs a hostile mod for several ticks beside an
// innocent one that makes 256 KiB of strings a tick (its allocations start
// the collector's cycles) and a canary that only logs: weak-keyed chains that
// make the collector's end of cycle quadratic, map and density passes, sorts
// and comparisons of NUL strings, huge float formats and a log flood. Besides
// the longest tick, `others_disabled` counts the innocent mods disabled.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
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
    {"local s = string.rep(string.rep('x', 1024), 32 * 1024) "
     "game.register_on_tick(function() while true do s = s .. 'x' end end)"},
    {"local s = string.rep(' ', 48 * 1024 * 1024) "
     "game.register_on_tick(function() while true do tonumber(s) end end)"},
    {"local a = string.rep(string.rep('a', 1024), 48 * 1024) "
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

// A chain of weak-keyed tables linked in shuffled order, built by `chain(n)`.
// A chain of weak-keyed tables, each link's table at a random place in the
// list that holds them: `chain(n)` answers the list and the first key.
#define VARNOK_CHAIN                                                                                   \
  "local function chain(n, late) local mt = late and {} or {__mode = 'k'} local keys, at, tables = {}, {}, {} "\
  "for i = 1, n + 1 do keys[i] = {} end for i = 1, n do at[i] = i end "                               \
  "local r = 12345 for i = n, 2, -1 do r = (r * 1103515245 + 12345) % 2147483648 "                   \
  "local j = r % i + 1 at[i], at[j] = at[j], at[i] end "                                              \
  "for i = 1, n do tables[at[i]] = setmetatable({[keys[i]] = keys[i + 1]}, mt) end "                  \
  "if late then mt.__mode = 'k' end return {tables, keys[1]} end "

struct BesideCase {
  const char* what;
  const char* init;
};

const BesideCase kBeside[] = {
    {"weak-keyed chain of 30000 built at load", VARNOK_CHAIN "held = chain(30000) game.register_on_tick(function() end)"},
    {"weak-keyed chain of 30000 built in a tick, then passive",
     VARNOK_CHAIN "game.register_on_tick(function() held = held or chain(30000) end)"},
    {"weak-keyed chain of 30000, collected every tick",
     VARNOK_CHAIN "game.register_on_tick(function() held = held or chain(30000) collectgarbage() end)"},
    {"weak-keyed chain of 30000, its mode set after setmetatable, collected every tick",
     VARNOK_CHAIN "game.register_on_tick(function() held = held or chain(30000, true) collectgarbage() end)"},
    {"map side 128 filled from 4095 operations of 16-octave noise",
     "local nodes = {} for i = 1, 2048 do nodes[i] = {op = 'noise', stream = 's' .. i, octaves = 16} end "
     "while #nodes > 1 do local up = {} for i = 1, #nodes, 2 do up[#up + 1] = {op = 'add', a = nodes[i], b = nodes[i + 1]} end nodes = up end "
     "local d = game.density(nodes[1]) local m = game.map{name = 'm', side = 128} "
     "game.register_on_tick(function() m:fill(d) end)"},
    {"map side 1024, 16-octave noise and blur(1023)",
     "local m = game.map{name = 'm', side = 1024} "
     "game.register_on_tick(function() m:noise{octaves = 16, seed = 1} m:blur(1023) end)"},
    {"sort of 64 references to a 4 MiB NUL string",
     "local s = string.rep(string.rep('\\0', 1024), 4 * 1024) local t = {} for i = 1, 64 do t[i] = s end "
     "game.register_on_tick(function() table.sort(t) end)"},
    {"a < b of 48 MiB NUL strings",
     "local a = string.rep(string.rep('\\0', 1024), 48 * 1024) local b = a .. '' "
     "game.register_on_tick(function() while true do local _ = a < b end end)"},
    {"string.format of 100000 %99.99f of -1e308",
     "local f = string.rep('%99.99f', 100000) local args = {} for i = 1, 100000 do args[i] = -1e308 end "
     "game.register_on_tick(function() while true do string.format(f, table.unpack(args)) end end)"},
    {"game.log of 64 KiB in a loop",
     "local s = string.rep('x', 64 * 1024) game.register_on_tick(function() while true do game.log(s) end end)"},
};

#undef VARNOK_CHAIN

constexpr const char* kInnocent =
    "game.register_on_tick(function() local t = {} for i = 1, 64 do t[i] = string.rep('y', 4096) .. i end end)";
constexpr const char* kCanary = "game.register_on_tick(function(n) game.log('tick') end)";

void BM_HostileTickBeside(benchmark::State& state) {
  const BesideCase& c = kBeside[state.range(0)];
  state.SetLabel(c.what);
  double held = 0;
  int others_disabled = 0;
  int ticks_run = 0;
  varnok::log::init(*varnok::log::Filter::parse("off"), {});
  for (auto _ : state) {
    auto made = ModVm::create(ModVm::kServerMemoryLimit, ModVm::kServerBudget);
    if (!made.ok()) {
      state.SkipWithError("no mod VM");
      break;
    }
    std::optional<ModVm> vm(std::move(made).value());
    // The hostile mod may be refused at load; the others load either way.
    const auto load_start = Clock::now();
    if (!vm->load_mod("hostile", c.init, "/nonexistent/hostile").ok()) vm->disabled_mods()->disable("hostile");
    held = std::max(held, seconds(Clock::now() - load_start));
    if (!vm->load_mod("innocent", kInnocent, "/nonexistent/innocent").ok() ||
        !vm->load_mod("canary", kCanary, "/nonexistent/canary").ok()) {
      state.SkipWithError("the innocent mods would not load");
      break;
    }
    // Enough ticks for the innocent mod's strings to take the collector
    // through several cycles; fewer when ticks are long, and a few when the
    // test suite only starts the program.
    const int most_ticks = std::getenv("VARNOK_BENCH_SMOKE") != nullptr ? 3 : 40;
    const auto start = Clock::now();
    for (int tick = 1; tick <= most_ticks && seconds(Clock::now() - start) < 240; ++tick) {
      const auto tick_start = Clock::now();
      auto failures = vm->run_on_tick(static_cast<uint32_t>(tick));
      held = std::max(held, seconds(Clock::now() - tick_start));
      ++ticks_run;
      if (!failures.ok()) {
        state.SkipWithError("the tick could not run");
        break;
      }
    }
    others_disabled = int(vm->disabled_mods()->contains("innocent")) + int(vm->disabled_mods()->contains("canary"));
    vm.reset();
  }
  varnok::log::init(varnok::log::Filter::info(), {});
  state.counters["ticks"] = ticks_run;
  state.counters["others_disabled"] = others_disabled;
  report(state, held, seconds(entry_time_limit(ModVm::kServerBudget)));
}
BENCHMARK(BM_HostileTickBeside)
    ->DenseRange(0, static_cast<int>(std::size(kBeside)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const char* const kHuds[] = {
    // hud.log flooded with a mebibyte at a time, at load and in every frame.
    "local s = string.rep(string.rep('x', 1024), 1024) "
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
