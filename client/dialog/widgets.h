// The fourteen widget kinds of a dialog: what each draws in its placed box, the input it takes,
// the value it keeps in the dialog's state and the event it queues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "client/dialog/state.h"
#include "core/ui/widget.h"

namespace varnok::client::dialog {

// What the pointer and the keyboard did to one box this frame.
struct Interaction {
  bool hovered = false;
  bool clicked = false;  // primary button, or activation by keyboard
  bool secondary_clicked = false;
  bool double_clicked = false;  // the release that completed a double click
  bool dragged = false;
  bool drag_stopped = false;
  std::optional<ImVec2> pointer;
};

// Claims the box under `id` for input (clicks, and with `drag` dragging) and reads back what
// happened. A box outside the clip rectangle takes no input.
Interaction sense(ImGuiID id, ImVec2 min, ImVec2 max);

// The text style of a node: colour (opaque white by default), size (14 by default, within
// 8..48) and font (the node's mod font once loaded, else the proportional family).
struct TextLook {
  ImFont* font = nullptr;
  float size = 14;
  ImU32 colour = IM_COL32_WHITE;
};
TextLook text_look(const cui::UiContext& ui, const cui::ModFonts& fonts,
                   const wui::WidgetStyle& style);
ImVec2 text_extent(const TextLook& look, std::string_view text);
// Paints one unwrapped line with its anchor (0..1 of its extent) at `at`.
void paint_text(ImDrawList& list, const TextLook& look, ImVec2 at, ImVec2 anchor, std::string_view text);
// The same for a widget's own text, kept to its box (min to max): only the glyphs within it
// (and a little slack) are made, and a box too low for half a line shows none. A tree may
// squeeze thousands of widgets onto one spot, each of whose texts would otherwise be drawn
// whole on top of the others.
void paint_box_text(ImDrawList& list, const TextLook& look, ImVec2 min, ImVec2 max, ImVec2 at, ImVec2 anchor,
                    std::string_view text);

// The text cut to at most `limit` bytes without splitting a UTF-8 character.
std::string cut_at_character(std::string text, size_t limit);

// Draws the node's widget in its box and handles its input; answers whether an item slot
// showed its tooltip.
bool widget_ui(DialogFrame& frame, ImVec2 min, ImVec2 max, const wui::UiNode& node);

}  // namespace varnok::client::dialog
