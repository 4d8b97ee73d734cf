/*
 * Measures, lays out and draws a dialog's widget tree. tree_ui has the layout compute a box for
 * the nodes, with DialogMeasurer supplying the sizes of leaves, and then hands the root to
 * list_ui, which draws a node and recurses into its children. Nodes refer to their children by
 * index range in one flat span, and the boxes nest in parallel to them. The result of list_ui
 * travels upwards and says whether a tooltip was shown, so that the innermost one wins. Scroll
 * offsets persist in DialogState between frames.
 */
#include "client/dialog/tree.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/dialog/widgets.h"
#include "client/ui/style.h"
#include "client/ui/widgets.h"
#include "core/numeric.h"

namespace varnok::client::dialog {

namespace {

// Receives the rectangles, region sizes and tooltips of what is drawn; null turns recording off.
// The caller keeps ownership and must clear it before the probe goes away.
DrawProbe* g_probe = nullptr;

// Points the wheel scrolls a scroll node per notch.
constexpr float kWheelPoints = 40.0f;
// How far past its box a node may still reach on screen (a label wider than its box, a border).
constexpr float kCullMargin = 64.0f;

// Rounded to the nearest 1/32 point, halves away from zero.
float to_32nds(float v) { return std::round(v * 32.0f) / 32.0f; }

}  // namespace

uint32_t node_colour(const wui::Rgba& rgba) { return cui::premultiply(rgba[0], rgba[1], rgba[2], rgba[3]); }

void set_draw_probe(DrawProbe* probe) { g_probe = probe; }
DrawProbe* draw_probe() { return g_probe; }

// Measures a text once and then answers from the cache. The key is built from the addresses of the
// text and font name, not from copies, so the tree's strings must stay alive and unchanged while
// the measurer is in use. The size is stored plus 1, which keeps an absent size (0) apart from a
// size of 0.
cui::TextSize DialogMeasurer::text(std::string_view t, const wui::WidgetStyle& style) const {
  const TextKey key{t.data(), t.size(), style.font ? &*style.font : nullptr,
                    style.text_size ? uint32_t{*style.text_size} + 1 : 0};
  auto [at, fresh] = measured_.try_emplace(key);
  if (fresh) at->second = cui::measure_text(ui_, fonts_, t, style.font, style.text_size);
  return at->second;
}

// The natural size of a widget without children, as text size plus fixed room for its decoration.
// The additions wrap, so an extreme text size cannot cause signed overflow.
wui::UiSize DialogMeasurer::measure_leaf(const wui::WidgetKind& kind, const wui::WidgetStyle& style) const {
  auto text = [&](std::string_view t) { return this->text(t, style); };
  return std::visit(
      [&](const auto& k) -> wui::UiSize {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, wui::Label>) {
          cui::TextSize t = text(k.text);
          return {t.width, t.height};
        } else if constexpr (std::is_same_v<K, wui::Button>) {
          cui::TextSize t = text(k.text);
          return {wrapping_add(t.width, 16), wrapping_add(t.height, 8)};
        } else if constexpr (std::is_same_v<K, wui::Image>) {
          return {64, 64};
        } else if constexpr (std::is_same_v<K, wui::TextInput>) {
          return {160, wrapping_add(text(k.placeholder).height, 8)};
        } else if constexpr (std::is_same_v<K, wui::Checkbox>) {
          cui::TextSize t = text(k.text);
          return {wrapping_add(t.width, 24), std::max(t.height, 16)};
        } else if constexpr (std::is_same_v<K, wui::Slider>) {
          return {160, 20};
        } else if constexpr (std::is_same_v<K, wui::Dropdown>) {
          // A selection beyond the options is measured as empty text and does not index out of
          // range.
          std::string_view chosen = k.selected < k.options.size() ? std::string_view(k.options[k.selected]) : "";
          cui::TextSize t = text(chosen);
          return {wrapping_add(t.width, 32), wrapping_add(t.height, 8)};
        } else if constexpr (std::is_same_v<K, wui::ItemSlot>) {
          return {36, 36};
        } else if constexpr (std::is_same_v<K, wui::ItemGrid>) {
          // Zero columns count as one, which avoids a division by zero. Rows are rounded up: 10
          // slots in 9 columns make 2 rows, so 324 by 72. An empty grid still takes the height of
          // one row.
          const uint16_t columns = k.columns == 0 ? 1 : k.columns;
          const uint16_t rows = static_cast<uint16_t>(k.count / columns + (k.count % columns != 0 ? 1 : 0));
          return {36 * int32_t{columns}, 36 * std::max(int32_t{rows}, 1)};
        } else if constexpr (std::is_same_v<K, wui::Progress>) {
          return {120, 12};
        } else if constexpr (std::is_same_v<K, wui::ShapeEditor>) {
          return {192, 192};
        } else {
          // Containers, scrolls and spacers have no size of their own.
          return {0, 0};
        }
      },
      kind);
}

void tree_ui(DialogFrame& frame, int32_t width, int32_t height, std::span<const wui::UiNode> tree,
             const DialogMeasurer& measurer) {
  // An empty tree still reserves the full width and height below, though nothing is drawn.
  wui::LayoutBox root = tree.empty() ? wui::LayoutBox{wui::UiRect{0, 0, width, height}, {}}
                                    : wui::layout_nodes(tree, 0, wui::UiRect{0, 0, width, height}, measurer);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  if (!tree.empty()) list_ui(frame, origin, tree, 0, root);
  // The cursor may have moved while widgets were placed; the region is taken from the origin.
  ImGui::SetCursorScreenPos(origin);
  const ImVec2 end(to_32nds(origin.x + static_cast<float>(root.rect.width)),
                   to_32nds(origin.y + static_cast<float>(root.rect.height)));
  const ImRect region(ImVec2(to_32nds(origin.x), to_32nds(origin.y)), end);
  if (g_probe) g_probe->regions.push_back(region.GetSize());
  // Reports the region to ImGui as one item, so the window's content size covers the tree. Id 0
  // makes it an item without interaction of its own.
  ImGui::ItemSize(region);
  ImGui::ItemAdd(region, 0);
}

