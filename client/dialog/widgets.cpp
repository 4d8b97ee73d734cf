/*
 * Draws a node's widget in its placed box and turns this frame's input into kept values and queued
 * events. widget_ui visits the node's kind and hands the kinds with a value to a helper, which
 * looks that value up in frame.state by node name and creates it from the tree when absent. The
 * helpers take input first, through sense or an ImGui field, and draw afterwards, so a change
 * shows in the same frame. Nodes with equal names share one value, and the helpers with a value
 * queue events just for named nodes.
 */
#include "client/dialog/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "client/dialog/item_slot.h"
#include "client/dialog/shape_editor.h"
#include "client/dialog/tree.h"
#include "client/ui/style.h"
#include "client/ui/widgets.h"

namespace varnok::client::dialog {

namespace {

// Track and button colours for a node that sets no background of its own.
constexpr wui::Rgba kButtonFill{64, 64, 64, 255};
constexpr wui::Rgba kSliderFill{48, 48, 48, 255};
constexpr wui::Rgba kDropdownFill{48, 48, 48, 255};
constexpr wui::Rgba kProgressFill{40, 40, 40, 255};
// Packed directly, without node_colour: at alpha 255 the premultiplied and the straight form are
// the same.
constexpr ImU32 kSliderBar = IM_COL32(120, 120, 120, 255);
constexpr ImU32 kProgressBar = IM_COL32(90, 160, 90, 255);
// Side of a grid cell. Cell positions, the visible range and the layout's size for a grid must
// agree on it: 5 columns take 180.
constexpr float kGridCell = 36.0f;

// Scales the three colour channels and leaves alpha alone: {200, 100, 50} gives {255, 140, 70}.
// The cap comes before the cast because converting a float above 255 to a byte is undefined.
wui::Rgba lighter(wui::Rgba c) {
  for (int i = 0; i < 3; ++i) c[i] = static_cast<uint8_t>(std::min(static_cast<float>(c[i]) * 1.4f, 255.0f));
  return c;
}

// The false argument turns key repeat off, so a held key counts once.
bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

ImVec2 centre_of(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }

// The kept string is copied into a fixed buffer, edited there by ImGui and copied back every
// frame, so the text is kept even when the player leaves the field without submitting.
void text_input(DialogFrame& frame, ImVec2 min, ImVec2 max, const wui::UiNode& node, const wui::TextInput& input) {
  std::string& kept = frame.state.texts.try_emplace(node.name, cut_at_character(input.initial, kMaxInputBytes))
                          .first->second;
  // One byte more than the limit for the terminator: the field refuses what would not fit.
  std::array<char, kMaxInputBytes + 1> buffer{};
  // Copying at most kMaxInputBytes into the zeroed buffer leaves its last byte as the terminator.
  const size_t length = std::min(kept.size(), kMaxInputBytes);
  std::copy_n(kept.data(), length, buffer.data());
  ImGui::SetCursorScreenPos(min);
  // ImGui reads a negative width as a distance from the window's right edge, so a box squeezed to
  // nothing still gets a width of 1.
  ImGui::SetNextItemWidth(std::max(max.x - min.x, 1.0f));
  ImGui::InputTextWithHint("##text", input.placeholder.c_str(), buffer.data(), buffer.size());
  kept = cut_at_character(std::string(buffer.data()), kMaxInputBytes);
  // Losing focus alone submits nothing: Enter must go down in the frame the field is left.
  // IsItemDeactivated asks about the last item, so no other item may come between it and the
  // field.
  if (ImGui::IsItemDeactivated() && enter_pressed() && !node.name.empty()) {
    push_widget_event(frame.form, frame.events, WidgetEvent{WidgetEvent::Submitted{node.name, kept}});
  }
}

void checkbox(DialogFrame& frame, ImVec2 min, ImVec2 max, const wui::UiNode& node, const wui::Checkbox& box,
              const TextLook& look) {
  // try_emplace leaves an existing entry alone, so the tree's value counts just the first time a
  // name is drawn.
  bool& checked = frame.state.checkboxes.try_emplace(node.name, box.checked).first->second;
  // GetID hashes the literal with ImGui's ID stack: two checkboxes in one window stay apart only
  // while the stack differs between them.
  Interaction in = sense(ImGui::GetID("checkbox"), min, max);
  if (in.clicked) {
    checked = !checked;
    if (!node.name.empty()) {
      push_widget_event(frame.form, frame.events, WidgetEvent{WidgetEvent::Toggled{node.name, checked}});
    }
  }
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // The mark is a 16-point square in the top left corner, though the whole box takes the click.
  // The half-point inset centres the 1-point stroke on pixels.
  const ImVec2 box_max(min.x + 16.0f, min.y + 16.0f);
  list.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(box_max.x - 0.5f, box_max.y - 0.5f), look.colour, 2.0f, 0,
               1.0f);
  if (checked) paint_text(list, look, centre_of(min, box_max), ImVec2(0.5f, 0.5f), "x");
  paint_box_text(list, look, min, max, ImVec2(min.x + 24.0f, (min.y + max.y) * 0.5f), ImVec2(0.0f, 0.5f), box.text);
}

void slider(DialogFrame& frame, ImVec2 min, ImVec2 max, const wui::UiNode& node, const wui::Slider& s,
            const TextLook& look) {
  int32_t& value = frame.state.sliders.try_emplace(node.name, s.value).first->second;
  Interaction in = sense(ImGui::GetID("slider"), min, max);
  const float width = max.x - min.x;
  // In 64 bits, because the range INT32_MIN to INT32_MAX spans 4294967295, which an int32_t cannot
  // hold.
  const int64_t span = int64_t{s.max} - int64_t{s.min};
  if (in.pointer && (in.dragged || in.clicked)) {
    double t = (static_cast<double>(in.pointer->x) - min.x) / std::max(static_cast<double>(width), 1.0);
    // std::clamp passes NaN through, and converting NaN to an integer is undefined, so it is
    // replaced first.
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    // The cast truncates: at 0.27 of a 0 to 12 slider, 3.24 becomes 3, and the maximum is reached
    // at the very end of the box.
    const int64_t picked = int64_t{s.min} + static_cast<int64_t>(t * static_cast<double>(span));
    // With max below min the upper bound becomes min, which keeps std::clamp's bounds in order and
    // pins the value to min.
    value = static_cast<int32_t>(std::clamp<int64_t>(picked, s.min, std::max(s.min, s.max)));
  }
  // A plain click moves the value without an event; the value is reported when a drag ends.
  if (in.drag_stopped && !node.name.empty()) {
    push_widget_event(frame.form, frame.events, WidgetEvent{WidgetEvent::Slid{node.name, value}});
  }
  // The kept value may lie outside the range of a newer tree, so the fraction is clamped: 50 on a
  // 0 to 12 slider fills the bar. An empty range skips the division.
  double fraction = span > 0 ? static_cast<double>(int64_t{value} - s.min) / static_cast<double>(span) : 0.0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.AddRectFilled(min, max, node_colour(node.style.background.value_or(kSliderFill)), 2.0f);
  list.AddRectFilled(min, ImVec2(min.x + width * static_cast<float>(fraction), max.y), kSliderBar, 2.0f);
  paint_text(list, look, centre_of(min, max), ImVec2(0.5f, 0.5f), std::to_string(value));
}

void dropdown(DialogFrame& frame, ImVec2 min, ImVec2 max, const wui::UiNode& node, const wui::Dropdown& d,
              const TextLook& look) {
  uint16_t& chosen = frame.state.dropdowns.try_emplace(node.name, d.selected).first->second;
  Interaction in = sense(ImGui::GetID("dropdown"), min, max);
  if (in.clicked && !d.options.empty()) {
    // Each click steps to the next option and wraps, 2 of 3 going to 0. The emptiness test above
    // keeps the modulus from being zero.
    chosen = static_cast<uint16_t>((size_t{chosen} + 1) % d.options.size());
    if (!node.name.empty()) {
      push_widget_event(frame.form, frame.events, WidgetEvent{WidgetEvent::Chose{node.name, chosen}});
    }
  }
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.AddRectFilled(min, max, node_colour(node.style.background.value_or(kDropdownFill)), 3.0f);
  // An index kept from a longer list may exceed this one; no text is painted then until a click
  // brings it back in range.
  if (chosen < d.options.size()) {
    paint_box_text(list, look, min, max, ImVec2(min.x + 6.0f, (min.y + max.y) * 0.5f), ImVec2(0.0f, 0.5f),
                   d.options[chosen]);
  }
}

bool item_grid(DialogFrame& frame, ImVec2 min, ImVec2 max, const wui::ItemGrid& grid, const SlotStyle& style) {
  if (grid.count == 0) return false;
  const uint32_t columns = grid.columns == 0 ? 1 : grid.columns;
  // Rounds up, so 11 slots in 5 columns make 3 rows. Columns must be nonzero by now.
  const uint32_t rows = (uint32_t{grid.count} + columns - 1) / columns;
  // Only the cells that meet the grid's own box within the clip rectangle are drawn: a grid
  // may hold thousands, and one the layout shrank, to nothing even, must not draw its cells
  // over whatever lies below it.
  const ImDrawList& list = *ImGui::GetWindowDrawList();
  const ImVec2 clip_min(std::max(list.GetClipRectMin().x, min.x), std::max(list.GetClipRectMin().y, min.y));
  const ImVec2 clip_max(std::min(list.GetClipRectMax().x, max.x), std::min(list.GetClipRectMax().y, max.y));
  // Written as negated comparisons so that a NaN edge counts as empty too.
  if (!(clip_min.x < clip_max.x) || !(clip_min.y < clip_max.y)) return false;
  // first_of rounds down and end_of rounds up to an exclusive end: offsets 80 to 100 touch cell 2
  // alone. Both compare with the limit while still in float, as converting an out-of-range float
  // is undefined.
  auto first_of = [](float from, uint32_t limit) {
    const float cell = std::floor(from / kGridCell);
    return cell <= 0.0f ? 0u : static_cast<uint32_t>(std::min(cell, static_cast<float>(limit)));
  };
  auto end_of = [](float to, uint32_t limit) {
    const float cell = std::ceil(to / kGridCell);
    return cell <= 0.0f ? 0u : static_cast<uint32_t>(std::min(cell, static_cast<float>(limit)));
  };
  const uint32_t row_begin = first_of(clip_min.y - min.y, rows), row_end = end_of(clip_max.y - min.y, rows);
  const uint32_t col_begin = first_of(clip_min.x - min.x, columns), col_end = end_of(clip_max.x - min.x, columns);
  bool shown = false;
  // A cell cut by the box is cut at its edge too.
  ImGui::PushClipRect(clip_min, clip_max, true);
  for (uint32_t row = row_begin; row < row_end; ++row) {
    for (uint32_t col = col_begin; col < col_end; ++col) {
      const uint32_t i = row * columns + col;
      if (i >= grid.count) break;
      // Added in 32 bits and capped: first 65530 with cell 6 gives 65535 instead of wrapping to 0.
      const uint32_t slot = std::min<uint32_t>(uint32_t{grid.first} + i, 65535);
      const ImVec2 cell_min(min.x + kGridCell * static_cast<float>(col), min.y + kGridCell * static_cast<float>(row));
      // The ID comes from the cell, not the slot, because capped cells share slot 65535 and would
      // otherwise share an ID.
      ImGui::PushID(static_cast<int>(i));
      // The call stands left of the || so that each visible cell is drawn even after one has shown
      // its tooltip.
      shown = item_slot_ui(frame, cell_min, ImVec2(cell_min.x + kGridCell, cell_min.y + kGridCell), grid.view,
                           static_cast<uint16_t>(slot), style) ||
              shown;
      ImGui::PopID();
    }
  }
  ImGui::PopClipRect();
  return shown;
}

}  // namespace

