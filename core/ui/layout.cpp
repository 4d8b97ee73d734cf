/*
 * Measures and places a flat list of nodes in which a parent names its children by an index range.
 * Each public call builds a short-lived Pass holding the caches for that call alone. Measuring
 * recurses from `measure` into `measure_node` and back for the children. Layout recurses from
 * `layout` into `lay_out_container`, which asks `measure` for natural sizes, settles the extents
 * and then calls `layout` for each child's box. Index and depth are tested on entry to both
 * recursions, so bad child ranges and cycles end there.
 */
#include "core/ui/layout.h"
#include "core/numeric.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace varnok::ui {

namespace {

// Signed 32-bit arithmetic that wraps, done in unsigned and converted back
// (well defined since C++20).
int32_t wrap_sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t wrap_mul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// Division truncating toward zero by a positive divisor, which cannot overflow.
int32_t divide(int32_t a, int32_t positive) { return a / positive; }

// Layout asks for the size of every child at depth 0 at every level, so one
// call would measure a deep subtree once per level above it. Sizes are kept
// per (node, depth) for the length of one call, and leaf sizes per node.
class Pass {
 public:
  // The (node, depth) table is made only for lists up to kMemoNodes, where it has at most 65536 *
  // 32 = 2097152 slots. Above that `known_` stays empty, which `measure` reads as "no table", and
  // container sizes are worked out afresh each time. `leaves_` is sized in either case, so the
  // measurer is still asked at most once per leaf.
  Pass(std::span<const UiNode> nodes, const LeafMeasurer& measurer) : nodes_(nodes), measurer_(measurer) {
    if (nodes_.size() <= kMemoNodes) {
      sizes_.resize(nodes_.size() * kLayoutDepthCap);
      known_.resize(nodes_.size() * kLayoutDepthCap, false);
    }
    leaves_.resize(nodes_.size());
  }

  // Depth is part of the key because the cap cuts a subtree at a different place for each starting
  // depth, so one node can have several sizes. Node 3 at depth 2 uses slot 3 * 32 + 2 = 98. The
  // range test must come first: it keeps the slot inside the table.
  UiSize measure(uint64_t index, uint32_t depth) {
    if (depth >= kLayoutDepthCap || index >= nodes_.size()) return {};
    size_t slot = index * kLayoutDepthCap + depth;
    bool memo = !known_.empty();
    if (memo && known_[slot]) return sizes_[slot];
    UiSize size = measure_node(index, depth);
    if (memo) {
      sizes_[slot] = size;
      known_[slot] = true;
    }
    return size;
  }

  // A node past the list or the depth cap still yields a box with the given rect, just without
  // children. The same goes for leaf widgets, even when they claim children.
  LayoutBox layout(uint64_t index, UiRect rect, uint32_t depth) {
    LayoutBox box{rect, {}};
    if (depth >= kLayoutDepthCap || index >= nodes_.size()) return box;
    const UiNode& node = nodes_[index];
    if (const auto* container = std::get_if<Container>(&node.kind)) {
      lay_out_container(node, *container, box, depth);
    } else if (std::holds_alternative<Scroll>(node.kind)) {
      if (!has_children(node)) return box;
      box.children.reserve(node.child_count);
      for (uint64_t child = node.first_child; child < end_of(node); ++child) {
        UiSize natural = measure(child, 0);
        // Children of a scroll are not stacked here: each gets the scroll's own origin and width,
        // and at least its height. In a viewport 50 high, a child of natural height 500 keeps 500
        // and one of height 5 gets 50.
        UiRect child_rect{rect.x, rect.y, rect.width, std::max(natural.height, rect.height)};
        box.children.push_back(layout(child, child_rect, depth + 1));
      }
    }
    return box;
  }

 private:
  static constexpr size_t kMemoNodes = 65536;

  // Whether the node has children that all lie inside the list.
  bool has_children(const UiNode& node) const {
    // The sum is done in 64 bits: first_child 0xFFFFFFFF with 2 children would wrap to 1 in 32
    // bits and pass. The loops over `end_of` rely on this test having passed.
    return node.child_count != 0 && uint64_t{node.first_child} + node.child_count <= nodes_.size();
  }
  static uint64_t end_of(const UiNode& node) { return uint64_t{node.first_child} + node.child_count; }