// Box coordinates are relative to origin, which scroll nodes shift for their children. An index
// outside the tree draws nothing.
bool list_ui(DialogFrame& frame, ImVec2 origin, std::span<const wui::UiNode> tree, uint64_t index,
             const wui::LayoutBox& placed) {
  if (index >= tree.size()) return false;
  const wui::UiNode& node = tree[index];
  const ImVec2 min(origin.x + static_cast<float>(placed.rect.x), origin.y + static_cast<float>(placed.rect.y));
  const ImVec2 max(min.x + static_cast<float>(placed.rect.width), min.y + static_cast<float>(placed.rect.height));
  ImDrawList& list = *ImGui::GetWindowDrawList();
  if (g_probe) g_probe->nodes[index] = {min, max, list.GetClipRectMin(), list.GetClipRectMax()};

  // A node wholly outside the clip (with a margin for text that reaches past its box) draws
  // nothing of its own: a tree may hold thousands of widgets, and only those in view are worth
  // their vertices. Its children are still visited, since they need not lie inside it.
  const ImVec2 clip_min = list.GetClipRectMin(), clip_max = list.GetClipRectMax();
  // With a clip reaching down to y = 400, a node starting at 450 still draws (386 < 400), but one
  // starting at 470 does not.
  const bool seen = min.x - kCullMargin < clip_max.x && max.x + kCullMargin > clip_min.x &&
                    min.y - kCullMargin < clip_max.y && max.y + kCullMargin > clip_min.y;

  if (seen && node.style.nine_slice) {
    auto picture = frame.pictures.find(*node.style.nine_slice);
    // A picture that has not arrived is skipped; background, border and content are drawn
    // regardless.
    if (picture != frame.pictures.end() && picture->second.texture != 0) {
      cui::paint_nine_slice(cui::Painter{&list, list.GetClipRectMin(), list.GetClipRectMax()},
                            picture->second.texture, min, max, 1.0f, picture->second.width, picture->second.height);
    }
  }
  if (seen && node.style.background) list.AddRectFilled(min, max, node_colour(*node.style.background), 2.0f);
  if (seen && node.style.border) {
    list.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                 node_colour(*node.style.border), 2.0f, 0, 1.0f);
  }

  // The index separates the ImGui ids of widgets that would otherwise share one. It has to be
  // popped before any return below.
  ImGui::PushID(static_cast<int>(index));
  bool shown = seen && widget_ui(frame, min, max, node);

  ImVec2 child_origin = origin;
  bool clipped = false;
  if (std::holds_alternative<wui::Scroll>(node.kind)) {
    // Summed in 64 bits so that large coordinates cannot overflow. A scroll at y = 20 with height
    // 100 and a lowest child edge at 320 can move by 320 - 20 - 100 = 200 points.
    int64_t bottom = 0;
    for (const wui::LayoutBox& child : placed.children) {
      bottom = std::max(bottom, int64_t{child.rect.y} + child.rect.height);
    }
    const float max_offset = static_cast<float>(
        std::max<int64_t>(bottom - int64_t{placed.rect.y} - placed.rect.height, 0));
    float& offset = frame.state.scroll_offsets[index];
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsMousePosValid() && max_offset > 0 && io.MousePos.x >= min.x && io.MousePos.x <= max.x &&
        io.MousePos.y >= min.y && io.MousePos.y <= max.y) {
      offset -= io.MouseWheel * kWheelPoints;
    }
    // Clamped in each frame, even without wheel input, so content that became shorter pulls the
    // offset back. A NaN passes through std::clamp, hence the separate check.
    offset = std::clamp(offset, 0.0f, max_offset);
    if (std::isnan(offset)) offset = 0;
    child_origin.y -= offset;
    // Intersects with the clip already in force, so nested scrolls stay inside their parents.
    // Children test their visibility against this rectangle and skip their own drawing once
    // scrolled out.
    ImGui::PushClipRect(min, max, true);
    clipped = true;
  }

  const uint64_t first = node.first_child;
  const uint64_t count = node.child_count;
  // A child range that runs past the tree is ignored as a whole, and children without a layout box
  // are left out.
  if (count != 0 && first < tree.size() && first + count <= tree.size()) {
    const uint64_t drawn = std::min<uint64_t>(count, placed.children.size());
    for (uint64_t i = 0; i < drawn; ++i) {
      // The call stands before the || so that the remaining children are still drawn after one has
      // shown a tooltip.
      shown = list_ui(frame, child_origin, tree, first + i, placed.children[i]) || shown;
    }
  }
  if (clipped) ImGui::PopClipRect();
  ImGui::PopID();
  if (shown) return true;

  // Reached only if neither the widget nor a descendant showed a tooltip. The hit test respects
  // the clip outside this node, so a part scrolled out of view does not react.
  if (node.tooltip && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max, true)) {
    ImGui::BeginTooltip();
    // Passed as a range without formatting, so percent signs in the server's text appear as they
    // are.
    ImGui::TextUnformatted(node.tooltip->data(), node.tooltip->data() + node.tooltip->size());
    ImGui::EndTooltip();
    if (g_probe) g_probe->tooltips.push_back(*node.tooltip);
    return true;
  }
  return false;
}

}  // namespace varnok::client::dialog
