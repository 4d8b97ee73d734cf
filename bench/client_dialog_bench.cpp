// One interface frame of a server dialog: the tree laid out and drawn (draw lists tessellated)
// for a dialog of 4,096 widgets and for one item grid of 65,535 slots, each in a full-screen
// window with a scroll node. Needs no GPU: the frame's output is built, not drawn.
#include <benchmark/benchmark.h>

#include "client/dialog/window.h"
#include "core/ui/tree.h"

namespace {

using namespace varnok::client;
namespace wui = varnok::ui;

constexpr float kWidth = 1920, kHeight = 1080;

wui::Widget widget(wui::WidgetKind kind, std::string name = {}, std::vector<wui::Widget> children = {}) {
  wui::Widget w;
  w.kind = std::move(kind);
  w.name = std::move(name);
  w.children = std::move(children);
  return w;
}

wui::Widget scrolled(std::vector<wui::Widget> children) {
  wui::Widget column = widget(wui::Container{wui::Direction::Column, 2, 4, wui::Align::Start}, {}, std::move(children));
  return widget(wui::Scroll{}, {}, {std::move(column)});
}

// Owns everything a frame reads or changes. Building it, with the tree and the slot contents,
// happens once before the timed loop, so an iteration pays only for frame(). The states map
// outlives each frame, so whatever show() leaves in it carries over to the next.
struct Bench {
  ui::UiContext ui;
  dialog::OpenDialogs dialogs;
  std::map<std::string, std::vector<std::optional<varnok::wire::WireStack>>> slots;
  std::map<std::string, varnok::wire::WireStack> carried;
  dialog::SlotIcons icons;
  std::map<std::string, dialog::DialogState> states;
  ui::ModFonts fonts;

  explicit Bench(wui::Widget root) {
    dialogs["bench:dialog"] = net::NetEvent::Dialog{"bench:dialog", wui::tree::build(std::move(root)).nodes, false};
    auto& view = slots["chest"];
    for (uint32_t i = 0; i < 65535; ++i) {
      // Every third slot holds a stack, from 0 to 65532, which makes 21,845 filled slots with
      // material ids from 2 to 51; the rest are present but empty.
      if (i % 3 == 0) view.push_back(varnok::wire::WireStack{static_cast<uint16_t>(2 + i % 50), 40, 0, {}, {}});
      else view.push_back(std::nullopt);
    }
    icons.paint = [](ImDrawList& list, ImVec2 min, ImVec2 max, varnok::MaterialId, uint32_t,
                     std::span<const varnok::MaterialId>) { list.AddRectFilled(min, max, IM_COL32(120, 90, 60, 255)); };
  }

  // show() must run between begin_frame() and end_frame(). The slot maps go in by pointer, so the
  // 65,535 entries are not copied per frame. The returned sum depends on the finished output,
  // which gives DoNotOptimize a value to hold on to.
  size_t frame() {
    ui.begin_frame({static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight)});
    dialog::EventList events = dialog::DialogWindow::show(states, ui, dialogs, dialog::Views{&slots, &carried}, icons,
                                                          {}, fonts, kWidth, kHeight, 0, ui::ThemeLook{});
    ui::FullOutput output = ui.end_frame();
    return output.shapes.vertices.size() + events.size();
  }
};

void BM_DialogOf4096Widgets(benchmark::State& state) {
  std::vector<wui::Widget> rows;
  for (int i = 0; i < 4096; ++i) {
    const std::string name = std::string("w").append(std::to_string(i));
    // Six kinds in turn over 4,096 rows: the first four kinds get 683 rows each, the last two 682.
    switch (i % 6) {
      case 0: rows.push_back(widget(wui::Label{"Label " + name})); break;
      case 1: rows.push_back(widget(wui::Button{"Press " + name}, name)); break;
      case 2: rows.push_back(widget(wui::Slider{0, 100, i % 100}, name)); break;
      case 3: rows.push_back(widget(wui::Checkbox{"Check " + name, i % 2 == 0}, name)); break;
      case 4: rows.push_back(widget(wui::Dropdown{{"one", "two"}, 1}, name)); break;
      // Here i is 5, 11, 17 and so on, never a multiple of 3, so these rows point at slots the
      // Bench constructor left empty.
      default: rows.push_back(widget(wui::ItemSlot{"chest", static_cast<uint16_t>(i)})); break;
    }
  }
  Bench bench(scrolled(std::move(rows)));
  for (auto _ : state) benchmark::DoNotOptimize(bench.frame());
}
BENCHMARK(BM_DialogOf4096Widgets)->Unit(benchmark::kMillisecond);

void BM_ItemGridOf65535Slots(benchmark::State& state) {
  // 65535 is also the number of entries the constructor puts in "chest", so the grid's count
  // matches the view behind it; changing one means changing the other.
  Bench bench(scrolled({widget(wui::ItemGrid{"chest", 9, 0, 65535})}));
  for (auto _ : state) benchmark::DoNotOptimize(bench.frame());
}
BENCHMARK(BM_ItemGridOf65535Slots)->Unit(benchmark::kMillisecond);

}  // namespace
