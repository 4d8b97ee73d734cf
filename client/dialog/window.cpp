/*
 * Draws the server-opened dialogs for one frame and returns what the player did to them as a list
 * of events. show first drops the states of closed forms, then gives each dialog it draws a
 * DialogFrame with its own event list, sends it down the sheet or the compact path, and appends
 * that list to the result. After the dialogs it paints the carried stack and turns a click outside
 * the windows into a drop. The dialogs come in as const, so a closed one is drawn again next frame
 * unless the caller removes its entry.
 */
#include "client/dialog/window.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/dialog/tree.h"
#include "client/dialog/widgets.h"
#include "client/dialog/item_slot.h"
#include "client/ui/sheet.h"
#include "client/ui/widgets.h"

namespace varnok::client::dialog {

namespace {

// Half the side of the carried icon: the square around the pointer is 28.8 units wide.
constexpr float kCarriedHalf = 14.4f;

// Converting a NaN or an out-of-range float to int32_t is undefined in C++, so those cases are
// answered first. As a float, 2147483647 rounds up to 2147483648, so >= catches the first value
// that no longer fits.
int32_t saturate(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Window names hide the form behind "##" and spell it in hex, so no form can take another
// window's identity.
std::string window_name(const std::string& form) {
  static const char kDigits[] = "0123456789abcdef";
  std::string name = "##dialog-";
  // The bytes are read as unsigned so that c >> 4 stays within 0 to 15; a negative char would
  // index before the table. The form "a:b" becomes "##dialog-613a62".
  for (unsigned char c : form) {
    name += kDigits[c >> 4];
    name += kDigits[c & 15];
  }
  return name;
}

bool full_screen_window(DialogFrame& frame, const std::vector<wui::UiNode>& tree, ImVec2 origin, ImVec2 size,
                        const cui::ThemeLook& look, const DialogMeasurer& measurer) {
  bool closed = false;
  const cui::SheetHeader header{"Close", &closed, std::nullopt};
  // The tree's own scroll nodes scroll; the sheet does not.
  cui::sheet_panel(frame.ui, window_name(frame.form).c_str(), origin, size, look, header, true, [&] {
    const ImVec2 room = ImGui::GetContentRegionAvail();
    // A sheet with less than one unit of room still lays its tree out at 1 x 1, never at zero or a
    // negative size.
    tree_ui(frame, std::max(saturate(room.x), 1), std::max(saturate(room.y), 1), tree, measurer);
  });
  return closed;
}

bool compact_window(DialogFrame& frame, const std::vector<wui::UiNode>& tree, float screen_width,
                    float screen_height, float reserve, const DialogMeasurer& measurer) {
  bool closed = false;
  // An empty tree skips measuring and counts as 0 x 0, which compact_size raises to 160 x 120.
  const wui::UiSize measured = tree.empty() ? wui::UiSize{} : wui::measure_nodes(tree, 0, measurer);
  const auto [width, height] = compact_size(measured.width, measured.height, screen_width, screen_height, reserve);
  // Centres the content size: 400 wide on a 1280 screen starts at x = 440. The condition applies
  // this only when the window first appears, so a player can drag it elsewhere afterwards.
  ImGui::SetNextWindowPos(ImVec2((screen_width - static_cast<float>(width)) * 0.5f,
                                 (screen_height - static_cast<float>(height)) * 0.5f),
                          ImGuiCond_FirstUseEver);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  if (ImGui::Begin(window_name(frame.form).c_str(), nullptr, flags)) {
    tree_ui(frame, width, height, tree, measurer);
    if (ImGui::Button("Close")) closed = true;
  }
  // ImGui requires End after every Begin, even one that returned false, so this stays outside the
  // if.
  ImGui::End();
  return closed;
}

// The result points into the map behind views, so it is valid only while that entry exists. Null
// means there is no map or nothing is carried.
const wire::WireStack* carried_stack(const Views& views) {
  if (!views.carried) return nullptr;
  // The map is ordered by view name: the first entry is the first view carrying a stack.
  return views.carried->empty() ? nullptr : &views.carried->begin()->second;
}

}  // namespace

std::pair<int32_t, int32_t> compact_size(int32_t measured_width, int32_t measured_height, float screen_width,
                                         float screen_height, float reserve) {
  const ImVec2 panel = cui::pause_panel_size(screen_width, screen_height, reserve);
  const int32_t w = saturate(panel.x), h = saturate(panel.y);
  // std::clamp needs its lower bound not to exceed the upper, so the panel's size is raised to the
  // minimum first. With a 600 x 400 panel, 900 x 50 becomes 600 x 120; with a panel only 100 wide,
  // the width is 160 and exceeds the panel.
  return {std::clamp(measured_width, 160, std::max(w, 160)), std::clamp(measured_height, 120, std::max(h, 120))};
}

SlotIcons slot_icons(const icons::IconContext& context, const std::map<MaterialId, std::string>& names,
                     const std::map<MaterialId, std::string>& hover_lines) {
  SlotIcons out;
  // The painters capture context by reference and the maps are kept as pointers, so all three must
  // outlive the returned SlotIcons and its copies.
  out.paint = [&context](ImDrawList& list, ImVec2 min, ImVec2 max, MaterialId material, uint32_t shape,
                         std::span<const MaterialId> cells) {
    icons::paint_icon(context, list, min, max, material, shape, cells);
  };
  out.paint_partial = [&context](ImDrawList& list, ImVec2 min, ImVec2 max, MaterialId material, uint32_t mask) {
    icons::paint_partial_icon(context, list, min, max, material, mask);
  };
  out.paint_cells = [&context](ImDrawList& list, ImVec2 min, ImVec2 max, std::span<const MaterialId> cells) {
    icons::paint_cells_icon(context, list, min, max, cells);
  };
  out.names = &names;
  out.hover_lines = &hover_lines;
  return out;
}

void DialogWindow::prune_states(std::map<std::string, DialogState>& states, const OpenDialogs& dialogs) {
  std::erase_if(states, [&](const auto& entry) { return !dialogs.contains(entry.first); });
}

EventList DialogWindow::show(std::map<std::string, DialogState>& states, cui::UiContext& ui,
                             const OpenDialogs& dialogs, Views views, const SlotIcons& icons,
                             const std::map<std::string, DialogPictures>& pictures, const cui::ModFonts& fonts,
                             float screen_width, float screen_height, float reserve, const cui::ThemeLook& look) {
  prune_states(states, dialogs);
  EventList out;
  static const DialogPictures kNoPictures;
  const DialogMeasurer measurer(ui, fonts);
  const ImVec2 panel = cui::pause_panel_size(screen_width, screen_height, reserve);
  const ImVec2 panel_at = cui::pause_panel_origin(screen_width, screen_height, reserve);
  // Full-screen dialogs all take the same panel, the last in form order over the others: only
  // that one can be seen, so only it is laid out and drawn. The others keep their state.
  const std::string* top_sheet = nullptr;
  // The map iterates in form order, so the last assignment wins. With sheets "a" and "c" and a
  // compact "b", "a" is skipped and "b" and "c" are drawn. The pointer refers to the map's own
  // key, which lets the next loop compare addresses.
  for (const auto& [form, dialog] : dialogs) {
    if (!dialog.compact) top_sheet = &form;
  }
  for (const auto& [form, dialog] : dialogs) {
    if (!dialog.compact && &form != top_sheet) continue;
    // Creates a default state the first time a form is drawn; later frames find the same one until
    // prune_states removes it.
    DialogState& state = states[form];
    auto found = pictures.find(form);
    EventList events;
    DialogFrame frame{ui, form, state, views, icons, found == pictures.end() ? kNoPictures : found->second, fonts,
                      events};
    const bool closed = dialog.compact
                            ? compact_window(frame, dialog.tree, screen_width, screen_height, reserve, measurer)
                            : full_screen_window(frame, dialog.tree, panel_at, panel, look, measurer);
    if (closed) push_widget_event(form, events, WidgetEvent{WidgetEvent::Closed{}});
    std::move(events.begin(), events.end(), std::back_inserter(out));
  }
  // Leaves before the carried stack is painted, and guarantees that dialogs.rbegin() below has an
  // entry to name.
  if (dialogs.empty()) return out;

  const wire::WireStack* carried = carried_stack(views);
  if (!carried) return out;
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsMousePosValid()) {
    ImDrawList& list = *ImGui::GetForegroundDrawList();
    const ImVec2 p = io.MousePos;
    const ImVec2 min(p.x - kCarriedHalf, p.y - kCarriedHalf), max(p.x + kCarriedHalf, p.y + kCarriedHalf);
    if (icons.paint) icons.paint(list, min, max, carried->material, carried->shape, carried->cells);
    paint_text(list, TextLook{ui.font_for(cui::kProportionalFamily), 11.0f, IM_COL32_WHITE}, max, ImVec2(1, 1),
               stack_count_label(*carried));
  }
  // A click outside every window drops the carried stack.
  if (GImGui->HoveredWindow != nullptr) return out;
  // ImGui keeps the drag distance squared, so the threshold is squared too. With a threshold of 6,
  // a press that strayed 10 units gives 100 against 36 and is no click.
  const float threshold = io.MouseDragThreshold * io.MouseDragThreshold;
  auto clicked = [&](int button) { return io.MouseReleased[button] && io.MouseDragMaxDistanceSqr[button] < threshold; };
  std::optional<uint8_t> code;
  // One drop at most per frame: left wins if both buttons are released together, and Shift matters
  // only for the right one.
  if (clicked(ImGuiMouseButton_Left)) {
    code = kClickLeft;
  } else if (clicked(ImGuiMouseButton_Right)) {
    code = io.KeyShift ? kClickShiftRight : kClickRight;
  }
  // The drop is reported under the last open form, compact or not: with "a" and "b" open, it goes
  // to "b".
  if (code) push_widget_event(dialogs.rbegin()->first, out, WidgetEvent{WidgetEvent::Dropped{*code}});
  return out;
}

}  // namespace varnok::client::dialog