  UiSize measure_node(uint64_t index, uint32_t depth) {
    const UiNode& node = nodes_[index];
    // Only a node with both sizes fixed skips its content. With one fixed, the natural size is
    // returned unchanged and a container parent puts the fixed value in along its own axis.
    if (node.size && node.cross_size) return {*node.size, *node.cross_size};
    if (const auto* container = std::get_if<Container>(&node.kind)) {
      int32_t pad2 = 2 * int32_t{container->padding};
      if (!has_children(node)) return {pad2, pad2};
      bool row = container->direction == Direction::Row;
      int32_t main = 0;
      int32_t cross = 0;
      // Children are measured one level deeper, so those at the cap come back as zero; their fixed
      // sizes still count.
      for (uint64_t c = node.first_child; c < end_of(node); ++c) {
        const UiNode& child = nodes_[c];
        UiSize m = measure(c, depth + 1);
        int32_t child_main = child.size ? int32_t{*child.size} : (row ? m.width : m.height);
        int32_t child_cross = child.cross_size ? int32_t{*child.cross_size} : (row ? m.height : m.width);
        main = wrapping_add(main, child_main);
        cross = std::max(cross, child_cross);
      }
      // `has_children` has ruled out a count of 0, so the subtraction cannot wrap. A column with
      // gap 2, padding 4 and children 10x5 and 20x7 is 5 + 7 + 2 + 8 = 22 high and 20 + 8 = 28
      // wide.
      main = wrapping_add(main, wrap_mul(container->gap, static_cast<int32_t>(node.child_count - 1)));
      main = wrapping_add(main, pad2);
      cross = wrapping_add(cross, pad2);
      return row ? UiSize{main, cross} : UiSize{cross, main};
    }
    if (std::holds_alternative<Scroll>(node.kind)) {
      if (!has_children(node)) return {};
      // A scroll measures as a column without gap or padding: widest child by summed heights. A
      // child's `size` therefore stands for height and its `cross_size` for width.
      UiSize total;
      for (uint64_t c = node.first_child; c < end_of(node); ++c) {
        const UiNode& child = nodes_[c];
        UiSize m = measure(c, depth + 1);
        total.width = std::max(total.width, child.cross_size ? int32_t{*child.cross_size} : m.width);
        total.height = wrapping_add(total.height, child.size ? int32_t{*child.size} : m.height);
      }
      return total;
    }
    // Leaf sizes do not depend on depth, so one entry per node is enough.
    std::optional<UiSize>& leaf = leaves_[index];
    if (!leaf) leaf = measurer_.measure_leaf(node.kind, node.style);
    return *leaf;
  }

