// Server dialogs drawn in a real interface context without a window: open dialogs, views and
// recording icon painters, one frame at a time with the pointer and keys driven through ImGui's
// input.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/dialog/tree.h"
#include "client/dialog/window.h"
#include "core/ui/tree.h"

namespace varnok::client::dialog::testing {

// Takes its arguments by value and moves them in, so nested calls can build a whole tree in one
// expression.
inline wui::Widget widget(wui::WidgetKind kind, std::string name = {}, std::vector<wui::Widget> children = {}) {
  wui::Widget w;
  w.kind = std::move(kind);
  w.name = std::move(name);
  w.children = std::move(children);
  return w;
}

// A widget with a fixed size: `size` along its parent's direction, `cross` across it.
inline wui::Widget sized(wui::Widget w, uint16_t size, uint16_t cross) {
  w.size = size;
  w.cross_size = cross;
  return w;
}

// One recorded call of an icon painter. The cells are copied because a span does not own what it
// refers to. Calls of paint_partial leave them empty, and calls of paint_cells leave material and
// shape at 0.
struct PaintCall {
  ImVec2 min, max;
  MaterialId material = 0;
  uint32_t shape = 0;
  std::vector<MaterialId> cells;
};

// Feeds input to DialogWindow::show and keeps what one frame drew in probe and painted. Only one
// instance may live at a time, since the draw probe is a single global pointer that the
// constructor sets and the destructor clears. Copying is deleted because that pointer, the painter
// lambdas and the pointers in icons all refer to this very object.
class DialogHarness {
 public:
  static constexpr float kWidth = 800, kHeight = 600;

  DialogHarness() {
    set_draw_probe(&probe);
    icons.paint = [this](ImDrawList&, ImVec2 a, ImVec2 b, MaterialId m, uint32_t shape,
                         std::span<const MaterialId> cells) {
      painted.push_back({a, b, m, shape, {cells.begin(), cells.end()}});
    };
    icons.paint_partial = [this](ImDrawList&, ImVec2 a, ImVec2 b, MaterialId m, uint32_t shape) {
      painted.push_back({a, b, m, shape, {}});
    };
    icons.paint_cells = [this](ImDrawList&, ImVec2 a, ImVec2 b, std::span<const MaterialId> cells) {
      painted.push_back({a, b, 0, 0, {cells.begin(), cells.end()}});
    };
    // Pointers to the members, so names a test adds after construction are seen by the next frame.
    icons.names = &names;
    icons.hover_lines = &hover_lines;
  }
  ~DialogHarness() { set_draw_probe(nullptr); }
  DialogHarness(const DialogHarness&) = delete;
  DialogHarness& operator=(const DialogHarness&) = delete;

  // Opens (or updates) a dialog and lets its window settle.
  void open(const std::string& form, wui::Widget root, bool compact = true) {
    open_nodes(form, wui::tree::build(std::move(root)).nodes, compact);
  }
  // Replaces the dialog stored under the same form. Events of the two settling frames are dropped.
  void open_nodes(const std::string& form, std::vector<wui::UiNode> nodes, bool compact = true) {
    dialogs[form] = net::NetEvent::Dialog{form, std::move(nodes), compact};
    frame();
    frame();
  }

  EventList frame() {
    // Reset in place, so the registered pointer stays valid and rectangles, tooltips and paint
    // calls come from the latest frame alone.
    probe = {};
    painted.clear();
    ui.begin_frame({static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight)});
    EventList events = DialogWindow::show(states, ui, dialogs, Views{&slots, &carried}, icons, pictures, fonts, kWidth,
                                          kHeight, 0, look);
    last_output = ui.end_frame();
    // A wheel value set by a test counts for one frame.
    ui.io().MouseWheel = 0;
    return events;
  }

  EventList move(ImVec2 p) {
    ui.io().MousePos = p;
    return frame();
  }
  // The button stays down in later frames until it is released by another call, which allows drags
  // with move in between.
  EventList button(int which, bool down) {
    ui.io().MouseDown[which] = down;
    return frame();
  }
  // Moves there, presses and releases: the events of all three frames.
  EventList click(ImVec2 p, int which = 0) {
    EventList out = move(p);
    append(out, button(which, true));
    append(out, button(which, false));
    return out;
  }
  // The key is down for one frame and up for the next, and the events of both are returned in
  // order.
  EventList key(int imgui_key) {
    ui.io().KeysDown[imgui_key] = true;
    EventList out = frame();
    ui.io().KeysDown[imgui_key] = false;
    append(out, frame());
    return out;
  }

  // Uses the rectangle recorded in the latest frame; at() throws std::out_of_range for a node that
  // frame did not visit.
  ImVec2 centre(uint64_t node) const {
    const auto& r = probe.nodes.at(node);
    return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  }
  const DrawProbe::Rect& rect(uint64_t node) const { return probe.nodes.at(node); }

  static void append(EventList& to, EventList more) {
    for (FormEvent& e : more) to.push_back(std::move(e));
  }

  cui::UiContext ui;
  std::map<std::string, DialogState> states;
  OpenDialogs dialogs;
  std::map<std::string, std::vector<std::optional<wire::WireStack>>> slots;
  std::map<std::string, wire::WireStack> carried;
  std::map<MaterialId, std::string> names;
  std::map<MaterialId, std::string> hover_lines;
  SlotIcons icons;
  std::map<std::string, DialogPictures> pictures;
  cui::ModFonts fonts;
  cui::ThemeLook look;
  DrawProbe probe;
  std::vector<PaintCall> painted;
  cui::FullOutput last_output;
};

}  // namespace varnok::client::dialog::testing
