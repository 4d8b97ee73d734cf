// Measuring and laying out a dialog tree in whole virtual pixels. Containers
// place their children in a row or a column with gap, padding, alignment,
// fixed sizes and shares of leftover space; scrolls stack theirs for measuring
// and give each the scroll's own viewport; every other widget is a leaf whose
// natural size the caller's measurer answers. Arithmetic is signed 32-bit with
// wrap-around, so a hostile tree gives odd boxes, never undefined behaviour.
//
// Lay out only trees that `limits::check_tree` accepted: on others the
// operations stay inside the node list and stop at depth 32, but a tree whose
// ranges overlap can still ask for an enormous number of boxes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/ui/widget.h"

namespace varnok::ui {

// x grows to the right, y downwards.
struct UiRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const UiRect&, const UiRect&) = default;
};

struct UiSize {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const UiSize&, const UiSize&) = default;
};

// One node placed: the rect it was given and the boxes of its placed children
// in child order (none for a leaf).
struct LayoutBox {
  UiRect rect;
  std::vector<LayoutBox> children;
  friend bool operator==(const LayoutBox&, const LayoutBox&) = default;
};

// The natural size of a leaf widget (text measuring and the like belong to the
// client). Asked at most once per node in one `measure` or `layout` call.
class LeafMeasurer {
 public:
  virtual ~LeafMeasurer() = default;
  virtual UiSize measure_leaf(const WidgetKind& kind, const WidgetStyle& style) const = 0;
};

// Nodes at this depth or deeper are neither measured nor laid out.
inline constexpr int32_t kLayoutDepthCap = 32;

// `UiTree::measure` and `UiTree::layout` over a node list held elsewhere (a
// dialog as the client keeps it), without copying it into a tree.
UiSize measure_nodes(std::span<const UiNode> nodes, uint32_t index, const LeafMeasurer& measurer, uint32_t depth = 0);
LayoutBox layout_nodes(std::span<const UiNode> nodes, uint32_t index, UiRect rect, const LeafMeasurer& measurer,
                       uint32_t depth = 0);

}  // namespace varnok::ui
