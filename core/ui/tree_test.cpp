/*
 * Checks how `tree::build` flattens nested widgets and how `collect_content_hashes` gathers
 * pictures from a node list. Shapes are compared as (name, first_child, child_count) in list
 * order, so a wrong order and a wrong range both show.
 */
#include "core/ui/tree.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace varnok::ui {
namespace {

// The label's text stays empty; the name alone tells the nodes apart.
Widget labelled(std::string name, std::vector<Widget> children = {}) {
  Widget w{Label{}, std::move(name), {}, {}, 0, {}, {}, std::move(children)};
  return w;
}

// (name, first_child, child_count) of every node in list order.
std::vector<std::tuple<std::string, uint32_t, uint32_t>> shape_of(const UiTree& tree) {
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> out;
  for (const UiNode& n : tree.nodes) out.emplace_back(n.name, n.first_child, n.child_count);
  return out;
}

TEST(TreeBuild, FlattensBreadthFirstWithChildRanges) {
  using Shape = std::vector<std::tuple<std::string, uint32_t, uint32_t>>;
  EXPECT_EQ(shape_of(tree::build(labelled("only"))), (Shape{{"only", 1, 0}}));

  // root[A[C], B]
  Widget root = labelled("root", {labelled("A", {labelled("C")}), labelled("B")});
  // After the root, A and B the list holds three nodes, so A's child C goes to index 3. B is
  // handled next, with four nodes in the list, and gets the empty range at 4.
  EXPECT_EQ(shape_of(tree::build(root)), (Shape{{"root", 1, 2}, {"A", 3, 1}, {"B", 4, 0}, {"C", 4, 0}}));

  // Two siblings with children: the first sibling's children come first; a
  // label keeps children of its own.
  Widget wide = labelled("r", {labelled("a", {labelled("a1"), labelled("a2")}), labelled("b", {labelled("b1")})});
  EXPECT_EQ(shape_of(tree::build(wide)),
            (Shape{{"r", 1, 2}, {"a", 3, 2}, {"b", 5, 1}, {"a1", 6, 0}, {"a2", 6, 0}, {"b1", 6, 0}}));
}

TEST(TreeBuild, KeepsEveryFieldButTheChildren) {
  Widget w{Dropdown{{"x", "y"}, 1}, "pick", std::string("tip"), {}, 3, uint16_t{40}, uint16_t{12}, {}};
  w.style.font = "m:serif";
  // `build` takes its argument by value and moves out of that copy, so `w` is still whole for the
  // comparisons below.
  UiTree tree = tree::build(w);
  ASSERT_EQ(tree.nodes.size(), 1u);
  const UiNode& n = tree.nodes[0];
  EXPECT_EQ(n.kind, w.kind);
  EXPECT_EQ(n.name, "pick");
  EXPECT_EQ(n.tooltip, "tip");
  EXPECT_EQ(n.style, w.style);
  EXPECT_EQ(n.grow, 3);
  EXPECT_EQ(n.size, 40);
  EXPECT_EQ(n.cross_size, 12);
}

TEST(CollectContentHashes, ListsDistinctPicturesInOrderOfFirstAppearance) {
  ContentHash a{}, b{};
  // The two hashes differ in the first byte and in byte 31, so neither equals the other or the
  // all-zero default.
  a.bytes[0] = 1;
  b.bytes[31] = 2;
  std::vector<UiNode> nodes(4);
  EXPECT_TRUE(collect_content_hashes(nodes).empty());
  nodes[0].kind = Image{a};
  nodes[0].style.nine_slice = b;  // the image first, then its frame
  nodes[1].kind = Image{a};
  nodes[2].style.nine_slice = a;
  // Node 0 gives a, then b. Node 1 repeats a as an image and node 2 as a frame; both are dropped,
  // since the two uses share one set.
  EXPECT_EQ(collect_content_hashes(nodes), (std::vector<ContentHash>{a, b}));
}

}  // namespace
}  // namespace varnok::ui
