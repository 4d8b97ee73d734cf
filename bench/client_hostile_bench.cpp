// Frames with what a hostile server can push at the client, each from a small stream: a dialog
// of 4,095 item grids (82 KB), one font file under 512 ids (64 font tables, 23 KB), 64 model
// entries naming one model, and an input flood. Each figure is one frame's work on the game's
// thread; none may come near the 100 ms a frame can afford. Needs no GPU.
#include <benchmark/benchmark.h>

#include <SDL2/SDL_events.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "client/app/interface_intake.h"
#include "client/app/testing/app_harness.h"
#include "client/dialog/window.h"
#include "client/program/event_queue.h"
#include "client/texture/atlas.h"
#include "client/ui/fonts.h"
#include "core/model/model.h"
#include "core/ui/tree.h"

namespace {

using namespace varnok::client;
using varnok::MaterialId;
namespace wire = varnok::wire;
namespace wui = varnok::ui;

constexpr float kWidth = 1920, kHeight = 1080;

wui::Widget widget(wui::WidgetKind kind, std::vector<wui::Widget> children = {}) {
  wui::Widget w;
  w.kind = std::move(kind);
  w.children = std::move(children);
  return w;
}

// One frame of a dialog of 4,095 grids of 32 columns and 1,024 slots each, laid out and drawn
// (draw lists tessellated) in a full-screen window, as if the tree had passed the checks.
void BM_DialogOf4095ItemGrids(benchmark::State& state) {
  ui::UiContext ui;
  dialog::OpenDialogs dialogs;
  std::map<std::string, std::vector<std::optional<wire::WireStack>>> slots;
  std::map<std::string, wire::WireStack> carried;
  dialog::SlotIcons icons;
  std::map<std::string, dialog::DialogState> states;
  ui::ModFonts fonts;
  std::vector<wui::Widget> grids(4095, widget(wui::ItemGrid{"chest", 32, 0, 1024}));
  dialogs["bench:grids"] = net::NetEvent::Dialog{
      "bench:grids",
      wui::tree::build(widget(wui::Container{wui::Direction::Column, 0, 0, wui::Align::Start}, std::move(grids))).nodes,
      false};
  slots["chest"].assign(1024, wire::WireStack{3, 40, 0, {}, {}});
  icons.paint = [](ImDrawList& list, ImVec2 min, ImVec2 max, MaterialId, uint32_t, std::span<const MaterialId>) {
    list.AddRectFilled(min, max, IM_COL32(120, 90, 60, 255));
  };
  for (auto _ : state) {
    ui.begin_frame({static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight)});
    dialog::EventList events = dialog::DialogWindow::show(states, ui, dialogs, dialog::Views{&slots, &carried}, icons,
                                                          {}, fonts, kWidth, kHeight, 0, ui::ThemeLook{});
    ui::FullOutput output = ui.end_frame();
    benchmark::DoNotOptimize(output.shapes.vertices.size() + events.size());
  }
}
BENCHMARK(BM_DialogOf4095ItemGrids)->Unit(benchmark::kMillisecond)->Iterations(3);

// The frame that takes in one font file pushed under 512 ids (what reaches the game of 64
// tables of 8) and bakes the interface's fonts again.
void BM_FontBakeOfOneFileUnder512Ids(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ui::UiContext ui;
    ui::install_ui_fonts(ui);
    ui::ModFonts fonts;
    state.ResumeTiming();
    for (int i = 0; i < 512; ++i) (void)offer_font(fonts, "m:f" + std::to_string(i), *ui::builtin_font());
    ui.begin_frame({1280, 720});
    benchmark::DoNotOptimize(ui::report_unloadable_fonts(fonts, ui, ui::builtin_font()).size());
    ui.end_frame();
  }
}
BENCHMARK(BM_FontBakeOfOneFileUnder512Ids)->Unit(benchmark::kMillisecond)->Iterations(2);

// The largest model a server may push: 65,536 vertices, 196,608 indices, 64 joints and 32
// clips of 16 channels of 128 keyframes.
std::shared_ptr<const varnok::model::Model> large_model() {
  auto m = std::make_shared<varnok::model::Model>();
  m->vertices.resize(65536);
  m->indices.resize(196608);
  for (size_t i = 0; i < m->indices.size(); ++i) m->indices[i] = static_cast<uint32_t>(i % m->vertices.size());
  m->joints.resize(64);
  m->clips.resize(32);
  for (varnok::model::AnimationClip& clip : m->clips) {
    clip.channels.resize(16);
    for (varnok::model::ClipChannel& channel : clip.channels) {
      channel.times.assign(128, 0.0f);
      channel.values.assign(128 * 4, 0.0f);
      channel.path = varnok::model::ChannelPath::Rotation;
    }
  }
  return m;
}

// The frame that applies 64 entries of a model table naming one model file, as the session's
// decodes hand them on (each entry already at its scale).
void BM_ModelTableOf64Entries(benchmark::State& state) {
  const auto imported = large_model();
  const float scale = 1.0f;
  for (auto _ : state) {
    state.PauseTiming();
    auto h = std::make_unique<varnok::client::testing::AppHarness>();
    for (int i = 0; i < 64; ++i) {
      (void)h->events->send(net::NetEvent{net::NetEvent::Model{"m:e" + std::to_string(i), imported, scale}});
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(h->app->apply_server_messages());
    state.PauseTiming();
    h.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModelTableOf64Entries)->Unit(benchmark::kMillisecond)->Iterations(3);

// Frames of an input flood: each frame 20,000 motion events arrive with 200 presses and
// releases of one key, each change of which holds everything behind it for a frame. The
// counter is what waits for later frames after the last.
void BM_InputFloodFrames(benchmark::State& state) {
  program::FrameEventQueue queue;
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  SDL_Event down{};
  down.type = SDL_KEYDOWN;
  down.key.keysym.scancode = SDL_SCANCODE_LSHIFT;
  SDL_Event up = down;
  up.type = SDL_KEYUP;
  for (auto _ : state) {
    for (int i = 0; i < 20000; ++i) {
      queue.push(motion);
      if (i % 100 == 0) {
        queue.push(down);
        queue.push(up);
      }
    }
    benchmark::DoNotOptimize(queue.take_frame().size());
  }
  size_t waiting = 0;
  while (!queue.empty()) waiting += queue.take_frame().size();
  state.counters["waiting"] = static_cast<double>(waiting);
}
BENCHMARK(BM_InputFloodFrames)->Unit(benchmark::kMillisecond)->Iterations(200);

// ---------------------------------------------------------------------------------------------
// The world and its tables: material tables, edits the server makes, lamps and model blocks in
// the scene, light far outside the view. Each case streams messages into an App on the real
// clock, as a session's frames take them (drain, remesh, scene), over a renderer that does the
// game thread's part of its work (the atlas's mip chain; meshes keep their block lists). The
// counters give the slowest frame and the process's peak resident memory.
// VARNOK_BENCH_SMOKE shrinks the worlds.
namespace world_cases {

using varnok::BlockPos;
using varnok::BlockState;
using varnok::CellCoord;
using varnok::Chunk;
using varnok::ChunkPos;
using varnok::Light;
using varnok::LightLayer;
using varnok::cell_coord_at;
using varnok::kCellsPerBlock;
namespace mpsc = varnok::mpsc;

bool smoke() { return std::getenv("VARNOK_BENCH_SMOKE") != nullptr; }

// The most the process has held resident so far (run one case a process for its own figure).
double resident_mib() {
  double kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
    }
    std::fclose(f);
  }
  return kib / 1024.0;
}

class BenchRenderer final : public RendererPort {
 public:
  void upload_chunk_mesh(ChunkPos pos, const mesher::ChunkMeshData& data) override {
    keep(models, pos, data.model_blocks);
    keep(flickers, pos, data.flicker_blocks);
    quads += data.opaque.size();
  }
  void drop_chunk_mesh(ChunkPos pos) override {
    models.erase(pos);
    flickers.erase(pos);
  }
  void set_column_tint(int32_t, int32_t, wire::Rgb8) override {}
  void set_material_tints(std::vector<MaterialOpacity>) override {}
  void store_weather(int32_t, int32_t, std::optional<wire::ChunkFog>) override {}
  void replace_atlas(const texture::Atlas& atlas) override {
    for (const texture::Image& level : texture::atlas_mips(atlas)) atlas_bytes += level.pixels.size();
  }
  const BlockLists& model_blocks() const override { return models; }
  const BlockLists& flicker_blocks() const override { return flickers; }
  bool has_model(const std::string& id) const override { return id == "bench:chair_model"; }
  void set_figures(SceneFigures f) override {
    figures = 0;
    for (const auto& [id, list] : f.models) figures += list.size();
  }

  BlockLists models;
  BlockLists flickers;
  std::size_t quads = 0;
  std::size_t atlas_bytes = 0;
  std::size_t figures = 0;

 private:
  static void keep(BlockLists& lists, ChunkPos pos, const std::vector<mesher::ModelBlock>& list) {
    if (list.empty()) {
      lists.erase(pos);
    } else {
      lists.insert_or_assign(pos, list);
    }
  }
};

struct Session {
  Session() {
    auto [event_tx, event_rx] = mpsc::channel<net::NetEvent>(net::kUnbounded);
    auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
    events.emplace(std::move(event_tx));
    commands.emplace(std::move(command_rx));
    app = std::make_unique<App>(renderer, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx)));
  }
  void send(net::NetEvent e) { (void)events->send(std::move(e)); }
  void stand_at(ChunkPos chunk) {
    varnok::PredictedBody body;
    body.chunk = chunk;
    body.body.pos = {24, 24, 24};
    app->body = body;
  }
  // One frame's share of the session: the drain, the remesh step and the scene. Milliseconds.
  double frame() {
    const auto start = std::chrono::steady_clock::now();
    (void)app->apply_server_messages();
    app->remesh_within_budget();
    if (app->body) app->prepare_scene(1.0f, 1.0f / 60.0f);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  // Meshes everything dirty, not timed.
  void mesh_all() {
    for (const auto& [pos, chunk] : app->world.chunks) app->world.remesh_now.insert(pos);
    while (!app->world.remesh_now.empty() || !app->world.remesh.empty() || app->mesh_job) {
      for (const ChunkPos pos : app->world.remesh) app->world.remesh_now.insert(pos);
      app->world.remesh.clear();
      app->remesh_within_budget();
    }
  }

  BenchRenderer renderer;
  std::optional<mpsc::Sender<net::NetEvent>> events;
  std::optional<mpsc::Receiver<net::Command>> commands;
  std::unique_ptr<App> app;
};

