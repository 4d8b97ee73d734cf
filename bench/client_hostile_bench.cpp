// Frames with what a hostile server can push at the client, each from a small stream: a dialog
// of 4,095 item grids (82 KB), one font file under 512 ids (64 font tables, 23 KB), 64 model
// entries naming one model, and an input flood. Each figure is one frame's work on the game's
// thread; none may come near the 100 ms a frame can afford. Needs no GPU.
#include <benchmark/benchmark.h>

#include <SDL2/SDL_events.h>

#include <memory>
#include <string>
#include <vector>

#include "client/app/interface_intake.h"
#include "client/app/testing/app_harness.h"
#include "client/dialog/window.h"
#include "client/program/event_queue.h"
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

}  // namespace
