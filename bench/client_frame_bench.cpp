// One whole session frame of the window on the software rasteriser, presentation not waiting
// for the display: a world hosted in this process and joined, the window at 1280 x 720, each
// iteration one frame step (network, meshing, movement, the world, the interface, presenting).
// Three worlds: "flat", stone below height 0 seen from a vertical view of 4; "hills", gentle
// hills of grass, dirt, sand and stone with ponds of translucent water, at the default vertical
// view and the default clouds, as a player first sees a world; "meadow", the example world as
// it ships (its trees' leaves cut at cell size, its HUD and its sky), at the same defaults. The arguments are the view distance in
// chunks and the lighting mode; "cpu_per_frame" is the CPU time of the whole process (the
// rasteriser's threads and the hosted server included) per frame, in seconds. Per frame, in
// milliseconds: "frame_step_ms" and "frame_step_cpu_ms" the main thread's wall and CPU time for
// the whole step, the other step counters its wall time in each step of the frame,
// "main_<pass>_ms" its wall time recording each render pass and handing it over, and
// "pass_<pass>_ms" the render thread's wall time replaying it. "draws" counts the draw calls of
// a frame.
#include <SDL2/SDL.h>
#include <stdlib.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "client/app/app.h"
#include "client/cache/content_cache.h"
#include "client/net/session.h"
#include "client/program/frame_step.h"
#include "client/program/handler.h"
#include "client/program/run.h"
#include "client/texture/testing/png_files.h"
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

// A 16 x 16 texture: the base colour with a fixed speckle, so the atlas has real texels to sample.
void write_texture(const std::filesystem::path& path, std::array<uint8_t, 4> colour, uint32_t seed) {
  texture::testing::RawPng png;
  png.width = 16;
  png.height = 16;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      const int shade = static_cast<int>((h >> 24) % 48) - 24;
      for (int c = 0; c < 3; ++c) png.rows.push_back(static_cast<uint8_t>(std::clamp(colour[c] + shade, 0, 255)));
      png.rows.push_back(colour[3]);
    }
  }
  std::vector<uint8_t> bytes = texture::testing::write_png(png);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The hills world: all terrain below height 0, so the spawn at the origin stands in the open.
void write_hills_mod(const std::filesystem::path& mod) {
  write(mod / "mod.toml", "id = \"hills\"\nname = \"Hills\"\nversion = \"0.1.0\"\n");
  write_texture(mod / "textures/stone.png", {120, 120, 124, 255}, 1);
  write_texture(mod / "textures/dirt.png", {122, 86, 58, 255}, 2);
  write_texture(mod / "textures/grass.png", {84, 150, 60, 255}, 3);
  write_texture(mod / "textures/sand.png", {214, 200, 150, 255}, 4);
  write_texture(mod / "textures/water.png", {60, 100, 210, 200}, 5);
  write(mod / "init.lua",
        "local function block(id, extra)\n"
        "  local spec = {id = id, name = id, textures = {all = 'textures/' .. id .. '.png'}}\n"
        "  for k, v in pairs(extra or {}) do spec[k] = v end\n"
        "  return game.register_block(spec)\n"
        "end\n"
        "local stone, dirt, grass, sand = block('stone'), block('dirt'), block('grass'), block('sand')\n"
        "block('water', {transparent = true, passable = true})\n"
        "game.register_fluid{id = 'pond', material = 'water', opacity = 0.6, color = {r = 48, g = 96, b = 200}}\n"
        "local land = {octaves = 4, frequency = 0.018, amplitude = 6, base = -6}\n"
        "local shore = {octaves = 2, frequency = 0.03, amplitude = 3, base = -9}\n"
        "local rock = {octaves = 3, frequency = 0.025, amplitude = 5, base = -10}\n"
        "game.register_on_generate(function(buf, pos)\n"
        "  if pos.y > 0 then return end\n"
        "  buf:fill_below_heightmap(game.noise_heightmap(pos, land), dirt)\n"
        "  buf:fill_below_heightmap(game.noise_heightmap(pos, shore), sand)\n"
        "  buf:fill_below_heightmap(game.noise_heightmap(pos, rock), stone)\n"
        "  buf:fill_cover(grass)\n"
        "  buf:fill_fluid_below(-7, game.mod_id .. ':pond')\n"
        "end)\n");
}

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }
double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

enum class World { Flat, Hills, Meadow };

