// One slot of an inventory view inside a dialog: frame, the stack's icon and count, a tooltip
// naming the stack, and its clicks reported to the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <imgui.h>

#include "client/dialog/state.h"

namespace varnok::client::dialog {

// What the node sets for its slots.
struct SlotStyle {
  std::optional<wui::Rgba> background;
  std::optional<wui::Rgba> border;
  ImU32 text_colour = IM_COL32_WHITE;
};

// A stack's count as a slot shows it: with a shape, the pieces (units per set cell); without
// one, whole blocks, or the units out of 27 under one block ("2", "26/27").
std::string stack_count_label(const wire::WireStack& stack);
// Its exact amount: "5 pieces", "1 block", "2 blocks and 1/27", "26/27 of a block".
std::string stack_amount(const wire::WireStack& stack);

// The tooltip of a stack: its name(s), its exact amount and the mod's hover line; none when a
// material has no name.
std::optional<std::string> stack_tooltip(const wire::WireStack& stack, const SlotIcons& icons);

// Draws slot `index` of `view` in the rectangle and reports its clicks; answers whether its
// tooltip was shown.
bool item_slot_ui(DialogFrame& frame, ImVec2 min, ImVec2 max, const std::string& view, uint16_t index,
                  const SlotStyle& style);

}  // namespace varnok::client::dialog
