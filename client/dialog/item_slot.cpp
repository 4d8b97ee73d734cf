/*
 * Draws one item slot and puts its stack's amount into words. item_slot_ui senses the pointer,
 * paints the box, icon and count, shows a tooltip while the slot is hovered, and ends by adding at
 * most one click to the frame's event list. The short count in the slot and the long amount in the
 * tooltip rest on the same division, by the cells of a shape or by the 27 units of a block.
 */
#include "client/dialog/item_slot.h"

#include <algorithm>
#include <bit>
#include <cfloat>

#include "client/dialog/tree.h"
#include "client/dialog/widgets.h"
#include "client/ui/style.h"

namespace varnok::client::dialog {

namespace {

constexpr wui::Rgba kSlotFill{52, 52, 52, 255};
constexpr wui::Rgba kSlotBorder{80, 80, 80, 255};

// Null means there is no name table or no entry for the material. The pointer leads into the table
// itself and is good only while that entry stays.
const std::string* name_of(const SlotIcons& icons, MaterialId material) {
  if (!icons.names) return nullptr;
  auto it = icons.names->find(material);
  return it == icons.names->end() ? nullptr : &it->second;
}

}  // namespace

// Quantities are written the one way the HUD and the mod guide write them: whole blocks, and
// what is under a block as units out of the 27 a block holds ("18/27").
std::string stack_count_label(const wire::WireStack& stack) {
  // Each set bit of the shape costs one unit, so 27 units of a 9-cell shape are 3 pieces. Testing
  // for 0 first also keeps the divisor from being zero.
  if (stack.shape != 0) return std::to_string(stack.units / static_cast<uint32_t>(std::popcount(stack.shape)));
  const uint32_t blocks = stack.units / kCellsPerBlock, units = stack.units % kCellsPerBlock;
  if (blocks == 0) return std::to_string(units) + "/" + std::to_string(kCellsPerBlock);
  // The rest is left out of the short label: 29 units read "1" here, while stack_amount gives "1
  // block and 2/27".
  return std::to_string(blocks);
}

std::string stack_amount(const wire::WireStack& stack) {
  if (stack.shape != 0) {
    const uint32_t pieces = stack.units / static_cast<uint32_t>(std::popcount(stack.shape));
    return std::to_string(pieces) + (pieces == 1 ? " piece" : " pieces");
  }
  const uint32_t blocks = stack.units / kCellsPerBlock, units = stack.units % kCellsPerBlock;
  const std::string part = std::to_string(units) + "/" + std::to_string(kCellsPerBlock);
  if (blocks == 0) return part + " of a block";
  std::string text = std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
  if (units != 0) text += " and " + part;
  return text;
}

std::optional<std::string> stack_tooltip(const wire::WireStack& stack, const SlotIcons& icons) {
  std::string text;
  // A full list of cells marks a block made of several materials, named one after another with " +
  // ". The size test also keeps the copy within the block.
  if (stack.cells.size() == kCellsPerBlock) {
    BlockCells cells;
    std::copy(stack.cells.begin(), stack.cells.end(), cells.cells.begin());
    bool first = true;
    for (const MaterialMask& m : cells.material_masks()) {
      const std::string* name = name_of(icons, m.material);
      // One material without a name drops the whole tooltip, so a mixed block is never shown with
      // part of its names.
      if (!name) return std::nullopt;
      if (!first) text += " + ";
      text += *name;
      first = false;
    }
  } else {
    const std::string* name = name_of(icons, stack.material);
    if (!name) return std::nullopt;
    text = *name;
  }
  text += '\n';
  text += stack_amount(stack);
  if (icons.hover_lines) {
    auto line = icons.hover_lines->find(stack.material);
    if (line != icons.hover_lines->end()) text += "\n" + line->second;
  }
  return text;
}

bool item_slot_ui(DialogFrame& frame, ImVec2 min, ImVec2 max, const std::string& view, uint16_t index,
                  const SlotStyle& style) {
  const ImVec2 inner_min(min.x + 2.0f, min.y + 2.0f), inner_max(max.x - 2.0f, max.y - 2.0f);
  // ImGui hashes "slot" together with the ids pushed before it, so the caller must push a
  // different id for each slot or they would share one.
  Interaction in = sense(ImGui::GetID("slot"), inner_min, inner_max);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.AddRectFilled(inner_min, inner_max, node_colour(style.background.value_or(kSlotFill)), 2.0f);
  list.AddRect(ImVec2(inner_min.x + 0.5f, inner_min.y + 0.5f), ImVec2(inner_max.x - 0.5f, inner_max.y - 0.5f),
               node_colour(style.border.value_or(kSlotBorder)), 2.0f, 0, 1.0f);

  const wire::WireStack* stack = nullptr;
  if (frame.views.slots) {
    auto found = frame.views.slots->find(view);
    // An unknown view, an index past its end and an empty slot all leave the stack null. The box
    // is still drawn and still takes clicks.
    if (found != frame.views.slots->end() && index < found->second.size() && found->second[index]) {
      stack = &*found->second[index];
    }
  }
  bool shown = false;
  if (stack) {
    if (frame.icons.paint) {
      frame.icons.paint(list, ImVec2(inner_min.x + 6.0f, inner_min.y + 6.0f),
                        ImVec2(inner_max.x - 6.0f, inner_max.y - 6.0f), stack->material, stack->shape, stack->cells);
    }
    const float inner_width = inner_max.x - inner_min.x;
    // A 36-point slot is 32 wide inside, and 0.3 of that is 9.6, so the floor of 11 applies.
    TextLook look{frame.ui.font_for(cui::kProportionalFamily), std::max(0.3f * inner_width, 11.0f),
                  style.text_colour};
    const std::string label = stack_count_label(*stack);
    // A count such as "18/27" is narrowed to stay inside its own slot, off the next one.
    if (look.font != nullptr) {
      const float wide = look.font->CalcTextSizeA(look.size, FLT_MAX, 0.0f, label.c_str()).x;
      const float room = std::max(inner_width - 4.0f, 1.0f);
      // With 28 points of room, a label 35 wide is scaled by 0.8, from size 11 to 8.8.
      if (wide > room) look.size *= room / wide;
    }
    paint_text(list, look, ImVec2(inner_max.x - 2.0f, inner_max.y - 2.0f), ImVec2(1.0f, 1.0f), label);
    if (in.hovered) {
      if (std::optional<std::string> tip = stack_tooltip(*stack, frame.icons)) {
        // Above the slot rather than under the pointer, where it would cover the lines below
        // the grid (below it only near the top of the screen), and framed, so that it reads as
        // a box of its own over the dialog's fill of the same colour.
        const bool below = min.y < 0.25f * ImGui::GetMainViewport()->Size.y;
        ImGui::SetNextWindowPos(below ? ImVec2(min.x, max.y + 4.0f) : ImVec2(min.x, min.y - 4.0f), ImGuiCond_Always,
                                below ? ImVec2(0.0f, 0.0f) : ImVec2(0.0f, 1.0f));
        ImVec4 edge = ImGui::GetStyleColorVec4(ImGuiCol_Text);
        edge.w *= 0.6f;
        ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
        ImGui::PushStyleColor(ImGuiCol_Border, edge);
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(tip->data(), tip->data() + tip->size());
        ImGui::EndTooltip();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        if (DrawProbe* probe = draw_probe()) probe->tooltips.push_back(*tip);
        shown = true;
      }
    }
  }
  const bool shift = ImGui::GetIO().KeyShift;
  std::optional<uint8_t> code;
  // The primary button wins if both were clicked in one frame.
  if (in.clicked) {
    code = shift ? kClickShiftLeft : kClickLeft;
  } else if (in.secondary_clicked) {
    code = shift ? kClickShiftRight : kClickRight;
  }
  if (code) push_widget_event(frame.form, frame.events, WidgetEvent{WidgetEvent::Clicked{view, index, *code}});
  // Tells whether a tooltip was shown, not whether the slot was clicked.
  return shown;
}

}  // namespace varnok::client::dialog