void session_frame(benchmark::State& state, World world) {
  const auto view = static_cast<uint8_t>(state.range(0));
  const auto lighting = static_cast<config::LightingMode>(state.range(1));
  log::init(*log::Filter::parse("warn"), log::Options{});
  char pattern[] = "/tmp/varnok-frame-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(pattern);
  const std::string mod = world == World::Flat ? "flat" : world == World::Hills ? "hills" : "meadow";
  // The flat world only changes with the horizontal distance; the hills keep the defaults.
  const uint8_t vertical = world == World::Flat ? 4 : config::Config{}.vertical_view_distance;
  if (world == World::Flat) {
    write(dir / "mods/flat/mod.toml", "id = \"flat\"\nname = \"Flat\"\nversion = \"0.1.0\"\n");
    write(dir / "mods/flat/init.lua",
          "local stone = game.register_block{id = 'stone', name = 'Stone'}\n"
          "game.register_on_generate(function(buf, pos)\n  if pos.y < 0 then buf:fill_all(stone) end\nend)\n");
  } else if (world == World::Hills) {
    write_hills_mod(dir / "mods/hills");
  } else {
    std::filesystem::create_directories(dir / "mods");
    std::filesystem::copy(VARNOK_MEADOW_DIR, dir / "mods/meadow", std::filesystem::copy_options::recursive);
  }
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
    handler.settings.vertical_view_distance = vertical;
    handler.hosting.data_dir = dir / "data";
    handler.hosting.identity_path = dir / "data/identity.key";
    auto key = IdentityKey::load_or_create(handler.hosting.identity_path);
    IntegratedStart start;
    start.world_dir = dir / "world";
    start.mods_dir = dir / "mods";
    start.data_dir = handler.hosting.data_dir;
    start.view_distance = view;
    start.vertical_view_distance = vertical;
    start.enabled_mods = {mod};
    // One terrain for every run, so that runs and builds compare the same frame.
    start.seed = 20261219;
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
    // VARNOK_BENCH_WARMUP (seconds) meshes every dirty chunk as an edit while warming up (16 ms
    // of meshing a frame rather than four chunks), so that runs of unequal frame rates measure
    // the same meshed view rather than as much of it as their frames had time to mesh.
    const char* warm_env = std::getenv("VARNOK_BENCH_WARMUP");
    const auto warm_up = std::getenv("VARNOK_BENCH_SMOKE") ? std::chrono::seconds(2)
                         : warm_env                       ? std::chrono::seconds(std::atoi(warm_env))
                                                          : std::chrono::seconds(60);
    auto until = std::chrono::steady_clock::now() + warm_up;
    int quiet = 0;
    while (quiet < 30 && std::chrono::steady_clock::now() < until) {
      if (warm_env) {
        app->world.remesh_now.insert(app->world.remesh.begin(), app->world.remesh.end());
        app->world.remesh.clear();
      }
      frame_step(handler);
      bool still = app->body && app->world.remesh.empty() && app->world.remesh_now.empty() && !app->mesh_job;
      quiet = still ? quiet + 1 : 0;
    }
    std::map<std::string, double> ms;
    double draws = 0;
    const gpu::Queue& queue = app->owned_renderer()->gpu.queue;
    // With VARNOK_BENCH_FINISH_PASSES set (and LP_NUM_THREADS=0, so the rasteriser works on this
    // thread) each pass's time is all it costs, rasterising included.
    queue.record_pass_costs(true, std::getenv("VARNOK_BENCH_FINISH_PASSES") != nullptr);
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
      const auto step_start = std::chrono::steady_clock::now();
      const double step_cpu = thread_cpu_seconds();
      if (!frame_step(handler)) {
        state.SkipWithError("the session ended");
        break;
      }
      ms["frame_step_cpu_ms"] += (thread_cpu_seconds() - step_cpu) * 1e3;
      ms["frame_step_ms"] +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - step_start).count();
      const FrameTimes& t = handler.session_book.last_times;
      ms["net_ms"] += t.net_ms;
      ms["remesh_ms"] += t.remesh_ms;
      ms["render_frame_ms"] += t.world_ms;
      ms["hud_ms"] += t.hud_ms;
      ms["present_ms"] += t.present_ms;
    }
    // Taken once at the end: taking them waits for the render thread, which would stop it
    // overlapping the next frame.
    for (const gpu::PassCost& pass : queue.take_pass_costs()) {
      ms["pass_" + pass.label + "_ms"] += pass.wall_seconds * 1e3;
      ms["main_" + pass.label + "_ms"] += pass.main_wall_seconds * 1e3;
      draws += pass.draws;
      ms["vertices_" + pass.label] += static_cast<double>(pass.vertices);
    }
    const double frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_per_frame"] = (process_cpu_seconds() - cpu_start) / frames;
    state.counters["chunks"] = static_cast<double>(app->world.chunks.size());
    state.counters["draws"] = draws / frames;
    for (const auto& [name, total] : ms) state.counters[name] = total / frames;
    queue.record_pass_costs(false);
    handler.exiting(loop);
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}
void BM_SessionFrame(benchmark::State& state) { session_frame(state, World::Flat); }
void BM_HillsFrame(benchmark::State& state) { session_frame(state, World::Hills); }
void BM_MeadowFrame(benchmark::State& state) { session_frame(state, World::Meadow); }

// Each run starts a world and waits for its view to be meshed, which takes far longer than the
// frames measured: one run of a fixed count of frames, rather than the library's rounds of
// growing counts that would start the world again for each round.
const benchmark::IterationCount kFrames = std::getenv("VARNOK_BENCH_SMOKE") ? 1 : 60;

BENCHMARK(BM_SessionFrame)
    ->ArgNames({"view", "lighting"})
    ->Args({4, static_cast<int64_t>(config::LightingMode::Classic)})
    ->Args({8, static_cast<int64_t>(config::LightingMode::Classic)})
    ->Args({8, static_cast<int64_t>(config::LightingMode::Beautiful)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kFrames)
    ->UseRealTime();
// The worlds a player first sees: view 8 in the default mode and in the richest.
void first_sight(benchmark::internal::Benchmark* b) {
  b->ArgNames({"view", "lighting"})
      ->Args({8, static_cast<int64_t>(config::LightingMode::Classic)})
      ->Args({8, static_cast<int64_t>(config::LightingMode::Beautiful)})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kFrames)
      ->UseRealTime();
}
BENCHMARK(BM_HillsFrame)->Apply(first_sight);
BENCHMARK(BM_MeadowFrame)->Apply(first_sight);

}  // namespace