Interaction sense(ImGuiID id, ImVec2 min, ImVec2 max) {
  Interaction r;
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsMousePosValid()) r.pointer = io.MousePos;
  const ImRect box(min, max);
  // ItemAdd makes this box ImGui's last item, which IsItemDeactivated below asks about. A clipped
  // box returns here with at most the pointer set.
  if (!ImGui::ItemAdd(box, id)) return r;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(box, id, &r.hovered, &held,
                                             ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  if (pressed) {
    // ButtonBehavior does not tell which button pressed. A right release without a left one is
    // secondary; everything else, keyboard activation included, is primary.
    if (io.MouseReleased[ImGuiMouseButton_Right] && !io.MouseReleased[ImGuiMouseButton_Left]) {
      r.secondary_clicked = true;
    } else {
      r.clicked = true;
      r.double_clicked =
          io.MouseReleased[ImGuiMouseButton_Left] && io.MouseClickedLastCount[ImGuiMouseButton_Left] == 2;
    }
  }
  r.dragged = held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  const float threshold = io.MouseDragThreshold;
  // The squared farthest distance since the press is still readable in the release frame, and a
  // drag that returns to its start still counts.
  r.drag_stopped = ImGui::IsItemDeactivated() && io.MouseDragMaxDistanceSqr[0] >= threshold * threshold;
  return r;
}