wire::MaterialEntry material(MaterialId id, std::string name) {
  wire::MaterialEntry e;
  e.material = id;
  e.id = std::move(name);
  e.placeable = true;
  e.friction = 1.0f;
  return e;
}

net::NetEvent table_of(std::vector<wire::MaterialEntry> entries) {
  return net::NetEvent{net::NetEvent::MaterialTextures{std::move(entries), {}}};
}

net::NetEvent chunk_event(Chunk chunk) {
  const ChunkPos pos = chunk.pos();
  return net::NetEvent{net::NetEvent::ChunkData{pos, std::make_unique<Chunk>(std::move(chunk)), {}, std::nullopt}};
}

// Every cell of the chunk alternates between stone and air, in all three directions.
Chunk chequered(ChunkPos pos) {
  Chunk chunk = Chunk::uniform(pos, 0);
  uint32_t masks[2] = {0, 0};
  for (uint32_t c = 0; c < kCellsPerBlock; ++c) {
    const CellCoord at = cell_coord_at(c);
    masks[(at.x + at.y + at.z) % 2] |= 1u << c;
  }
  for (int32_t x = 0; x < 16; ++x) {
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t z = 0; z < 16; ++z) chunk.set_block({x, y, z}, BlockState::partial(1, masks[(x + y + z) % 2]));
    }
  }
  return chunk;
}

// The first frame after the server sent `range(0)` tables of one block each, ids from 16383
// down, while 64 chunks are held.
void BM_WorldMaterialTablesInOneFrame(benchmark::State& state) {
  const auto tables = static_cast<int>(state.range(0));
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Session>();
    for (int32_t i = 0; i < 64; ++i) s->app->world.chunks.emplace(ChunkPos{i % 8, 0, i / 8}, Chunk::uniform({i % 8, 0, i / 8}, 1));
    for (int i = 0; i < tables; ++i) {
      s->send(table_of({material(static_cast<MaterialId>(16383 - i), "bench:block" + std::to_string(i))}));
    }
    state.ResumeTiming();
    worst = std::max(worst, s->frame());
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["resident_mib"] = resident_mib();
}
BENCHMARK(BM_WorldMaterialTablesInOneFrame)->Arg(1)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(2);

// The largest table that still has a tile per slot: 1,023 blocks at ids 1 to 1,023, without
// pictures (each slot draws its own chequer), in the frame it arrives with 64 chunks held.
void BM_WorldMaterialTableOfPlainSlots(benchmark::State& state) {
  std::vector<wire::MaterialEntry> entries;
  for (MaterialId id = 1; id < 1024; ++id) entries.push_back(material(id, "bench:block" + std::to_string(id)));
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Session>();
    for (int32_t i = 0; i < 64; ++i) s->app->world.chunks.emplace(ChunkPos{i % 8, 0, i / 8}, Chunk::uniform({i % 8, 0, i / 8}, 1));
    s->send(table_of(entries));
    state.ResumeTiming();
    worst = std::max(worst, s->frame());
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["resident_mib"] = resident_mib();
}
BENCHMARK(BM_WorldMaterialTableOfPlainSlots)->Unit(benchmark::kMillisecond)->Iterations(3);