  void lay_out_container(const UiNode& node, const Container& container, LayoutBox& box, uint32_t depth) {
    const UiRect& rect = box.rect;
    int32_t padding = container.padding;
    // Padding wider than the rect gives 0, not a negative size: width 50 with padding 30 is -10,
    // held at 0. The inner origin still moves by the full padding.
    int32_t inner_width = std::max(wrap_sub(rect.width, 2 * padding), 0);
    int32_t inner_height = std::max(wrap_sub(rect.height, 2 * padding), 0);
    int32_t inner_x = wrapping_add(rect.x, padding);
    int32_t inner_y = wrapping_add(rect.y, padding);
    if (!has_children(node)) return;

    bool row = container.direction == Direction::Row;
    int32_t available_main = row ? inner_width : inner_height;
    int32_t available_cross = row ? inner_height : inner_width;
    uint64_t count = node.child_count;

    std::vector<int32_t> extents;
    extents.reserve(count);
    int32_t used = 0;
    uint64_t shares = 0;
    for (uint64_t c = node.first_child; c < end_of(node); ++c) {
      const UiNode& child = nodes_[c];
      // Measured from depth 0, so the child's natural size does not shrink because it sits deep in
      // the dialog. A fixed main size makes the measuring unnecessary here.
      UiSize m = child.size ? UiSize{} : measure(c, 0);
      int32_t base = child.size ? int32_t{*child.size} : (row ? m.width : m.height);
      extents.push_back(base);
      used = wrapping_add(used, base);
      shares += child.grow;
    }
    int32_t gaps = count - 1 > uint64_t{std::numeric_limits<int32_t>::max()}
                       ? 0
                       : wrap_mul(container.gap, static_cast<int32_t>(count - 1));
    used = wrapping_add(used, gaps);
    int32_t free = wrap_sub(available_main, used);

    if (free > 0 && shares > 0) {
      // The clamp keeps the divisor a positive int32, as `divide` requires.
      auto divisor = static_cast<int32_t>(std::min<uint64_t>(shares, std::numeric_limits<int32_t>::max()));
      int32_t added = 0;
      for (uint64_t k = 0; k < count; ++k) {
        int32_t grow = nodes_[node.first_child + k].grow;
        if (grow == 0) continue;
        // Truncation can leave pixels over. Bases 10 and 20 with grow 1 and 2 in a width of 100
        // leave 70 free: the shares are 70 / 3 = 23 and 140 / 3 = 46, and 1 pixel remains.
        int32_t share = divide(wrap_mul(free, grow), divisor);
        extents[k] = wrapping_add(extents[k], share);
        added = wrapping_add(added, share);
      }
      int32_t rest = wrap_sub(free, added);
      // The remainder goes out one pixel each, in child order, to growing children only. In the
      // example above the first child gets it, giving 34 and 66.
      for (uint64_t k = 0; k < count && rest > 0; ++k) {
        if (nodes_[node.first_child + k].grow == 0) continue;
        extents[k] = wrapping_add(extents[k], 1);
        rest -= 1;
      }
    } else if (used > 0 && free < 0) {
      // The children do not fit: each shrinks in proportion, the gaps do not.
      int32_t room = std::max(available_main, 0);
      // `used` includes the gaps and is above 0 here, so it can divide. Widths 40 and 60 with gap
      // 10 in a room of 50 become 2000 / 110 = 18 and 3000 / 110 = 27.
      for (int32_t& extent : extents) extent = std::max(divide(wrap_mul(extent, room), used), 0);
    }

    box.children.reserve(count);
    int32_t cursor = row ? inner_x : inner_y;
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t c = node.first_child + k;
      const UiNode& child = nodes_[c];
      int32_t main = extents[k];
      int32_t cross = 0;
      // A fixed cross size wins over Stretch and may exceed the room; only a natural size is cut
      // to it.
      if (child.cross_size) {
        cross = *child.cross_size;
      } else if (container.align == Align::Stretch) {
        cross = available_cross;
      } else {
        UiSize m = measure(c, 0);
        cross = std::min(available_cross, row ? m.height : m.width);
      }
      // Start and Stretch keep offset 0. Centring a fixed 60 in a room of 40 gives -20 / 2 = -10,
      // so the child sticks out evenly on both sides.
      int32_t offset = 0;
      if (container.align == Align::Center) offset = divide(wrap_sub(available_cross, cross), 2);
      if (container.align == Align::End) offset = wrap_sub(available_cross, cross);
      UiRect child_rect = row ? UiRect{cursor, wrapping_add(inner_y, offset), main, cross}
                              : UiRect{wrapping_add(inner_x, offset), cursor, cross, main};
      box.children.push_back(layout(c, child_rect, depth + 1));
      cursor = wrapping_add(cursor, wrapping_add(container.gap, main));
    }
  }

  std::span<const UiNode> nodes_;
  // Borrowed, like `nodes_`: the caller's measurer and node list must stay in place until the call
  // returns.
  const LeafMeasurer& measurer_;
  std::vector<UiSize> sizes_;
  std::vector<bool> known_;
  std::vector<std::optional<UiSize>> leaves_;
};

}  // namespace

// A new Pass per call means no size outlives it, so nodes may be edited between calls.
UiSize measure_nodes(std::span<const UiNode> nodes, uint32_t index, const LeafMeasurer& measurer, uint32_t depth) {
  return Pass(nodes, measurer).measure(index, depth);
}

LayoutBox layout_nodes(std::span<const UiNode> nodes, uint32_t index, UiRect rect, const LeafMeasurer& measurer,
                       uint32_t depth) {
  return Pass(nodes, measurer).layout(index, rect, depth);
}

UiSize UiTree::measure(uint32_t index, const LeafMeasurer& measurer, uint32_t depth) const {
  return measure_nodes(nodes, index, measurer, depth);
}

LayoutBox UiTree::layout(uint32_t index, UiRect rect, const LeafMeasurer& measurer, uint32_t depth) const {
  return layout_nodes(nodes, index, rect, measurer, depth);
}

}  // namespace varnok::ui
