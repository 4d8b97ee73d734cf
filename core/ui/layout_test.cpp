/*
 * Checks measuring and layout against boxes worked out by hand. Small widget trees are put
 * together with `leaf`, `box`, `row` and `column`, flattened by `tree::build`, and measured or
 * laid out from node 0. Leaf sizes travel inside the label text, which TextSizes turns back into
 * numbers, so no font is involved. Two tests step outside ordinary trees: one damages the child
 * range of a built tree, and one counts how often the measurer is asked.
 */
#include "core/ui/layout.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ui/tree.h"

namespace varnok::ui {
namespace {

// Labels measure as their text says ("10,5"); other leaves as (0, 0). Counts
// how often it is asked.
class TextSizes : public LeafMeasurer {
 public:
  // The text must hold two numbers, since std::stoi throws on anything else; `leaf` writes it in
  // that form.
  UiSize measure_leaf(const WidgetKind& kind, const WidgetStyle&) const override {
    ++calls;
    const auto* label = std::get_if<Label>(&kind);
    if (label == nullptr) return {};
    size_t comma = label->text.find(',');
    return {std::stoi(label->text.substr(0, comma)), std::stoi(label->text.substr(comma + 1))};
  }
  // Mutable because `measure_leaf` is const in the interface.
  mutable int calls = 0;
};

// Filled by position in the tests: {0, 30, 9} is no grow, size 30 and cross size 9.
struct Fixed {
  uint16_t grow = 0;
  std::optional<uint16_t> size;
  std::optional<uint16_t> cross_size;
};

Widget leaf(int32_t w, int32_t h, Fixed f = {}) {
  return Widget{Label{std::to_string(w) + "," + std::to_string(h)}, {}, {}, {}, f.grow, f.size, f.cross_size, {}};
}

Widget box(Container c, std::vector<Widget> children, Fixed f = {}) {
  return Widget{c, {}, {}, {}, f.grow, f.size, f.cross_size, std::move(children)};
}

Container row(uint16_t gap = 0, uint16_t padding = 0, Align align = Align::Start) {
  return Container{Direction::Row, gap, padding, align};
}
Container column(uint16_t gap = 0, uint16_t padding = 0, Align align = Align::Start) {
  return Container{Direction::Column, gap, padding, align};
}

std::vector<UiRect> child_rects(const LayoutBox& b) {
  std::vector<UiRect> out;
  for (const LayoutBox& c : b.children) out.push_back(c.rect);
  return out;
}

// The tree and measurer are gone on return, which is fine because a LayoutBox owns its rects and
// children.
LayoutBox lay_out(const Widget& root, UiRect rect) {
  TextSizes sizes;
  return tree::build(root).layout(0, rect, sizes);
}

TEST(Measure, AddsChildrenGapsAndPadding) {
  TextSizes sizes;
  UiTree col = tree::build(box(column(2, 4), {leaf(10, 5), leaf(20, 7)}));
  EXPECT_EQ(col.measure(0, sizes), (UiSize{28, 22}));
  // The second child's fixed sizes replace its label's 20x7: 10 + 30 + 2 + 8 = 50 wide and max(5,
  // 9) + 8 = 17 high.
  UiTree r = tree::build(box(row(2, 4), {leaf(10, 5), leaf(20, 7, {0, 30, 9})}));
  EXPECT_EQ(r.measure(0, sizes), (UiSize{50, 17}));

  // Empty containers are their padding; scrolls stack their children.
  EXPECT_EQ(tree::build(box(column(3, 6), {})).measure(0, sizes), (UiSize{12, 12}));
  // The third child is fixed at 1 high and 2 wide, so the height is 5 + 7 + 1 = 13 and the width
  // stays 30.
  Widget scroll{Scroll{}, {}, {}, {}, 0, {}, {}, {leaf(10, 5), leaf(30, 7), leaf(4, 4, {0, 1, 2})}};
  EXPECT_EQ(tree::build(scroll).measure(0, sizes), (UiSize{30, 13}));

  // Fixed size and cross size stand whatever the kind; depth 32 is nothing.
  EXPECT_EQ(tree::build(box(row(), {leaf(10, 5)}, {0, 40, 3})).measure(0, sizes), (UiSize{40, 3}));
  EXPECT_EQ(tree::build(leaf(10, 5)).measure(0, sizes, 32), (UiSize{}));
  // Index 7 lies past a list of one node.
  EXPECT_EQ(tree::build(leaf(10, 5)).measure(7, sizes), (UiSize{}));
}

TEST(Layout, SharesLeftoverSpaceByGrow) {
  struct Case {
    int32_t width;
    uint16_t gap;
    std::vector<std::pair<int32_t, uint16_t>> children;  // base width, grow
    std::vector<int32_t> widths;
  };
  // In the second case each child's share of 10 / 3 is 3 and the spare pixel goes to the first. In
  // the third, 40 and 60 are scaled by 50 / 100.
  const Case cases[] = {
      {100, 0, {{10, 1}, {20, 2}}, {34, 66}},
      {10, 0, {{0, 1}, {0, 1}, {0, 1}}, {4, 3, 3}},
      {50, 0, {{40, 0}, {60, 0}}, {20, 30}},     // too wide: shrinks
      {50, 10, {{40, 0}, {60, 0}}, {18, 27}},    // the gap is not shrunk
      {100, 0, {{10, 0}, {20, 0}}, {10, 20}},    // nobody grows
  };
  for (const Case& c : cases) {
    std::vector<Widget> children;
    for (auto [base, grow] : c.children) children.push_back(leaf(base, 5, {grow, {}, {}}));
    LayoutBox b = lay_out(box(row(c.gap), children), {0, 0, c.width, 20});
    std::vector<int32_t> widths;
    for (const UiRect& r : child_rects(b)) widths.push_back(r.width);
    EXPECT_EQ(widths, c.widths) << c.width << " gap " << c.gap;
  }
  // The second child starts after the shrunk first one and the whole gap: 18 + 10 = 28.
  LayoutBox b = lay_out(box(row(10), {leaf(40, 5), leaf(60, 5)}), {0, 0, 50, 20});
  EXPECT_EQ(child_rects(b), (std::vector<UiRect>{{0, 0, 18, 5}, {28, 0, 27, 5}}));
}

TEST(Layout, PlacesChildrenAcrossByAlign) {
  // Column of inner width 40 at (5, 5) inside padding 5.
  auto place = [](Align align, Widget child) {
    return child_rects(lay_out(box(column(0, 5, align), {std::move(child)}), {0, 0, 50, 100}))[0];
  };
  EXPECT_EQ(place(Align::Start, leaf(10, 4)), (UiRect{5, 5, 10, 4}));
  // A natural width of 70 is cut to the inner 40, unlike the fixed 60 further down.
  EXPECT_EQ(place(Align::Start, leaf(70, 4)), (UiRect{5, 5, 40, 4}));
  EXPECT_EQ(place(Align::Stretch, leaf(10, 4)), (UiRect{5, 5, 40, 4}));
  // (40 - 11) / 2 truncates to 14, and the padding of 5 makes x 19.
  EXPECT_EQ(place(Align::Center, leaf(11, 4)), (UiRect{19, 5, 11, 4}));
  EXPECT_EQ(place(Align::End, leaf(10, 4)), (UiRect{35, 5, 10, 4}));
  // A cross size beyond the room stands, centred with a negative offset.
  EXPECT_EQ(place(Align::Center, leaf(10, 4, {0, {}, 60})), (UiRect{-5, 5, 60, 4}));

  // Padding beyond half the width leaves no inner width.
  LayoutBox tight = lay_out(box(row(0, 30), {leaf(10, 5)}), {0, 0, 50, 100});
  // The inner width is 0, so the child shrinks to 10 * 0 / 10 = 0 but keeps its natural height of
  // 5.
  EXPECT_EQ(child_rects(tight), (std::vector<UiRect>{{30, 30, 0, 5}}));
}

TEST(Layout, ScrollsLabelsAndTheDepthCap) {
  Widget scroll{Scroll{}, {}, {}, {}, 0, {}, {}, {leaf(10, 500), leaf(10, 5)}};
  // Both children share the scroll's origin; only the one shorter than the viewport is raised to
  // 50.
  EXPECT_EQ(child_rects(lay_out(scroll, {3, 4, 100, 50})),
            (std::vector<UiRect>{{3, 4, 100, 500}, {3, 4, 100, 50}}));

  // `layout` places no children for a label, even when the tree gives it one.
  Widget label = leaf(10, 5);
  label.children.push_back(leaf(1, 1));
  EXPECT_TRUE(lay_out(label, {0, 0, 10, 10}).children.empty());

  // 33 nested containers around a leaf: the one at depth 32 places nothing.
  Widget deep = leaf(1, 1);
  // The containers sit at depths 0 to 32 and the leaf at 33. The last container gets a box but
  // places nothing, so the chain is 33 boxes long.
  for (int i = 0; i < 33; ++i) deep = box(column(), {std::move(deep)});
  LayoutBox b = lay_out(deep, {0, 0, 10, 10});
  int levels = 1;
  for (const LayoutBox* at = &b; !at->children.empty(); at = &at->children[0]) ++levels;
  EXPECT_EQ(levels, 33);
}

TEST(Layout, StaysInsideAHostileTree) {
  TextSizes sizes;
  UiTree tree = tree::build(box(row(), {leaf(10, 5), leaf(10, 5)}));
  tree.nodes[0].first_child = 0xFFFFFFFF;  // wraps to 1 in 32 bits
  tree.nodes[0].child_count = 2;
  EXPECT_TRUE(tree.layout(0, {0, 0, 100, 100}, sizes).children.empty());
  // An invalid range counts as no children, which leaves just the padding, here 0.
  EXPECT_EQ(tree.measure(0, sizes), (UiSize{0, 0}));
  // A node that claims itself stops at the depth cap.
  tree.nodes[0].first_child = 0;
  tree.nodes[0].child_count = 1;
  // Only the root's rect is checked; the point is that the call returns at all.
  EXPECT_EQ(tree.layout(0, {0, 0, 100, 100}, sizes).rect, (UiRect{0, 0, 100, 100}));
}

// The two inner labels plus one per wrapping column make 22 leaves. Layout asks for sizes again at
// each of the 21 container levels, so a higher count would mean the leaf cache is not working.
TEST(Layout, AsksTheMeasurerOncePerLeaf) {
  Widget deep = box(row(), {leaf(10, 5), leaf(20, 5)});
  for (int i = 0; i < 20; ++i) deep = box(column(), {std::move(deep), leaf(3, 3)});
  TextSizes sizes;
  tree::build(deep).layout(0, {0, 0, 500, 500}, sizes);
  EXPECT_EQ(sizes.calls, 22);
}

}  // namespace
}  // namespace varnok::ui
