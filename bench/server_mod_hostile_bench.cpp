// Hostile mods through a whole server: each attack is a mod whose ticks do in
// single calls work the instruction count does not see unless it is charged
// (long `next` scans, overflowing recursion under pcall, huge schematics,
// long string equality, storage key lists, radius and path searches, and
// compiles that grow with the square of their chunk), loaded beside a canary
// mod that logs every tick it gets. The server runs at its own pace; the
// benchmark watches the canary's ticks arrive.
//
// Counters, per attack:
//   longest_tick_s  the longest wait between two canary ticks
//   recovery_s      from the start of the first long tick (over 100 ms) to
//                   the end of the last one, after which the canary keeps
//                   20 ticks a second; -1 when it never did
//   peak_rss_mb     the process's peak resident memory during the run
//   disabled        1 when the hostile mod was disabled
// The targets: no tick over 2.5 s, the canary back at 20 t/s within 5 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/persist/test_dir.h"
#include "server/handle/handle.h"

namespace {

using namespace varnok;
using Clock = std::chrono::steady_clock;

struct Attack {
  const char* name;
  std::string init;
};

const std::vector<Attack>& attacks() {
  static const std::vector<Attack> list = {
      {"next_over_empty_slots",
       "local t = {} for i = 1, 2^20 do t[i] = i end for i = 1, 2^20 - 1 do t[i] = nil end "
       "game.register_on_tick(function() while true do next(t) end end)"},
      {"index_recursion_under_pcall",
       "local t = setmetatable({}, {}) getmetatable(t).__index = function(t, k) return t[k] end "
       "game.register_on_tick(function() while true do pcall(function() return t.x end) end end)"},
      {"schematic_of_400000_entries",
       "local e = {0, 0, 0, 1, 1} local list = {} for i = 1, 400000 do list[i] = e end "
       "game.register_on_tick(function() while true do game.schematic(list) end end)"},
      {"long_string_equality",
       "local a, b = string.rep('x', 24 * 1024 * 1024), string.rep('x', 24 * 1024 * 1024) "
       "game.register_on_tick(function() while true do local _ = a == b end end)"},
      {"storage_keys_of_300000",
       "local n = 0 game.register_on_tick(function() "
       "if n < 300000 then for i = 1, 30000 do n = n + 1 game.storage.set('key-' .. n, n) end return end "
       "while true do game.storage.keys('') end end)"},
      {"entities_in_radius_of_20000",
       "local n = 0 game.register_on_tick(function() "
       "if n < 20000 then for i = 1, 4000 do n = n + 1 game.spawn_entity{pos = {x = n % 100, y = 200, z = n // 100}} "
       "end return end "
       "while true do game.entities_in_radius({x = 0, y = 200, z = 0}, 1000) end end)"},
      {"find_path_of_10000",
       "game.register_on_tick(function() while true do "
       "game.find_path({x = 0, y = 80, z = 0}, {x = 300, y = 80, z = 300}, {budget = 10000}) end end)"},
      {"load_of_420_kb_each_tick",
       "local chunk = 'local x = false if x then ' .. string.rep('elseif x then ', 30000) .. 'end' "
       "game.register_on_tick(function() load(chunk) end)"},
      {"load_of_2_mb_elseif_chain",
       "local chunk = 'local x = false if x then ' .. string.rep('elseif x then ', 150000) .. 'end' "
       "game.register_on_tick(function() load(chunk) end)"},
  };
  return list;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_mod(const std::filesystem::path& mods, const std::string& id, std::string_view init) {
  write_file(mods / id / "mod.toml", "id = \"" + id + "\"\nname = \"" + id + "\"\nversion = \"0.1.0\"\n");
  write_file(mods / id / "init.lua", init);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The process's peak resident set, in MiB, since it was last reset.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

void reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Watch {
  double longest = 0;
  double recovery = 0;
  bool disabled = false;
};

Watch run_attack(const Attack& attack, bool smoke) {
  testing::TestDir dir;
  write_mod(dir.path() / "mods", "hostile", attack.init);
  write_mod(dir.path() / "mods", "canary", "game.register_on_tick(function() game.log('canary') end)");
  log::Capture capture;
  ServerOptions o;
  o.seed = 5;
  o.world_path = dir.path() / "world";
  o.bind_addr = *net::SocketAddr::parse("127.0.0.1:0");
  o.mods_path = dir.path() / "mods";
  auto server = ServerHandle::start(o);
  Watch watch;
  if (!server.ok()) return watch;

  constexpr auto kLong = std::chrono::milliseconds(100);
  constexpr auto kSteady = std::chrono::milliseconds(75);
  const auto began = Clock::now();
  const auto give_up = began + (smoke ? std::chrono::seconds(2) : std::chrono::seconds(60));
  std::vector<Clock::time_point> ticks;
  size_t seen = 0;
  std::optional<Clock::time_point> first_long_start, last_long_end;
  size_t steady_since_long = 0;
  while (Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const size_t now_seen = capture.with_message("canary").size();
    const auto now = Clock::now();
    for (; seen < now_seen; ++seen) {
      if (!ticks.empty()) {
        const auto gap = now - ticks.back();
        watch.longest = std::max(watch.longest, seconds(gap));
        if (gap > kLong) {
          if (!first_long_start) first_long_start = ticks.back();
          last_long_end = now;
          steady_since_long = 0;
        } else if (gap <= kSteady) {
          ++steady_since_long;
        }
      }
      ticks.push_back(now);
    }
    // Settled: a few seconds of steady ticks after whatever happened.
    if (!ticks.empty() && now - ticks.back() < kLong && now - began > std::chrono::seconds(4) &&
        steady_since_long >= 60 && (!last_long_end || now - *last_long_end > std::chrono::seconds(3))) {
      break;
    }
  }
  if (first_long_start) {
    watch.recovery = steady_since_long >= 20 ? seconds(*last_long_end - *first_long_start) : -1;
  }
  (void)server->shutdown();
  for (const log::Event& e : capture.events()) {
    if (e.field("mod_id") == "hostile" && e.message.rfind("disabling mod", 0) == 0) watch.disabled = true;
  }
  return watch;
}

void BM_ModAttack(benchmark::State& state) {
  const Attack& attack = attacks()[static_cast<size_t>(state.range(0))];
  const bool smoke = std::getenv("VARNOK_BENCH_SMOKE") != nullptr;
  state.SetLabel(attack.name);
  Watch watch;
  for (auto _ : state) {
    reset_peak_rss();
    watch = run_attack(attack, smoke);
  }
  state.counters["longest_tick_s"] = watch.longest;
  state.counters["recovery_s"] = watch.recovery;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["disabled"] = watch.disabled ? 1 : 0;
}

BENCHMARK(BM_ModAttack)
    ->DenseRange(0, 8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
