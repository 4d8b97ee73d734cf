/*
 * Feeds hand-built node lists to `limits::check_tree` under the limits both sides use, and
 * compares the answer with the exact refusal text. `single` and `chain` build the smallest valid
 * trees, the tests then change one thing at a time, and `check` turns the result into a string.
 * Limits are mostly probed in pairs, the largest accepted value and the one above it. Since the
 * check answers with the first broken rule, a tree must be valid in all that precedes the rule
 * under test.
 */
#include "core/ui/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnok::ui {
namespace {

// "ok" or the check's text.
std::string check(const UiTree& tree) {
  auto result = limits::check_tree(tree, kDialogLimits);
  return result.ok() ? "ok" : result.error().message();
}

// The root's child range is 1..1, empty and ending at the list's end, so a test that appends
// children at index 1 has only `child_count` to change.
UiTree single(WidgetKind kind) {
  UiTree tree;
  tree.nodes.push_back(UiNode{std::move(kind), {}, {}, {}, 0, {}, {}, 1, 0});
  return tree;
}

// A chain of `levels` nested containers.
UiTree chain(uint32_t levels) {
  UiTree tree;
  for (uint32_t i = 0; i < levels; ++i) {
    bool last = i + 1 == levels;
    // Node i claims node i + 1 and the last claims none: chain(3) has first_child 1, 2, 3 and
    // child_count 1, 1, 0. Depth therefore equals the number of nodes.
    tree.nodes.push_back(UiNode{Container{}, {}, {}, {}, 0, {}, {}, i + 1, last ? 0u : 1u});
  }
  return tree;
}

TEST(CheckTree, HoldsTheTreeToItsSizeAndDepth) {
  EXPECT_EQ(check(UiTree{}), "a dialog has no widgets at all");

  UiTree flat = single(Container{});
  // The root and 4095 children make exactly 4096 widgets; `resize` keeps node 0 and fills in the
  // rest.
  flat.nodes[0].child_count = 4095;
  flat.nodes.resize(4096, UiNode{Spacer{}, {}, {}, {}, 0, {}, {}, 4096, 0});
  EXPECT_EQ(check(flat), "ok");
  // The added node is claimed by no parent. That is allowed, so the size alone causes the refusal.
  flat.nodes.push_back(flat.nodes.back());
  EXPECT_EQ(check(flat), "dialog has 4097 widgets, over the limit of 4096");

  // The root counts as level 1, so the deepest of 32 nodes is at level 32, the last one accepted.
  EXPECT_EQ(check(chain(32)), "ok");
  EXPECT_EQ(check(chain(33)), "dialog nests 33 deep, over the limit of 32");
}

// Grids within their own limit add up: a tree is held to the slots of all of them together.
TEST(CheckTree, HoldsTheSlotsOfAllItsGridsTogether) {
  auto grids = [](uint32_t count, uint16_t slots) {
    UiTree tree = single(Container{});
    tree.nodes[0].child_count = count;
    tree.nodes.resize(count + 1, UiNode{ItemGrid{"chest", 32, 0, slots}, {}, {}, {}, 0, {}, {}, count + 1, 0});
    return tree;
  };
  EXPECT_EQ(check(grids(4, 1024)), "ok");
  EXPECT_EQ(check(grids(5, 1024)), "dialog grid slots has 5120 entries, over the limit of 4096");
  // The refusal gives the whole sum, 4095 x 1024 = 4193280, not the running total at which the
  // limit was passed.
  EXPECT_EQ(check(grids(4095, 1024)), "dialog grid slots has 4193280 entries, over the limit of 4096");
  // With the root this is 4096 widgets, and the slots add up to 4095, so both totals stay within
  // their limits.
  EXPECT_EQ(check(grids(4095, 1)), "ok");
}

TEST(CheckTree, HoldsEachWidgetToItsLimits) {
  struct Case {
    WidgetKind kind;
    const char* expected;
  };
  std::string k1024(1024, 'a'), k1025(1025, 'a'), wide;
  for (int i = 0; i < 512; ++i) wide += "\xC3\xA9";  // 512 two-byte characters, 1024 bytes
  std::vector<std::string> options256(256, "o"), options257(257, "o");
  std::vector<std::string> long_last{"a", "b", k1025};
  // Material 0 is air, so with only cells[0] filled the occupancy is 0x1: mask 1 matches and mask
  // 3 does not.
  std::vector<MaterialId> cells(27, 0);
  cells[0] = 5;
  // Order and edges show in the rows. Slider{5, 4, 100} also has a value out of range, but min
  // above max is reported first. A selection counts from 0, so 3 of 3 is one past the end, while a
  // dropdown without options accepts any selection. Mask 0x7FFFFFF fills bits 0 to 26, and
  // 0x8000000 is bit 27, the first one outside.
  const Case cases[] = {
      {Label{k1024}, "ok"},
      {Label{k1025}, "a label of 1025 bytes is over the limit of 1024"},
      {Label{wide}, "ok"},
      {Label{wide + "x"}, "a label of 1025 bytes is over the limit of 1024"},
      {Button{k1025}, "a button of 1025 bytes is over the limit of 1024"},
      {TextInput{k1025, ""}, "a text_input of 1025 bytes is over the limit of 1024"},
      {TextInput{"", k1025}, "a placeholder of 1025 bytes is over the limit of 1024"},
      {Checkbox{k1025, true}, "a checkbox of 1025 bytes is over the limit of 1024"},
      {Slider{7, 7, 7}, "ok"},
      {Slider{5, 4, 100}, "slider has min 5 above max 4"},
      {Slider{0, -5, 0}, "slider has min 0 above max -5"},
      {Slider{-3, 3, 4}, "slider value 4 is outside -3..=3"},
      {Dropdown{options256, 0}, "ok"},
      {Dropdown{options257, 0}, "dropdown options has 257 entries, over the limit of 256"},
      {Dropdown{{}, 9}, "ok"},
      {Dropdown{{"a", "b", "c"}, 3}, "dropdown selects option 3 of 3"},
      // Every option is a text, not only the first.
      {Dropdown{long_last, 0}, "a dropdown option of 1025 bytes is over the limit of 1024"},
      // A view comes back in a click's event, which carries 128 bytes at most.
      {ItemSlot{std::string(128, 'v'), 0}, "ok"},
      {ItemSlot{std::string(129, 'v'), 0}, "a view of 129 bytes is over the limit of 128"},
      {ItemGrid{std::string(129, 'v'), 1, 1, 1}, "a view of 129 bytes is over the limit of 128"},
      {ItemGrid{"v", 0, 0, 0}, "ok"},
      {ItemGrid{"v", 0, 0, 1}, "an item grid with slots must have at least one column"},
      {ItemGrid{"v", 9, 0, 1025}, "grid slots has 1025 entries, over the limit of 1024"},
      {Progress{1000}, "ok"},
      {Progress{1001}, "progress of 1001 permille is over 1000"},
      {ShapeEditor{0x7FFFFFF, 1, {}}, "ok"},
      {ShapeEditor{0x8000000, 1, {}}, "shape editor mask 0x8000000 has bits outside a block's 27 sub-nodes"},
      {ShapeEditor{1, 5, cells}, "ok"},
      {ShapeEditor{3, 5, cells}, "shape editor mask 0x3 is not its cells' occupancy 0x1"},
      {ShapeEditor{1, 5, std::vector<MaterialId>(26, 1)},
       "shape editor cells has 26 entries; it is empty or one per cell, 27"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(single(c.kind)), c.expected) << kind_name(c.kind);

  // A widget's name comes back in its events too.
  UiTree named = single(Button{"press"});
  named.nodes[0].name = std::string(128, 'n');
  EXPECT_EQ(check(named), "ok");
  named.nodes[0].name = std::string(129, 'n');
  EXPECT_EQ(check(named), "a name of 129 bytes is over the limit of 128");
  // Above the general text limit of 1024 as well, yet the answer still cites 128: names are held
  // to kMaxEventTextBytes.
  named.nodes[0].name = k1025;
  EXPECT_EQ(check(named), "a name of 1025 bytes is over the limit of 128");
  // The long name would be reported again and hide the tooltip's result, so it is cleared first,
  // as the tooltip is before the font.
  named.nodes[0].name = "";
  named.nodes[0].tooltip = std::string(256, 't');
  EXPECT_EQ(check(named), "ok");
  named.nodes[0].tooltip = std::string(257, 't');
  EXPECT_EQ(check(named), "a tooltip of 257 bytes is over the limit of 256");
  named.nodes[0].tooltip.reset();
  named.nodes[0].style.font = k1025;
  EXPECT_EQ(check(named), "a font of 1025 bytes is over the limit of 1024");
}

TEST(CheckTree, RefusesChildRangesThatAHostileSenderMakesUp) {
  UiTree tree = single(Container{});
  tree.nodes.push_back(UiNode{Spacer{}, {}, {}, {}, 0, {}, {}, 2, 0});
  tree.nodes[0].first_child = 1;
  tree.nodes[0].child_count = 1;
  EXPECT_EQ(check(tree), "ok");

  // A range whose end wraps in 32 bits to a small number.
  tree.nodes[0].first_child = 0xFFFFFFFF;
  // The end is 4294967295 + 2 = 4294967297, which in 32 bits would be 1 and seem to fit a list of
  // two. The expected text shows the sum made in a wider type.
  tree.nodes[0].child_count = 2;
  EXPECT_EQ(check(tree), "widget 0 claims children 4294967295..4294967297 of 2 widgets");

  // The range 0..1 lies inside the list, but the root would be its own child. Requiring children
  // to come after their parent rules out cycles, so a walk from the root ends.
  tree.nodes[0].first_child = 0;
  tree.nodes[0].child_count = 1;
  EXPECT_EQ(check(tree), "widget 0 claims child 0, which is not after it");

  // Two parents over one child; an unclaimed node passes.
  UiTree overlap;
  // The root claims nodes 1 and 2, and node 1 claims node 2 again. Both ranges are valid taken
  // alone, so only the walk over the tree can find the clash.
  overlap.nodes.push_back(UiNode{Container{}, {}, {}, {}, 0, {}, {}, 1, 2});
  overlap.nodes.push_back(UiNode{Container{}, {}, {}, {}, 0, {}, {}, 2, 1});
  overlap.nodes.push_back(UiNode{Spacer{}, {}, {}, {}, 0, {}, {}, 3, 0});
  // An empty range may start at the node's own index, here 3: the rule that children come after
  // their parent applies to claimed children.
  overlap.nodes.push_back(UiNode{Spacer{}, {}, {}, {}, 0, {}, {}, 3, 0});
  EXPECT_EQ(check(overlap), "widget 2 is claimed as a child twice");
  overlap.nodes[1].child_count = 0;
  overlap.nodes[0].child_count = 1;
  EXPECT_EQ(check(overlap), "ok");
}

}  // namespace
}  // namespace varnok::ui