TextLook text_look(const cui::UiContext& ui, const cui::ModFonts& fonts, const wui::WidgetStyle& style) {
  TextLook look;
  if (style.text_colour) look.colour = node_colour(*style.text_colour);
  look.size = std::clamp(static_cast<float>(style.text_size.value_or(14)), 8.0f, 48.0f);
  std::string family = cui::kProportionalFamily;
  if (style.font) {
    if (auto f = fonts.family_for(ui, *style.font)) family = *f;
  }
  look.font = ui.font_for(family);
  return look;
}

ImVec2 text_extent(const TextLook& look, std::string_view text) {
  if (!look.font) return ImVec2(0, 0);
  return look.font->CalcTextSizeA(look.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void paint_text(ImDrawList& list, const TextLook& look, ImVec2 at, ImVec2 anchor, std::string_view text) {
  if (!look.font || text.empty()) return;
  const ImVec2 extent = text_extent(look, text);
  const ImVec2 pos(at.x - extent.x * anchor.x, at.y - extent.y * anchor.y);
  list.AddText(look.font, look.size, pos, look.colour, text.data(), text.data() + text.size());
}

void paint_box_text(ImDrawList& list, const TextLook& look, ImVec2 min, ImVec2 max, ImVec2 at, ImVec2 anchor,
                    std::string_view text) {
  if (!look.font || text.empty()) return;
  // One line is the font's size tall: the box is judged before the text is measured.
  if (!(max.y - min.y >= look.size * 0.5f)) return;
  // Glyphs may reach a little past the advance the box was measured by.
  constexpr float kSlack = 4.0f;
  const ImVec2 clip_min = list.GetClipRectMin(), clip_max = list.GetClipRectMax();
  // Min x, min y, max x, max y. Intersecting with the list's clip here lets text wholly out of
  // view return before it is measured.
  const ImVec4 clip(std::max(min.x - kSlack, clip_min.x), std::max(min.y - kSlack, clip_min.y),
                    std::min(max.x + kSlack, clip_max.x), std::min(max.y + kSlack, clip_max.y));
  if (!(clip.x < clip.z) || !(clip.y < clip.w)) return;
  const ImVec2 extent = text_extent(look, text);
  const ImVec2 pos(at.x - extent.x * anchor.x, at.y - extent.y * anchor.y);
  list.AddText(look.font, look.size, pos, look.colour, text.data(), text.data() + text.size(), 0.0f, &clip);
}

std::string cut_at_character(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[limit] is the first byte dropped. For "a" and a three-byte character with limit 3, bytes
  // 3 and 2 are continuations, so end stops at 1.
  size_t end = limit;
  // Back up over continuation bytes to the start of the character that would be split.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

bool widget_ui(DialogFrame& frame, ImVec2 min, ImVec2 max, const wui::UiNode& node) {
  const TextLook look = text_look(frame.ui, frame.fonts, node.style);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  return std::visit(
      [&](const auto& k) -> bool {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, wui::Label>) {
          paint_box_text(list, look, min, max, ImVec2(min.x, (min.y + max.y) * 0.5f), ImVec2(0.0f, 0.5f), k.text);
        } else if constexpr (std::is_same_v<K, wui::Button>) {
          Interaction in = sense(ImGui::GetID("button"), min, max);
          const wui::Rgba fill = node.style.background.value_or(kButtonFill);
          list.AddRectFilled(min, max, node_colour(in.hovered ? lighter(fill) : fill), 3.0f);
          paint_box_text(list, look, min, max, centre_of(min, max), ImVec2(0.5f, 0.5f), k.text);
          std::optional<uint8_t> click;
          // Tested first because sense sets clicked as well on a double click. The first click of
          // the pair has already sent kPressLeft.
          if (in.double_clicked) {
            click = kPressDouble;
          } else if (in.clicked) {
            click = kPressLeft;
          } else if (in.secondary_clicked) {
            click = kPressRight;
          }
          if (click && !node.name.empty()) {
            push_widget_event(frame.form, frame.events, WidgetEvent{WidgetEvent::Pressed{node.name, *click}});
          }
        } else if constexpr (std::is_same_v<K, wui::Image>) {
          auto picture = frame.pictures.find(k.hash);
          // A picture that is absent or has no texture draws nothing.
          if (picture != frame.pictures.end() && picture->second.texture != 0) {
            list.AddImage(cui::to_imgui(picture->second.texture), min, max, ImVec2(0, 0), ImVec2(1, 1),
                          IM_COL32_WHITE);
          }
        } else if constexpr (std::is_same_v<K, wui::TextInput>) {
          text_input(frame, min, max, node, k);
        } else if constexpr (std::is_same_v<K, wui::Checkbox>) {
          checkbox(frame, min, max, node, k, look);
        } else if constexpr (std::is_same_v<K, wui::Slider>) {
          slider(frame, min, max, node, k, look);
        } else if constexpr (std::is_same_v<K, wui::Dropdown>) {
          dropdown(frame, min, max, node, k, look);
        } else if constexpr (std::is_same_v<K, wui::ItemSlot>) {
          return item_slot_ui(frame, min, max, k.view, k.index,
                              SlotStyle{node.style.background, node.style.border, look.colour});
        } else if constexpr (std::is_same_v<K, wui::ItemGrid>) {
          return item_grid(frame, min, max, k, SlotStyle{node.style.background, node.style.border, look.colour});
        } else if constexpr (std::is_same_v<K, wui::Progress>) {
          list.AddRectFilled(min, max, node_colour(node.style.background.value_or(kProgressFill)), 2.0f);
          // Capped at 1000 so the bar stays inside its box.
          const float filled = (max.x - min.x) * static_cast<float>(std::min<uint16_t>(k.permille, 1000)) / 1000.0f;
          if (k.permille > 0) list.AddRectFilled(min, ImVec2(min.x + filled, max.y), kProgressBar, 2.0f);
        } else if constexpr (std::is_same_v<K, wui::ShapeEditor>) {
          shape_editor_ui(frame, min, max, node.name, k);
        }
        // Reached by the kinds that report no tooltip; a kind without a branch above draws
        // nothing.
        return false;
      },
      node.kind);
}

}  // namespace varnok::client::dialog
