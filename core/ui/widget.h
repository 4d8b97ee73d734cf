// A dialog's widgets as plain values: the nested `Widget` a mod's table is read
// into, and the flat `UiTree` that everything after the read works on (the
// limits check, the wire, the client's layout). Server and client hold the
// same types, so a tree means the same on both sides.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/cells.h"
#include "core/content_hash.h"

struct lua_State;

namespace varnok {
namespace ui {

// Red, green, blue, alpha.
using Rgba = std::array<uint8_t, 4>;

enum class Direction : uint8_t { Row = 0, Column = 1 };
enum class Align : uint8_t { Start = 0, Center = 1, End = 2, Stretch = 3 };

// The fourteen widget kinds. Their order in `WidgetKind` is their number on
// the wire and in the limits check.
struct Container {
  Direction direction = Direction::Column;
  uint16_t gap = 0;
  uint16_t padding = 0;
  Align align = Align::Start;
  friend bool operator==(const Container&, const Container&) = default;
};
struct Label {
  std::string text;
  friend bool operator==(const Label&, const Label&) = default;
};
struct Button {
  std::string text;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Image {
  ContentHash hash{};
  friend bool operator==(const Image&, const Image&) = default;
};
struct TextInput {
  std::string initial;
  std::string placeholder;
  friend bool operator==(const TextInput&, const TextInput&) = default;
};
struct Checkbox {
  std::string text;
  bool checked = false;
  friend bool operator==(const Checkbox&, const Checkbox&) = default;
};
struct Slider {
  int32_t min = 0;
  int32_t max = 100;
  int32_t value = 0;
  friend bool operator==(const Slider&, const Slider&) = default;
};
struct Dropdown {
  std::vector<std::string> options;
  uint16_t selected = 0;  // counted from 0
  friend bool operator==(const Dropdown&, const Dropdown&) = default;
};
struct ItemSlot {
  std::string view;
  uint16_t index = 0;  // counted from 0
  friend bool operator==(const ItemSlot&, const ItemSlot&) = default;
};
struct ItemGrid {
  std::string view;
  uint16_t columns = 9;
  uint16_t first = 0;  // counted from 0
  uint16_t count = 0;
  friend bool operator==(const ItemGrid&, const ItemGrid&) = default;
};
struct Scroll {
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Spacer {
  friend bool operator==(const Spacer&, const Spacer&) = default;
};
struct Progress {
  uint16_t permille = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};
struct ShapeEditor {
  uint32_t shape = kOccupancyFull;  // occupancy mask of the block being shaped
  MaterialId material = 1;
  std::vector<MaterialId> cells;  // empty, or one material per cell (27)
  friend bool operator==(const ShapeEditor&, const ShapeEditor&) = default;
};

using WidgetKind = std::variant<Container, Label, Button, Image, TextInput, Checkbox, Slider, Dropdown, ItemSlot,
                                ItemGrid, Scroll, Spacer, Progress, ShapeEditor>;

// The Lua type name of a kind ("container", "item_grid", ...).
std::string_view kind_name(const WidgetKind& kind);

struct WidgetStyle {
  std::optional<Rgba> background;
  std::optional<Rgba> border;
  std::optional<ContentHash> nine_slice;  // a frame picture drawn under background and border
  std::optional<Rgba> text_colour;
  std::optional<uint16_t> text_size;
  std::optional<std::string> font;  // a registered font id, qualified with its mod

  friend bool operator==(const WidgetStyle&, const WidgetStyle&) = default;

  // Reads the "style" field of the widget table at `widget_table`; raises a
  // Lua error on a refusal (core/script/api/dialog_spec.cpp).
  static WidgetStyle from_table(lua_State* L, int widget_table);
};

// One widget and its subtree, as a mod's table describes it.
struct Widget {
  WidgetKind kind;
  std::string name;                    // what the widget's events carry
  std::optional<std::string> tooltip;  // never empty when present
  WidgetStyle style;
  uint16_t grow = 0;                      // share of the parent's leftover space
  std::optional<uint16_t> size;           // fixed extent along the parent's direction
  std::optional<uint16_t> cross_size;     // fixed extent across it
  std::vector<Widget> children;

  friend bool operator==(const Widget&, const Widget&) = default;

  // The Lua readers (core/script/api/): each raises a Lua error on a refusal.
  // Reads the widget table at `table` and its subtree; `depth` is 0 for the
  // root. The read stops at the dialog limit's widget count plus one, a table
  // that stands in several places counted at each (and read only once).
  static Widget from_table(lua_State* L, int table, int depth);
  // The per-kind fields of the widget table at `table`, for the type name.
  static WidgetKind parse_kind(lua_State* L, std::string_view type, int table);
  // What an absent `direction` and `align` are taken as.
  static std::string_view default_direction() { return "column"; }
  static std::string_view default_align() { return "start"; }
  // The refusal of `cells` entry `entry` (1-based) of a shape editor.
  static std::string cells_error(size_t entry);
};

// One widget without its children, which it names as a range of the tree's
// node list.
struct UiNode {
  WidgetKind kind;
  std::string name;
  std::optional<std::string> tooltip;
  WidgetStyle style;
  uint16_t grow = 0;
  std::optional<uint16_t> size;
  std::optional<uint16_t> cross_size;
  uint32_t first_child = 0;
  uint32_t child_count = 0;

  friend bool operator==(const UiNode&, const UiNode&) = default;
};

struct UiRect;
struct UiSize;
struct LayoutBox;
class LeafMeasurer;

// A dialog's widgets in breadth-first order, node 0 the root. A tree built by
// `tree::build` has every node's children after it and each node claimed once;
// a tree from elsewhere (the network) promises nothing until `limits::check_tree`
// accepts it. Measuring and layout never index outside the list.
struct UiTree {
  std::vector<UiNode> nodes;

  friend bool operator==(const UiTree&, const UiTree&) = default;

  // Reads the root widget table at `table` and flattens it; raises a Lua error
  // on a refusal (core/script/api/dialog_spec.cpp).
  static UiTree from_table(lua_State* L, int table);

  // core/ui/layout.cpp
  // The natural (width, height) of the node at `index` and its subtree.
  UiSize measure(uint32_t index, const LeafMeasurer& measurer, uint32_t depth = 0) const;
  // The node at `index` and its subtree placed in `rect`; callers start with
  // the root in (0, 0, available width, available height).
  LayoutBox layout(uint32_t index, UiRect rect, const LeafMeasurer& measurer, uint32_t depth = 0) const;
};

// The distinct pictures the widgets draw (image hashes and nine-slice frames),
// in order of first appearance, so a client can fetch what it lacks.
std::vector<ContentHash> collect_content_hashes(std::span<const UiNode> widgets);

}  // namespace ui
}  // namespace varnok
