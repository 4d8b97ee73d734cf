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
