// One whole session frame of the window on the software rasteriser, presentation not waiting
// for the display: a world of stone below height 0 hosted in this process and joined, the
// window at 1280 x 720, each iteration one frame step (network, meshing, movement, the world,
// the interface, presenting). The arguments are the view distance in chunks and the lighting
// mode; "cpu_per_frame" is the CPU time of the whole process (the rasteriser's threads and the
// hosted server included) per frame, in seconds.
#include <SDL2/SDL.h>
#include <stdlib.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/app/app.h"
#include "client/cache/content_cache.h"
#include "client/net/session.h"
#include "client/program/frame_step.h"
#include "client/program/handler.h"
#include "client/program/run.h"
#include "core/identity/key.h"
#include "core/log.h"

namespace {

using namespace varnok;
using namespace varnok::client;
using namespace varnok::client::program;

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_SessionFrame(benchmark::State& state) {
  const auto view = static_cast<uint8_t>(state.range(0));
  const auto lighting = static_cast<config::LightingMode>(state.range(1));
  log::init(*log::Filter::parse("warn"), log::Options{});
  char pattern[] = "/tmp/varnok-frame-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(pattern);
  write(dir / "mods/flat/mod.toml", "id = \"flat\"\nname = \"Flat\"\nversion = \"0.1.0\"\n");
  write(dir / "mods/flat/init.lua",
        "local stone = game.register_block{id = 'stone', name = 'Stone'}\n"
        "game.register_on_generate(function(buf, pos)\n  if pos.y < 0 then buf:fill_all(stone) end\nend)\n");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no video driver");
    return;
  }
  {
    ClientHandler handler;
    handler.hidden_window = true;
    handler.settings.vsync = false;
    handler.settings.view_distance = view;
    handler.settings.lighting_mode = lighting;
    // The world is flat: only the horizontal distance changes what is drawn.
    handler.settings.vertical_view_distance = 4;
    handler.hosting.data_dir = dir / "data";
    handler.hosting.identity_path = dir / "data/identity.key";
    auto key = IdentityKey::load_or_create(handler.hosting.identity_path);
    IntegratedStart start;
    start.world_dir = dir / "world";
    start.mods_dir = dir / "mods";
    start.data_dir = handler.hosting.data_dir;
    start.view_distance = view;
    start.vertical_view_distance = 4;
    start.enabled_mods = {"flat"};
    start.host = key->player_uuid();
    auto server = start_integrated_server(start);
    auto cache = cache::ContentCache::open(handler.hosting.data_dir / "content");
    if (!key.ok() || !server.ok() || !cache.ok()) {
      state.SkipWithError("the world did not start");
      return;
    }
    auto session = client::net::connect_blocking(server->local_addr(), std::move(key).value(), "bench",
                                         std::move(cache).value(), std::nullopt, impair::ImpairSettings{},
                                         [](client::net::SessionStart s) { client::net::run_session(std::move(s)); });
    if (!session.ok()) {
      state.SkipWithError("no connection");
      return;
    }
    handler.hosting.server.emplace(std::move(server).value());
    handler.pending_session.emplace(std::move(session).value());
    EventLoop loop;
    handler.resumed(loop);
    App* app = handler.session();
    if (app == nullptr) {
      state.SkipWithError("no window");
      return;
    }
    // Joined and the view meshed before measuring; a smoke run only needs the frames to run.
    const auto warm_up = std::getenv("VARNOK_BENCH_SMOKE") ? std::chrono::seconds(2) : std::chrono::seconds(60);
    auto until = std::chrono::steady_clock::now() + warm_up;
    int quiet = 0;
    while (quiet < 30 && std::chrono::steady_clock::now() < until) {
      frame_step(handler);
      bool still = app->body && app->world.remesh.empty() && app->world.remesh_now.empty() && !app->mesh_job;
      quiet = still ? quiet + 1 : 0;
    }
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
      if (!frame_step(handler)) {
        state.SkipWithError("the session ended");
        break;
      }
    }
    state.counters["cpu_per_frame"] =
        (process_cpu_seconds() - cpu_start) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["chunks"] = static_cast<double>(app->world.chunks.size());
    handler.exiting(loop);
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionFrame)
    ->ArgNames({"view", "lighting"})
    ->Args({4, static_cast<int64_t>(config::LightingMode::Classic)})
    ->Args({8, static_cast<int64_t>(config::LightingMode::Classic)})
    ->Args({8, static_cast<int64_t>(config::LightingMode::Beautiful)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
