// Laying out a dialog's widget tree and drawing it node by node: each node's nine-slice frame,
// background and border, the widget itself, scrolling with clipping for scroll nodes, and
// tooltips, the innermost of which wins.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "client/dialog/state.h"
#include "core/ui/layout.h"

namespace varnok::client::dialog {

// Intrinsic sizes of leaf widgets in layout units (points): texts in the node's font and size.
class DialogMeasurer : public wui::LeafMeasurer {
 public:
  DialogMeasurer(const cui::UiContext& ui, const cui::ModFonts& fonts)
      : ui_(ui), fonts_(fonts) {}
  wui::UiSize measure_leaf(const wui::WidgetKind& kind, const wui::WidgetStyle& style) const override;

 private:
  // The texts measured with this measurer, by where they are held: a measurer lives for one
  // frame, over trees that do not change meanwhile, and layout asks for a leaf more than once.
  struct TextKey {
    const char* text;
    size_t length;
    const std::string* font;
    uint32_t size;
    friend bool operator==(const TextKey&, const TextKey&) = default;
  };
  struct TextKeyHash {
    size_t operator()(const TextKey& k) const {
      size_t h = std::hash<const void*>()(k.text);
      h = h * 31 + k.length;
      h = h * 31 + std::hash<const void*>()(k.font);
      return h * 31 + k.size;
    }
  };
  cui::TextSize text(std::string_view t, const wui::WidgetStyle& style) const;

  const cui::UiContext& ui_;
  const cui::ModFonts& fonts_;
  mutable std::unordered_map<TextKey, cui::TextSize, TextKeyHash> measured_;
};

// Lays the tree out in a width x height region at the current cursor, draws it and takes the
// region from the window. An empty tree takes the region and draws nothing.
void tree_ui(DialogFrame& frame, int32_t width, int32_t height, std::span<const wui::UiNode> tree,
             const DialogMeasurer& measurer);

// Draws node `index`, placed at `placed` relative to `origin`, and its subtree; answers whether
// a tooltip was shown for it or anything inside it.
bool list_ui(DialogFrame& frame, ImVec2 origin, std::span<const wui::UiNode> tree, uint64_t index,
             const wui::LayoutBox& placed);

// Straight-alpha bytes as the interface's premultiplied colour.
uint32_t node_colour(const wui::Rgba& rgba);

// What tests read back from the drawing: the screen rectangle of every node drawn with the clip
// rectangle it was drawn in, every tooltip text shown, and the region each tree took, in order.
// Off unless a test installs one.
struct DrawProbe {
  struct Rect {
    ImVec2 min, max;
    ImVec2 clip_min, clip_max;
  };
  std::map<uint64_t, Rect> nodes;
  std::vector<std::string> tooltips;
  std::vector<ImVec2> regions;
};
void set_draw_probe(DrawProbe* probe);
DrawProbe* draw_probe();

}  // namespace varnok::client::dialog