// A table of one block at id 16383 in every frame for 120 frames: the slowest frame.
void BM_WorldMaterialTableEveryFrame(benchmark::State& state) {
  double worst = 0;
  for (auto _ : state) {
    Session s;
    for (int32_t i = 0; i < 64; ++i) s.app->world.chunks.emplace(ChunkPos{i % 8, 0, i / 8}, Chunk::uniform({i % 8, 0, i / 8}, 1));
    for (int f = 0; f < (smoke() ? 3 : 120); ++f) {
      s.send(table_of({material(16383, "bench:block")}));
      worst = std::max(worst, s.frame());
    }
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["resident_mib"] = resident_mib();
}
BENCHMARK(BM_WorldMaterialTableEveryFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

// `range(0)` chunks of chequered cells, each edited once by the server: the frames until every
// edit is meshed, and the slowest of them. With `range(1)` the cells are of a cut-out material
// that sways and is tinted, which the mesher draws on both sides.
void BM_WorldEditsOfChequeredChunks(benchmark::State& state) {
  const auto count = static_cast<int32_t>(smoke() ? 2 : state.range(0));
  const bool cutout = state.range(1) != 0;
  double worst = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Session>();
    if (cutout) {
      wire::MaterialEntry leaves = material(1, "bench:leaves");
      leaves.cutout = true;
      leaves.sway = true;
      s->app->install_atlas({leaves}, {});
    }
    for (int32_t i = 0; i < count; ++i) {
      const ChunkPos pos{i % 16, 0, i / 16};
      s->app->world.chunks.insert_or_assign(pos, chequered(pos));
    }
    for (int32_t i = 0; i < count; ++i) {
      const BlockPos at{16 * (i % 16) + 5, 5, 16 * (i / 16) + 5};
      s->send(net::NetEvent{net::NetEvent::BlockChanged{wire::BlockChange{wire::BlockChange::Block{at, 1}}, std::nullopt}});
    }
    state.ResumeTiming();
    do {
      worst = std::max(worst, s->frame());
      ++frames;
    } while (!s->app->world.remesh_now.empty());
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["resident_mib"] = resident_mib();
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WorldEditsOfChequeredChunks)
    ->Args({16, 0})
    ->Args({256, 0})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A session standing in a cube of `side`^3 chunks all of one material, meshed: each iteration
// is one frame of the scene.
void scene_frames(benchmark::State& state, const wire::MaterialEntry& fill, int32_t side) {
  Session s;
  s.send(table_of({fill}));
  const int32_t low = -side / 2;
  for (int32_t x = low; x < low + side; ++x) {
    for (int32_t y = low; y < low + side; ++y) {
      for (int32_t z = low; z < low + side; ++z) s.send(chunk_event(Chunk::uniform({x, y, z}, fill.material)));
    }
  }
  s.stand_at({0, 0, 0});
  (void)s.app->apply_server_messages();
  s.mesh_all();
  double worst = 0;
  for (auto _ : state) worst = std::max(worst, s.frame());
  state.counters["worst_frame_ms"] = worst;
  state.counters["resident_mib"] = resident_mib();
  state.counters["figures"] = static_cast<double>(s.renderer.figures);
}

// 512 chunks of a flickering lamp block.
void BM_WorldSceneOfFlickeringChunks(benchmark::State& state) {
  wire::MaterialEntry lamp = material(4, "bench:lamp");
  lamp.flicker = wire::MaterialFlicker{200, 6};
  scene_frames(state, lamp, smoke() ? 2 : 8);
}
BENCHMARK(BM_WorldSceneOfFlickeringChunks)->Unit(benchmark::kMillisecond)->Iterations(20);

// 256 chunks of a model block whose model is installed.
void BM_WorldSceneOfModelChunks(benchmark::State& state) {
  wire::MaterialEntry chair = material(9, "bench:chair");
  chair.model = "bench:chair_model";
  scene_frames(state, chair, smoke() ? 2 : 6);
}
BENCHMARK(BM_WorldSceneOfModelChunks)->Unit(benchmark::kMillisecond)->Iterations(20);

// An ordinary world: 17 x 17 columns of stone ground with a floor above it holding 12 lamps
// and 12 chairs a chunk, and lamps buried in the ground; one frame of the scene.
void BM_WorldSceneOfAnOrdinaryTown(benchmark::State& state) {
  Session s;
  wire::MaterialEntry lamp = material(4, "bench:lamp");
  lamp.flicker = wire::MaterialFlicker{200, 6};
  wire::MaterialEntry chair = material(9, "bench:chair");
  chair.model = "bench:chair_model";
  s.send(table_of({material(1, "bench:stone"), lamp, chair}));
  const int32_t reach = smoke() ? 1 : 8;
  for (int32_t x = -reach; x <= reach; ++x) {
    for (int32_t z = -reach; z <= reach; ++z) {
      Chunk ground = Chunk::uniform({x, -1, z}, 1);
      for (int32_t i = 0; i < 12; ++i) ground.set_block({(i * 5) % 16, (i * 3) % 14, (i * 7) % 16}, BlockState::uniform(4));
      s.send(chunk_event(std::move(ground)));
      Chunk floor = Chunk::uniform({x, 0, z}, 0);
      for (int32_t i = 0; i < 12; ++i) {
        floor.set_block({i, 0, (i * 5) % 16}, BlockState::uniform(4));
        floor.set_block({(i * 7) % 16, 0, i}, BlockState::uniform(9));
      }
      s.send(chunk_event(std::move(floor)));
    }
  }
  s.stand_at({0, 0, 0});
  (void)s.app->apply_server_messages();
  s.mesh_all();
  double worst = 0;
  for (auto _ : state) worst = std::max(worst, s.frame());
  state.counters["worst_frame_ms"] = worst;
  state.counters["resident_mib"] = resident_mib();
  state.counters["figures"] = static_cast<double>(s.renderer.figures);
}
BENCHMARK(BM_WorldSceneOfAnOrdinaryTown)->Unit(benchmark::kMillisecond)->Iterations(50);

// Light for 58,000 positions far outside the view, 1,000 layers a frame, each of 4,096 values
// (what light runs decode to): the slowest frame and the resident memory after.
void BM_WorldLightFarOutsideTheView(benchmark::State& state) {
  const int32_t total = smoke() ? 2000 : 58000;
  double worst = 0;
  double resident = 0;
  for (auto _ : state) {
    Session s;
    s.stand_at({0, 0, 0});
    LightLayer layer;
    auto values = layer.values_for_write();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = Light{static_cast<uint16_t>(i * 2654435761u >> 16)};
    for (int32_t sent = 0; sent < total;) {
      for (int32_t k = 0; k < 1000 && sent < total; ++k, ++sent) {
        s.send(net::NetEvent{net::NetEvent::ChunkLight{{1000 + sent % 240, sent / 240 % 16, sent / 3840},
                                                       std::make_unique<LightLayer>(layer)}});
      }
      worst = std::max(worst, s.frame());
    }
    resident = resident_mib();
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["resident_mib"] = resident;
}
BENCHMARK(BM_WorldLightFarOutsideTheView)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace world_cases

}  // namespace

// ---------------------------------------------------------------------------------------------
// Streams through a real session into a real App, frame by frame on the wall clock: HUD script
// tables naming one script again and again, thousands of dialogs, and HUD scripts at their
// budget. Each reports its slowest frame and the most the process held resident meanwhile.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <span>
#include <thread>

#include "client/app/testing/live_session.h"

namespace {
namespace streams {

using S = wire::ServerMessage;
using varnok::client::testing::LiveSession;

// In the test suite's smoke run only that each stream still starts and ends counts: the
// streams are cut short there.
int scaled(int full, int smoke) { return std::getenv("VARNOK_BENCH_SMOKE") != nullptr ? smoke : full; }

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// A prefix and a number, built without the temporary concatenations some compilers misjudge.
std::string named(std::string prefix, int i) { return prefix.append(std::to_string(i)); }

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

wire::HudScriptEntry script_entry(std::string mod, const std::vector<uint8_t>& file) {
  return wire::HudScriptEntry{std::move(mod), varnok::ContentHash::of(std::span(file)).bytes, 0};
}

struct Frames {
  double worst_ms = 0;
  double peak_mib = 0;
  int count = 0;

  // Adds the frames of a later run: the worst of both, and every frame.
  void add(const Frames& f) {
    worst_ms = std::max(worst_ms, f.worst_ms);
    peak_mib = std::max(peak_mib, f.peak_mib);
    count += f.count;
  }
};

// Frames until the stream said so far is applied, and then `extra` more.
Frames run_frames(LiveSession& s, int extra = 0) {
  Frames out;
  const double mark = s.mark_end();
  bool done = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while ((!done || extra > 0) && std::chrono::steady_clock::now() < give_up) {
    if (done) --extra;
    const auto start = std::chrono::steady_clock::now();
    s.frame();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    out.worst_ms = std::max(out.worst_ms, ms);
    out.peak_mib = std::max(out.peak_mib, resident_mib());
    ++out.count;
    done = done || s.reached(mark);
    if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return out;
}

void report(benchmark::State& state, const Frames& f) {
  state.counters["worst_ms"] = f.worst_ms;
  state.counters["peak_MiB"] = f.peak_mib;
  state.counters["frames"] = f.count;
}

LiveSession* on_wall_clock(LiveSession& s) {
  s.app->clock = [] { return std::chrono::steady_clock::now(); };
  return &s;
}

// One 60 KB script that spins at its top level, named by 800 tables of 32 entries (32 mods).
void BM_HudTablesNamingOneSpinningScript(benchmark::State& state) {
  std::string source(60 * 1024, 'x');
  source.replace(0, 3, "-- ");
  source.append("\nwhile true do end\n");
  const std::vector<uint8_t> spin = bytes_of(source);
  for (auto _ : state) {
    LiveSession s({spin});
    on_wall_clock(s);
    std::vector<S> messages;
    for (int table = 0; table < scaled(800, 4); ++table) {
      S::HudScripts scripts;
      for (int i = 0; i < 32; ++i) scripts.scripts.push_back(script_entry(named("m", i), spin));
      messages.push_back(S{std::move(scripts)});
    }
    s.say(std::move(messages));
    report(state, run_frames(s));
  }
}
BENCHMARK(BM_HudTablesNamingOneSpinningScript)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 2,048 dialogs of distinct forms, each four grids of 1,024 slots, drawn for 30 frames after.
void BM_ShowDialogsOfDistinctForms(benchmark::State& state) {
  std::vector<wui::Widget> grids(4, widget(wui::ItemGrid{"chest", 32, 0, 1024}));
  const std::vector<wire::WidgetNode> tree =
      wui::tree::build(widget(wui::Container{wui::Direction::Column, 0, 0, wui::Align::Start}, std::move(grids))).nodes;
  for (auto _ : state) {
    LiveSession s;
    on_wall_clock(s);
    std::vector<S> messages;
    for (int i = 0; i < scaled(2048, 12); ++i) messages.push_back(S{S::ShowDialog{named("m:form", i), tree, i % 2 == 0}});
    s.say(std::move(messages));
    report(state, run_frames(s, scaled(30, 2)));
  }
}
BENCHMARK(BM_ShowDialogsOfDistinctForms)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Dialogs as wide as a dialog may be in widgets, each 4,095 labels of 200 characters (compact
// ones sized to their contents, and sheets), 64 forms of each kind, drawn for 30 frames after.
void BM_ShowDialogsOfManyLabels(benchmark::State& state) {
  std::vector<wui::Widget> labels(4095, widget(wui::Label{std::string(200, 'w')}));
  const std::vector<wire::WidgetNode> tree =
      wui::tree::build(widget(wui::Container{wui::Direction::Column, 0, 0, wui::Align::Start}, std::move(labels))).nodes;
  for (auto _ : state) {
    LiveSession s;
    on_wall_clock(s);
    std::vector<S> messages;
    for (int i = 0; i < scaled(128, 3); ++i) messages.push_back(S{S::ShowDialog{named("m:form", i), tree, i % 2 == 0}});
    s.say(std::move(messages));
    report(state, run_frames(s, scaled(30, 2)));
  }
}
BENCHMARK(BM_ShowDialogsOfManyLabels)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Eight scripts each sorting a copy of `strings` strings a draw, for 120 frames: at 5,000 they
// keep within their count; at 9,000 they go over it, sit out and come back together.
void BM_EightHudScriptsSorting(benchmark::State& state) {
  const std::string source = "local t = {} for i = 1, " + std::to_string(state.range(0)) +
                             " do t[i] = tostring((i * 7919) % 100003) end\n"
                             "hud.on_draw(function() local c = {} for i = 1, #t do c[i] = t[i] end "
                             "table.sort(c) hud.text({text = c[1]}) end)";
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 8; ++i) files.push_back(bytes_of(named("-- ", i).append("\n").append(source)));
  for (auto _ : state) {
    LiveSession s(files);
    S::HudScripts table;
    for (int i = 0; i < 8; ++i) table.scripts.push_back(script_entry(named("m", i), files[i]));
    s.say({S{std::move(table)}});
    (void)s.settle();
    s.app->body.emplace();
    on_wall_clock(s);
    report(state, run_frames(s, scaled(120, 3)));
    state.counters["scripts"] = static_cast<double>(s.app->hud->scripts().size());
  }
}
BENCHMARK(BM_EightHudScriptsSorting)->Arg(5000)->Arg(9000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace streams

}  // namespace

// ---------------------------------------------------------------------------------------------
// What else a stream can ask of a frame: one long sound played over and over, and a flood of
// figures. Each frame here is the session's whole share of the game's thread: the drain and
// the in-game pass, the sound update, and the scene.

#include "client/audio/mixer.h"
#include "client/audio/testing/sound_files.h"
#include "client/texture/testing/png_files.h"
#include "core/chunk_blob.h"

namespace {
namespace more_streams {

using S = wire::ServerMessage;
using varnok::client::testing::LiveSession;

using streams::resident_mib;
using streams::scaled;
using streams::Frames;
using streams::report;

Frames run_frames(LiveSession& s, int extra) {
  Frames out;
  const double mark = s.mark_end();
  bool done = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while ((!done || extra > 0) && std::chrono::steady_clock::now() < give_up) {
    if (done) --extra;
    const auto start = std::chrono::steady_clock::now();
    s.frame();
    s.app->update_audio();
    // The frame step meshes what changed, as the client's loop does, which also lets go of the
    // marks of places that have nothing to mesh.
    s.app->remesh_within_budget();
    if (s.app->body) s.app->prepare_scene(1.0f, 1.0f / 60.0f);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    out.worst_ms = std::max(out.worst_ms, ms);
    out.peak_mib = std::max(out.peak_mib, resident_mib());
    ++out.count;
    done = done || s.reached(mark);
    if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return out;
}

// Says `messages` `batch` at a time, each applied before the next is said.
void say_in_batches(LiveSession& s, const std::vector<S>& messages, std::size_t batch, Frames& all) {
  for (std::size_t at = 0; at < messages.size(); at += batch) {
    s.say(std::vector<S>(messages.begin() + static_cast<std::ptrdiff_t>(at),
                         messages.begin() + static_cast<std::ptrdiff_t>(std::min(messages.size(), at + batch))));
    all.add(run_frames(s, 0));
  }
}

// One 4 MB WAV (two million frames, 42 s at 48 kHz) and 2,000 plays of it near the player,
// as one-shots or as loops of distinct ids, while the voices keep playing.
void BM_PlaysOfOneLongSound(benchmark::State& state) {
  const bool loops = state.range(0) != 0;
  const std::vector<uint8_t> wav =
      audio::testing::pcm16_wav(1, 48'000, std::vector<int16_t>(static_cast<size_t>(scaled(2'000'000, 1000)), 900));
  const wire::SoundEntry entry{"m:long", "m", varnok::ContentHash::of(std::span(wav)).bytes, 1, 0};
  for (auto _ : state) {
    audio::Audio sound = audio::Audio::offline(Volumes{1.0f, {}}, 48'000);
    LiveSession s({wav});
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    s.app->audio = &sound;
    s.say({S{S::SoundTable{{entry}}}});
    (void)s.await([&] {
      s.frame();
      return sound.sounds().contains("m:long");
    });
    std::vector<S> plays;
    for (int i = 0; i < scaled(2000, 100); ++i) {
      const wire::Vec3d at{static_cast<double>(i % 50), 0, 0};
      if (loops) {
        plays.push_back(S{S::PlayLoop{"m:loop" + std::to_string(i), "m:long", at, 200, 1, false, 0}});
      } else {
        plays.push_back(S{S::PlaySound{"m:long", at, 200, 1, std::nullopt}});
      }
    }
    s.say(std::move(plays));
    report(state, run_frames(s, 10));
  }
}
BENCHMARK(BM_PlaysOfOneLongSound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// `range(0)` figures spawned around the player in tables of 1,000, each a humanoid with a
// name tag and a collider, then moved once. The server says ten tables at a time, waiting for
// the client to apply them, so that what is resident is the client's.
void BM_FiguresSpawnedAroundThePlayer(benchmark::State& state) {
  const int count = scaled(static_cast<int>(state.range(0)), 2000);
  for (auto _ : state) {
    LiveSession s;
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    varnok::PredictedBody body;
    body.chunk = varnok::ChunkPos{0, 0, 0};
    body.body.pos = {24, 24, 24};
    s.app->body = body;
    Frames all;
    for (int batch = 0; batch < count; batch += 10'000) {
      std::vector<S> messages;
      for (int base = batch; base < std::min(count, batch + 10'000); base += 1000) {
        S::EntitySpawn spawn;
        S::EntityState moved;
        moved.tick = 1;
        for (int i = base; i < std::min(count, base + 1000); ++i) {
          wire::EntitySnapshot e;
          e.id = static_cast<uint64_t>(i) + 1;
          e.chunk = varnok::ChunkPos{i % 8 - 4, 0, (i / 8) % 8 - 4};
          e.offset = {24, 24, 24};
          e.model = "engine:humanoid";
          e.collider = varnok::Collider{1.8f, 5.4f};
          e.nametag = "figure" + std::to_string(i);
          spawn.entities.push_back(std::move(e));
          varnok::EntityStateEntry st;
          st.id = static_cast<uint64_t>(i) + 1;
          st.chunk = varnok::ChunkPos{i % 8 - 4, 0, (i / 8) % 8 - 4};
          st.offset = {25, 24, 24};
          moved.states.push_back(st);
        }
        messages.push_back(S{std::move(spawn)});
        messages.push_back(S{std::move(moved)});
      }
      s.say(std::move(messages));
      all.add(run_frames(s, batch + 10'000 >= count ? 10 : 0));
    }
    report(state, all);
  }
}
BENCHMARK(BM_FiguresSpawnedAroundThePlayer)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// `range(0)` inventory views under new names, each of 1,024 empty slots (about a kilobyte
// on the wire), said a hundred at a time.
void BM_ViewsUnderNewNames(benchmark::State& state) {
  const int count = scaled(static_cast<int>(state.range(0)), 300);
  for (auto _ : state) {
    LiveSession s;
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    Frames all;
    for (int batch = 0; batch < count; batch += 100) {
      std::vector<S> messages;
      for (int i = batch; i < std::min(count, batch + 100); ++i) {
        messages.push_back(S{S::ViewSlots{"m:view" + std::to_string(i),
                                          std::vector<std::optional<wire::WireStack>>(1024), std::nullopt}});
      }
      s.say(std::move(messages));
      all.add(run_frames(s, 0));
    }
    report(state, all);
  }
}
BENCHMARK(BM_ViewsUnderNewNames)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// What a session holds for a server: large events waiting for the game, chunks far away or past
// the total, one sound file under many ids, a dialog of large pictures, and badges by the
// hundred thousand.

using varnok::BlockState;
using varnok::Chunk;
using varnok::ChunkPos;
using varnok::MaterialTranslation;
namespace chunk = varnok::chunk;

S spawn_of_4096(uint64_t first) {
  S::EntitySpawn spawn;
  for (uint64_t id = first; id < first + 4096; ++id) {
    wire::EntitySnapshot e;
    e.id = id;
    e.chunk = {static_cast<int32_t>(id % 8), 0, static_cast<int32_t>(id / 8 % 8)};
    e.model = "engine:humanoid";
    e.nametag = std::string(32, 'n');
    spawn.entities.push_back(std::move(e));
  }
  return S{std::move(spawn)};
}

// One spawn of 4,096 entities sent again and again while the game drains at its pace.
void BM_OneLargeSpawnSentAgain(benchmark::State& state) {
  const S spawn = spawn_of_4096(1);
  for (auto _ : state) {
    LiveSession s;
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    // Said fifty at a time (more than the session queues for the game), so that what is
    // resident is the client's rather than the server's queue of copies.
    Frames all;
    for (int said = 0; said < scaled(400, 4); said += 50) {
      s.say(std::vector<S>(static_cast<size_t>(std::min(50, scaled(400, 4) - said)), spawn));
      all.add(run_frames(s, 0));
    }
    report(state, all);
  }
}
BENCHMARK(BM_OneLargeSpawnSentAgain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 4,096 distinct part-filled blocks: a chunk with the largest palette.
Chunk distinct_blocks(ChunkPos pos) {
  Chunk chunk = Chunk::uniform(pos, 0);
  uint32_t n = 1;
  for (int32_t x = 0; x < 16; ++x) {
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t z = 0; z < 16; ++z) chunk.set_block({x, y, z}, BlockState::partial(1, n++));
    }
  }
  return chunk;
}

// `range(0)` 0: 800 such chunks 1,000 chunks away. 1: 2,601 of them filling a granted view of
// 8/4 around the player, more than the session's total holds.
void BM_ChunksOfDistinctBlocks(benchmark::State& state) {
  const bool near = state.range(0) != 0;
  const int count = scaled(near ? 17 * 17 * 9 : 800, 16);
  std::vector<S> messages;
  for (int i = 0; i < count; ++i) {
    const ChunkPos pos = near ? ChunkPos{i % 17 - 8, i / 289 - 4, i / 17 % 17 - 8}
                              : ChunkPos{1000 + i % 20, i / 400, 1000 + i / 20 % 20};
    messages.push_back(S{S::ChunkData{pos, chunk::encode_blob(distinct_blocks(pos), MaterialTranslation::identity()).value(), {}, {}}});
  }
  for (auto _ : state) {
    LiveSession s;
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    s.say({S{S::GrantedViewDistance{8, 4}}});
    Frames all = run_frames(s, 0);
    say_in_batches(s, messages, 100, all);
    report(state, all);
    state.counters["chunks"] = static_cast<double>(s.app->world.chunks.size());
  }
}
BENCHMARK(BM_ChunksOfDistinctBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A minute of 8-channel sound at 48 kHz under 32 ids, the sound table sent again before each
// of `range(0)` rounds of one play of every id.
void BM_OneEightChannelFileUnder32Ids(benchmark::State& state) {
  const std::size_t frames = static_cast<std::size_t>(scaled(60 * 48'000, 4'800));
  const std::vector<uint8_t> wav = audio::testing::pcm16_wav(8, 48'000, std::vector<int16_t>(frames * 8, 700));
  S::SoundTable table;
  for (int i = 0; i < 32; ++i) {
    table.sounds.push_back(wire::SoundEntry{"m:s" + std::to_string(i), "m", varnok::ContentHash::of(std::span(wav)).bytes, 1, 0});
  }
  for (auto _ : state) {
    audio::Audio sound = audio::Audio::offline(Volumes{1.0f, {}}, 48'000);
    LiveSession s({wav});
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    s.app->audio = &sound;
    Frames all;
    for (int round = 0; round < scaled(static_cast<int>(state.range(0)), 2); ++round) {
      std::vector<S> messages{S{table}};
      for (int i = 0; i < 32; ++i) messages.push_back(S{S::PlaySound{"m:s" + std::to_string(i), {0, 0, 0}, 200, 1, std::nullopt}});
      s.say(std::move(messages));
      all.add(run_frames(s, 2));
    }
    report(state, all);
  }
}
BENCHMARK(BM_OneEightChannelFileUnder32Ids)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One dialog naming 31 decoded 2048 x 1024 pictures.
void BM_DialogOf31LargePictures(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(scaled(2048, 64));
  std::vector<std::vector<uint8_t>> files;
  std::vector<varnok::ui::Widget> images;
  for (int i = 0; i < 31; ++i) {
    files.push_back(texture::testing::gradient_png(width, width / 2 - static_cast<uint32_t>(i)));
    varnok::ui::Widget w;
    w.kind = varnok::ui::Image{varnok::ContentHash::of(std::span(files.back()))};
    images.push_back(std::move(w));
  }
  varnok::ui::Widget column;
  column.kind = varnok::ui::Container{varnok::ui::Direction::Column, 0, 0, varnok::ui::Align::Start};
  column.children = std::move(images);
  auto tree = varnok::ui::tree::build(column).nodes;
  for (auto _ : state) {
    LiveSession s(files);
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    s.say({S{S::ShowDialog{"m:gallery", tree, false}}});
    report(state, run_frames(s, scaled(60, 5)));
    state.counters["textures"] = static_cast<double>(s.app->pictures.texture_count());
  }
}
BENCHMARK(BM_DialogOf31LargePictures)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 16,384 entities around the player, each with a badge of 16 icons.
void BM_BadgesOf16IconsOverEveryEntity(benchmark::State& state) {
  const int tables = scaled(4, 1);
  for (auto _ : state) {
    LiveSession s;
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    varnok::PredictedBody body;
    body.chunk = {0, 0, 0};
    body.body.pos = {24, 24, 24};
    s.app->body = body;
    std::vector<S> messages;
    for (int t = 0; t < tables; ++t) messages.push_back(spawn_of_4096(1 + static_cast<uint64_t>(t) * 4096));
    for (uint64_t id = 1; id <= static_cast<uint64_t>(tables) * 4096; ++id) {
      messages.push_back(S{S::ShowOver{id, {}, 16, 30, 0.4f, {255, 255, 255, 255}}});
    }
    s.say(std::move(messages));
    report(state, run_frames(s, scaled(60, 5)));
  }
}
BENCHMARK(BM_BadgesOf16IconsOverEveryEntity)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Far terrain of the finest level at every position a granted view of `range(0)`/`range(1)`
// could once keep: every height of the vertical view and its margin, out to 34 chunks each
// way (61,893 tiles for 8/4, 2.3 MB of stream; 176,157 for 32/16), said a thousand at a time.
void BM_HorizonTilesAtEveryHeight(benchmark::State& state) {
  const auto horizontal = static_cast<uint8_t>(state.range(0));
  const auto vertical = static_cast<uint8_t>(state.range(1));
  const int32_t reach = scaled(34, 2);
  const int32_t depth = scaled(vertical + 2, 1);
  const std::vector<uint8_t> tile =
      varnok::ChunkSummary::from_samples(1, std::vector<MaterialId>(4096, 1)).value().encode().value();
  std::vector<S> messages;
  for (int32_t y = -depth; y <= depth; ++y) {
    for (int32_t x = -reach; x <= reach; ++x) {
      for (int32_t z = -reach; z <= reach; ++z) messages.push_back(S{S::ChunkSummary{ChunkPos{x, y, z}, tile}});
    }
  }
  for (auto _ : state) {
    LiveSession s;
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    varnok::PredictedBody body;
    body.chunk = {0, 0, 0};
    body.body.pos = {24, 24, 24};
    s.app->body = body;
    s.say({S{S::GrantedViewDistance{horizontal, vertical}}});
    Frames all = run_frames(s, 0);
    say_in_batches(s, messages, 1000, all);
    report(state, all);
    state.counters["tiles"] = static_cast<double>(s.app->world.horizon.tiles.size());
  }
}
BENCHMARK(BM_HorizonTilesAtEveryHeight)->Args({8, 4})->Args({32, 16})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 24 pictures of 2048 x 1024 pushed in one table (192 MiB decoded, well within the session's
// total), each then shown by a burst of particles near the player, for as many frames as it
// takes to apply them and a second more.
void BM_ParticlesShowingManyPictures(benchmark::State& state) {
  constexpr int kPictures = 24;
  const uint32_t width = static_cast<uint32_t>(scaled(2048, 64));
  for (auto _ : state) {
    std::vector<std::vector<uint8_t>> files;
    S::PictureTable table;
    S::ParticleBursts bursts;
    for (int i = 0; i < kPictures; ++i) {
      files.push_back(texture::testing::gradient_png(width, width / 2 - static_cast<uint32_t>(i)));
      const varnok::ContentHash hash = varnok::ContentHash::of(std::span(files.back()));
      table.pictures.push_back(wire::AssetEntry{streams::named("m:p", i), "m", hash.bytes});
      wire::ParticleBurst b;
      b.position = {static_cast<double>(i % 8), 8, 20};
      b.count = 64;
      b.colour = {255, 255, 255, 255};
      b.size = 0.5f;
      b.lifetime = 30;
      b.spread = 1;
      b.area = {4, 4, 4};
      b.texture = hash.bytes;
      bursts.bursts.push_back(b);
    }
    LiveSession s(files);
    // The session reads them from its cache; what is resident from here on is the client's.
    files = {};
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    varnok::PredictedBody body;
    body.chunk = {0, 0, 0};
    body.body.pos = {24, 24, 24};
    s.app->body = body;
    s.say({S{table}});
    Frames all = run_frames(s, 0);
    // Frames while the pictures arrive, as many as that takes.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (s.app->pictures.picture_count() < kPictures && std::chrono::steady_clock::now() < give_up) {
      all.add(run_frames(s, 1));
    }
    s.say({S{bursts}});
    all.add(run_frames(s, scaled(60, 5)));
    report(state, all);
    state.counters["pictures"] = static_cast<double>(s.app->pictures.picture_count());
    state.counters["particle_textures"] = static_cast<double>(s.renderer.particle_pictures);
  }
}
BENCHMARK(BM_ParticlesShowingManyPictures)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace more_streams
}  // namespace

// ---------------------------------------------------------------------------------------------
// What a server makes the client keep per position and write to its log: light and fluid
// layers at every position of a grant larger than the client asked for, and the streams that
// once wrote a log line a message. The log streams write the process's log to a file and
// report its bytes; run them with standard error sent away.

#include <fcntl.h>

#include "core/log_file.h"
#include "core/persist/test_dir.h"

namespace {
namespace session_streams {

using S = wire::ServerMessage;
using varnok::ChunkPos;
using varnok::client::testing::LiveSession;
using more_streams::say_in_batches;
using streams::Frames;
using streams::report;
using streams::scaled;

// Two runs: the smallest payload that decodes to a full layer of values.
std::vector<uint8_t> two_runs(uint16_t first, uint16_t second) {
  return {1, 0x00, 0x08, static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
          0x00, 0x08, static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8)};
}

// A 9-byte layer at each of the 176,157 positions of a 32/16 grant and its margin (`range(0)`
// 0: light, 1: fluid), to a client that asked for `range(1)` (and half that upwards), said a
// thousand at a time. Asked for 32/16, the client keeps what its total holds.
void BM_LayersAtEveryPositionOfALargeGrant(benchmark::State& state) {
  const bool fluid = state.range(0) != 0;
  const int32_t horizontal = scaled(34, 2), vertical = scaled(18, 1);
  std::vector<S> messages;
  const std::vector<uint8_t> payload = fluid ? two_runs(varnok::FluidWord::of(1, 5).bits, varnok::FluidWord::of(2, 27).bits)
                                             : two_runs(0x1000, 0xF000);
  for (int32_t x = -horizontal; x <= horizontal; ++x) {
    for (int32_t y = -vertical; y <= vertical; ++y) {
      for (int32_t z = -horizontal; z <= horizontal; ++z) {
        if (fluid) {
          messages.push_back(S{S::ChunkFluid{ChunkPos{x, y, z}, payload}});
        } else {
          messages.push_back(S{S::ChunkLight{ChunkPos{x, y, z}, payload}});
        }
      }
    }
  }
  for (auto _ : state) {
    LiveSession s;
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    const auto asked = static_cast<uint8_t>(state.range(1));
    s.app->requested_view = {asked, static_cast<uint8_t>(asked / 2)};
    s.say({S{S::GrantedViewDistance{32, 16}}});
    Frames all = more_streams::run_frames(s, 0);
    say_in_batches(s, messages, 1000, all);
    report(state, all);
    state.counters["layers"] = static_cast<double>(fluid ? s.app->world.fluid.size() : s.app->world.light.size());
    state.counters["total_MiB"] = static_cast<double>(s.total->held()) / (1 << 20);
  }
}
BENCHMARK(BM_LayersAtEveryPositionOfALargeGrant)->Args({0, 8})->Args({1, 8})->Args({0, 32})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The log's bytes after `run`, written to a file as the client writes client.log.
template <typename Run>
uint64_t logged_bytes(Run run) {
  varnok::testing::TestDir dir;
  const auto path = dir.path() / "client.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  varnok::log::init_with_file(varnok::log::Filter::info(), fd);
  run();
  const uint64_t bytes = std::filesystem::file_size(path);
  varnok::log::init(varnok::log::Filter::info(), varnok::log::Options{});
  return bytes;
}

// The log floods: `range(0)` 0: one 15 KB action table of 300 actions on one key, resent 200
// times; 1: 1,000 grants larger than asked a round, 20 rounds; 2: 1,000 domain changes a
// round, 20 rounds. The figure is what reached the log file.
void BM_LogFloods(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  for (auto _ : state) {
    LiveSession s;
    s.app->clock = [] { return std::chrono::steady_clock::now(); };
    Frames all;
    const uint64_t bytes = logged_bytes([&] {
      for (int round = 0; round < scaled(kind == 0 ? 200 : 20, 2); ++round) {
        std::vector<S> messages;
        if (kind == 0) {
          S::ActionTable table;
          for (int i = 0; i < 300; ++i) {
            table.actions.push_back({"m:action" + std::to_string(i), "an action", "m", "KeyF"});
          }
          messages.push_back(S{std::move(table)});
        } else {
          for (int i = 0; i < 1000; ++i) {
            messages.push_back(kind == 1 ? S{S::GrantedViewDistance{32, 16}} : S{S::DomainChanged{"m:cave"}});
          }
        }
        s.say(std::move(messages));
        all.add(more_streams::run_frames(s, 0));
      }
    });
    report(state, all);
    state.counters["log_MB"] = static_cast<double>(bytes) / 1e6;
  }
}
BENCHMARK(BM_LogFloods)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace session_streams
}  // namespace

// ---------------------------------------------------------------------------------------------
// What a stream makes the client give the GPU, through a real renderer on the headless context
// (llvmpipe without a GPU): chequer far tiles and chunks of distinct shaped blocks inside the
// view, 16,384 dropped stacks of 27 cells (and humanoids holding such stacks in both hands),
// a new large particle picture every frame, 16,384 figures of the largest model and a new cloud
// deck every frame (these two also encode each frame). Each frame is the session's share of the game's
// thread with meshing (drain, in-game pass, remesh, horizon, scene); the counters add the most
// the device held (gpu_MiB) and what the renderer's meshes held at the end (mesh_MiB).

#include "client/app/renderer_adapter.h"

namespace {
namespace gpu_streams {

using S = wire::ServerMessage;
using varnok::BlockState;
using varnok::Chunk;
using varnok::ChunkPos;
using varnok::MaterialTranslation;
using varnok::client::testing::LiveSession;
namespace chunk = varnok::chunk;

using streams::resident_mib;
using streams::scaled;

// The headless renderer, kept for the whole run with the instance it draws through.
std::unique_ptr<render::Renderer> headless_renderer() {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  static auto* instance = new std::optional<gpu::Instance>();
  if (!*instance) {
    auto created = gpu::Instance::create_headless();
    if (!created) return nullptr;
    instance->emplace(std::move(*created));
  }
  auto bundle = render::create_device(**instance, nullptr);
  if (!bundle) return nullptr;
  return std::make_unique<render::Renderer>(render::Renderer::create(std::move(*bundle), 0, 0, 0));
}

double mib(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

struct GpuRun {
  std::unique_ptr<RendererAdapter> adapter;
  std::unique_ptr<LiveSession> session;
  double worst_ms = 0, total_ms = 0, peak_mib = 0, gpu_mib = 0, start_mib = 0;
  int frames = 0;
  // When set, each frame is also encoded for a 1280 x 720 window (posing the figures and
  // preparing the sky and clouds), and dropped unsubmitted.
  gpu::Texture surface;
  gpu::TextureView surface_view;
  // What the server makes the client do each frame beyond its stream, timed with the frame.
  std::function<void()> each_frame;

  bool start(const std::vector<std::vector<uint8_t>>& cached = {}) {
    std::unique_ptr<render::Renderer> r = headless_renderer();
    if (!r) return false;
    adapter = std::make_unique<RendererAdapter>(std::move(*r));
    session = std::make_unique<LiveSession>(cached, varnok::script::HudConfig{}, varnok::client::net::kMaxSessionContentBytes,
                                            adapter.get());
    session->app->clock = [] { return std::chrono::steady_clock::now(); };
    varnok::PredictedBody body;
    body.chunk = {0, 0, 0};
    body.body.pos = {24, 24, 24};
    session->app->body = body;
    start_mib = resident_mib();
    return true;
  }
  void encode_frames() {
    const render::Renderer& r = adapter->renderer;
    surface = r.gpu.device.create_texture({.label = "surface",
                                           .size = {16, 16, 1},
                                           .format = r.target_format,
                                           .usage = gpu::TextureUsage::RENDER_ATTACHMENT,
                                           .view_formats = {}});
    surface_view = r.gpu.device.create_view(surface);
  }
  uint64_t device_bytes() const { return adapter->renderer.gpu.device.memory().total(); }
  uint64_t mesh_bytes() const {
    const render::VramUsage u = adapter->renderer.vram_usage();
    return u.meshes + u.idle + u.shared;
  }
  // One frame, timed, with what `each_frame` makes the client do.
  void frame() {
    LiveSession& s = *session;
    const auto at = std::chrono::steady_clock::now();
    if (each_frame) each_frame();
    s.frame();
    s.app->remesh_within_budget();
    s.app->mesh_horizon();
    s.app->prepare_scene(1.0f, 1.0f / 60.0f);
    if (surface) {
      s.app->prepare_clouds(1.0f / 60.0f);
      (void)adapter->renderer.encode_frame(surface_view, s.app->camera(), 1280, 720);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count();
    worst_ms = std::max(worst_ms, ms);
    total_ms += ms;
    ++frames;
    peak_mib = std::max(peak_mib, resident_mib());
    gpu_mib = std::max(gpu_mib, mib(device_bytes()));
  }
  // Frames until the stream said so far is applied and nothing is left to mesh, and `extra` more.
  void run(int extra, std::chrono::seconds limit = std::chrono::seconds(240)) {
    LiveSession& s = *session;
    const double mark = s.mark_end();
    const auto give_up = std::chrono::steady_clock::now() + limit;
    bool done = false;
    while ((!done || extra > 0) && std::chrono::steady_clock::now() < give_up) {
      if (done) --extra;
      frame();
      const varnok::client::ClientWorld& w = s.app->world;
      done = done || (s.reached(mark) && w.horizon.dirty.empty() && w.remesh.empty() && w.remesh_now.empty() &&
                      !s.app->mesh_job);
    }
  }
  void report(benchmark::State& state) const {
    state.counters["worst_ms"] = worst_ms;
    state.counters["mean_ms"] = frames > 0 ? total_ms / frames : 0;
    state.counters["frames"] = frames;
    state.counters["peak_MiB"] = peak_mib;
    state.counters["gpu_MiB"] = gpu_mib;
    state.counters["mesh_MiB"] = mib(mesh_bytes());
    state.counters["meshes"] = static_cast<double>(adapter->renderer.chunk_meshes.size());
    state.counters["start_MiB"] = start_mib;
    state.counters["content_MiB"] = mib(session->total->held());
  }
};

// Every other sample solid: the most faces a far tile can have (12,288 quads, 384 KiB of
// vertices), at every position of a disc of 24 chunks and five layers about the player: 9,045
// tiles, 3.4 MB of stream.
std::vector<S> chequer_tiles_in_the_view() {
  std::vector<varnok::MaterialId> samples(4096);
  for (int i = 0; i < 4096; ++i) samples[i] = ((i % 16) + (i / 16 % 16) + (i / 256)) % 2 == 0 ? 1 : 0;
  const std::vector<uint8_t> tile = varnok::ChunkSummary::from_samples(1, std::move(samples)).value().encode().value();
  const int32_t reach = scaled(24, 2);
  std::vector<S> messages;
  for (int32_t y = -2; y <= 2; ++y) {
    for (int32_t x = -reach; x <= reach; ++x) {
      for (int32_t z = -reach; z <= reach; ++z) {
        if (x * x + z * z <= reach * reach) messages.push_back(S{S::ChunkSummary{ChunkPos{x, y, z}, tile}});
      }
    }
  }
  return messages;
}

// The far tiles, said a thousand at a time.
void say_chequer_tiles(GpuRun& g, const std::vector<S>& messages) {
  g.session->say({S{S::GrantedViewDistance{8, 4}}});
  g.run(0);
  for (std::size_t at = 0; at < messages.size(); at += 1000) {
    g.session->say(std::vector<S>(messages.begin() + static_cast<std::ptrdiff_t>(at),
                                  messages.begin() + static_cast<std::ptrdiff_t>(std::min(messages.size(), at + 1000))));
    g.run(0);
  }
}

void BM_ChequerFarTilesInTheView(benchmark::State& state) {
  const std::vector<S> messages = chequer_tiles_in_the_view();
  for (auto _ : state) {
    GpuRun g;
    if (!g.start()) return state.SkipWithError("no headless GL context");
    say_chequer_tiles(g, messages);
    g.report(state);
    state.counters["tiles"] = static_cast<double>(g.session->app->world.horizon.tiles.size());
  }
}
BENCHMARK(BM_ChequerFarTilesInTheView)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The far tiles fill the GPU's share first; then 28 pictures of 2048 x 1024 (224 MiB decoded)
// fill the content, and the share narrows under them: what the meshes held must not stay held
// by the process beside the pictures.
void BM_FarTilesThenPictures(benchmark::State& state) {
  constexpr int kPictures = 28;
  const uint32_t width = static_cast<uint32_t>(scaled(2048, 64));
  const std::vector<S> messages = chequer_tiles_in_the_view();
  for (auto _ : state) {
    std::vector<std::vector<uint8_t>> files;
    S::PictureTable table;
    for (int i = 0; i < kPictures; ++i) {
      files.push_back(texture::testing::gradient_png(width, width / 2 - static_cast<uint32_t>(i)));
      const varnok::ContentHash hash = varnok::ContentHash::of(std::span(files.back()));
      table.pictures.push_back(wire::AssetEntry{streams::named("m:p", i), "m", hash.bytes});
    }
    GpuRun g;
    if (!g.start(files)) return state.SkipWithError("no headless GL context");
    files = {};
    say_chequer_tiles(g, messages);
    const double tiles_mib = g.peak_mib;
    g.session->say({S{table}});
    // Frames until every picture is in, or none has come for three seconds (the total is full).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::size_t seen = 0;
    auto came = std::chrono::steady_clock::now();
    while (seen < kPictures && std::chrono::steady_clock::now() < std::min(give_up, came + std::chrono::seconds(3))) {
      g.frame();
      if (const std::size_t n = g.session->app->pictures.picture_count(); n != seen) {
        seen = n;
        came = std::chrono::steady_clock::now();
      }
    }
    g.run(scaled(60, 5));
    g.report(state);
    state.counters["tiles_peak_MiB"] = tiles_mib;
    state.counters["pictures"] = static_cast<double>(g.session->app->pictures.picture_count());
  }
}
BENCHMARK(BM_FarTilesThenPictures)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 4,096 distinct part-filled blocks: a chunk with the largest palette.
Chunk distinct_blocks(ChunkPos pos) {
  Chunk c = Chunk::uniform(pos, 0);
  uint32_t n = 1;
  for (int32_t x = 0; x < 16; ++x) {
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t z = 0; z < 16; ++z) c.set_block({x, y, z}, BlockState::partial(1, n++));
    }
  }
  return c;
}

// Chunks of distinct shaped blocks in a granted view of 8/4, nearest first: 444 of them.
void BM_ShapedBlockChunksInTheView(benchmark::State& state) {
  std::vector<ChunkPos> places;
  for (int32_t y = -4; y <= 4; ++y) {
    for (int32_t x = -8; x <= 8; ++x) {
      for (int32_t z = -8; z <= 8; ++z) places.push_back({x, y, z});
    }
  }
  std::stable_sort(places.begin(), places.end(), [](ChunkPos a, ChunkPos b) {
    return a.x * a.x + a.y * a.y + a.z * a.z < b.x * b.x + b.y * b.y + b.z * b.z;
  });
  places.resize(static_cast<std::size_t>(scaled(444, 8)));
  std::vector<S> messages;
  for (ChunkPos pos : places) {
    messages.push_back(S{S::ChunkData{pos, chunk::encode_blob(distinct_blocks(pos), MaterialTranslation::identity()).value(), {}, {}}});
  }
  for (auto _ : state) {
    GpuRun g;
    if (!g.start()) return state.SkipWithError("no headless GL context");
    g.session->say({S{S::GrantedViewDistance{8, 4}}});
    g.run(0);
    for (std::size_t at = 0; at < messages.size(); at += 50) {
      g.session->say(std::vector<S>(messages.begin() + static_cast<std::ptrdiff_t>(at),
                                    messages.begin() + static_cast<std::ptrdiff_t>(std::min(messages.size(), at + 50))));
      g.run(0);
    }
    g.report(state);
    state.counters["chunks"] = static_cast<double>(g.session->app->world.chunks.size());
  }
}
BENCHMARK(BM_ShapedBlockChunksInTheView)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 16,384 entities around the player, each a dropped stack of 27 distinct cells (range(0) 0),
// or a humanoid holding such a stack in both hands (1); 60 frames of the scene after.
void BM_ShapedStacksDroppedOrHeld(benchmark::State& state) {
  const bool held = state.range(0) != 0;
  const int count = scaled(16384, 64);
  std::vector<S> messages;
  S::EntitySpawn spawn;
  for (int i = 0; i < count; ++i) {
    wire::EntitySnapshot e;
    e.id = static_cast<uint64_t>(i) + 1;
    e.chunk = {i % 8 - 4, 0, i / 8 % 8 - 4};
    e.offset = {static_cast<float>(i % 48), 24, static_cast<float>(i / 64 % 48)};
    wire::WireStack stack{.material = 1, .units = 1, .detail = std::nullopt, .cells = {}};
    for (int c = 0; c < 27; ++c) stack.cells.push_back(static_cast<uint16_t>(1 + (i + c) % 64));
    if (held) {
      e.model = "engine:humanoid";
      e.main_hand = stack;
      e.off_hand = stack;
    } else {
      e.item = stack;
    }
    spawn.entities.push_back(std::move(e));
    if (spawn.entities.size() == 4096) messages.push_back(S{std::exchange(spawn, {})});
  }
  if (!spawn.entities.empty()) messages.push_back(S{std::move(spawn)});
  for (auto _ : state) {
    GpuRun g;
    if (!g.start()) return state.SkipWithError("no headless GL context");
    g.session->say(std::move(messages));
    g.run(scaled(60, 3));
    g.report(state);
    state.counters["props"] = g.adapter->renderer.prop_count;
  }
}
BENCHMARK(BM_ShapedStacksDroppedOrHeld)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 16,384 entities around the player, each a figure of the largest model a server may push (64
// joints, 32 clips), 60 frames of the scene after, each frame encoded: the figures' poses and
// palettes.
void BM_FiguresOfTheLargestModel(benchmark::State& state) {
  const int count = scaled(16384, 64);
  std::vector<S> messages;
  S::EntitySpawn spawn;
  for (int i = 0; i < count; ++i) {
    wire::EntitySnapshot e;
    e.id = static_cast<uint64_t>(i) + 1;
    e.chunk = {i % 8 - 4, 0, i / 8 % 8 - 4};
    e.offset = {static_cast<float>(i % 48), 24, static_cast<float>(i / 64 % 48)};
    e.model = "m:beast";
    spawn.entities.push_back(std::move(e));
    if (spawn.entities.size() == 4096) messages.push_back(S{std::exchange(spawn, {})});
  }
  if (!spawn.entities.empty()) messages.push_back(S{std::move(spawn)});
  for (auto _ : state) {
    GpuRun g;
    if (!g.start()) return state.SkipWithError("no headless GL context");
    g.encode_frames();
    g.session->app->on_model("m:beast", large_model());
    g.session->say(std::move(messages));
    g.run(scaled(60, 3));
    g.report(state);
    const render::SkinnedFigures& f = g.adapter->renderer.figures;
    state.counters["posed"] = f.models.contains("m:beast") ? static_cast<double>(f.models.at("m:beast").instance_count) : 0;
  }
}
BENCHMARK(BM_FiguresOfTheLargestModel)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The largest model a server may push, installed again every frame under one name (as a model
// table resent each frame hands it on), with 64 figures of it in view, 120 frames, each encoded.
void BM_LargestModelAgainEachFrame(benchmark::State& state) {
  S::EntitySpawn spawn;
  for (int i = 0; i < 64; ++i) {
    wire::EntitySnapshot e;
    e.id = static_cast<uint64_t>(i) + 1;
    e.chunk = {0, 0, 1};
    e.offset = {static_cast<float>(i % 8) * 2, 24, static_cast<float>(i / 8) * 2};
    e.model = "m:beast";
    spawn.entities.push_back(std::move(e));
  }
  const std::shared_ptr<const varnok::model::Model> model = large_model();
  for (auto _ : state) {
    GpuRun g;
    if (!g.start()) return state.SkipWithError("no headless GL context");
    g.encode_frames();
    g.session->say({S{spawn}});
    g.run(0);
    g.worst_ms = g.total_ms = 0;
    g.frames = 0;
    g.each_frame = [&] { g.session->app->on_model("m:beast", model); };
    for (int frame = 0; frame < scaled(120, 3); ++frame) g.frame();
    g.report(state);
  }
}
BENCHMARK(BM_LargestModelAgainEachFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A new cloud deck every frame, each with a cell from the smallest to the largest accepted and
// the thickest, most detailed and fastest moving field, 240 frames, each encoded: the
// occupancy and the deck's passes.
void BM_NewCloudDeckEachFrame(benchmark::State& state) {
  const std::vector<float> cells{1.0f, 64.0f, 1.5f, 40.0f, 2.0f, 8.0f, 1.25f, 32.0f, 3.0f, 16.0f};
  for (auto _ : state) {
    GpuRun g;
    if (!g.start()) return state.SkipWithError("no headless GL context");
    g.encode_frames();
    for (int frame = 0; frame < scaled(240, 4); ++frame) {
      wire::CloudDeckSpec deck{.base = 120, .thickness = 1024, .cell = cells[static_cast<std::size_t>(frame) % cells.size()],
                               .detail = 4, .frequency = 8, .octaves = 6, .towers = 1, .drift = {64, -64}, .evolve = 1,
                               .colour = {2, 2, 2}, .shade = {2, 2, 2}};
      g.session->say({S{S::CloudDeck{deck}}});
      const double mark = g.session->mark_end();
      while (!g.session->reached(mark)) g.session->frame();
      g.frame();
    }
    g.report(state);
    state.counters["occupancy_MiB"] = mib(g.adapter->renderer.clouds.occupancy->counted);
    state.counters["occupancy_made"] = g.adapter->renderer.clouds.occupancy_made;
  }
}
BENCHMARK(BM_NewCloudDeckEachFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A 2048 x 1024 picture the particle pass holds no texture of, every frame: 12 of them in the
// content cache and the table, more than the particle textures' part of the GPU share holds,
// then a frame each showing the next (for a few frames), six rounds.
void BM_NewLargeParticlePictureEachFrame(benchmark::State& state) {
  const int pictures = scaled(12, 3);
  const uint32_t width = static_cast<uint32_t>(scaled(2048, 64));
  std::vector<std::vector<uint8_t>> files;
  S::PictureTable table;
  std::vector<wire::ParticleBurst> bursts;
  for (int i = 0; i < pictures; ++i) {
    files.push_back(texture::testing::gradient_png(width, width / 2 - static_cast<uint32_t>(i)));
    const varnok::ContentHash hash = varnok::ContentHash::of(std::span(files.back()));
    table.pictures.push_back(wire::AssetEntry{streams::named("m:p", i), "m", hash.bytes});
    wire::ParticleBurst b;
    b.position = {8, 8, 12};
    b.count = 1;
    b.colour = {255, 255, 255, 255};
    b.size = 1;
    b.lifetime = 0.05f;
    b.texture = hash.bytes;
    bursts.push_back(b);
  }
  for (auto _ : state) {
    GpuRun g;
    if (!g.start(files)) return state.SkipWithError("no headless GL context");
    // The session reads them from its cache; what is resident from here on is the client's.
    files = {};
    g.session->say({S{table}});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (g.session->app->pictures.picture_count() < static_cast<std::size_t>(pictures) &&
           std::chrono::steady_clock::now() < give_up) {
      g.session->frame();
    }
    g.worst_ms = g.total_ms = 0;
    g.frames = 0;
    state.counters["decoded_MiB"] = resident_mib();
    for (int round = 0; round < 6; ++round) {
      for (const wire::ParticleBurst& b : bursts) {
        g.session->say({S{S::ParticleBursts{{b}}}});
        const double mark = g.session->mark_end();
        while (!g.session->reached(mark)) g.session->frame();
        g.frame();
      }
    }
    g.report(state);
    state.counters["particle_textures"] = static_cast<double>(g.adapter->renderer.particles.pictures.size());
  }
}
BENCHMARK(BM_NewLargeParticlePictureEachFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace gpu_streams
}  // namespace
