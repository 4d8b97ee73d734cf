// The player's interface as the server describes it: dialog widget trees
// (flattened breadth first), HUD values and hover lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/wire/records.h"

namespace varnok::wire {

// A widget's type and its own fields; the kind names are the type names a
// mod gives its widgets.
// The widget kinds, also reached as WidgetKind::Label and so on.
namespace widget_kinds {

enum class Direction : uint8_t { Row, Column };
enum class Align : uint8_t { Start, Center, End, Stretch };

struct Container {
  Direction direction = Direction::Row;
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
  Bytes32 hash{};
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
  int32_t max = 0;
  int32_t value = 0;
  friend bool operator==(const Slider&, const Slider&) = default;
};
struct Dropdown {
  std::vector<std::string> options;
  uint16_t selected = 0;
  friend bool operator==(const Dropdown&, const Dropdown&) = default;
};
struct ItemSlot {
  std::string view;
  uint16_t index = 0;
  friend bool operator==(const ItemSlot&, const ItemSlot&) = default;
};
struct ItemGrid {
  std::string view;
  uint16_t columns = 0;
  uint16_t first = 0;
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
  uint32_t shape = 0;  // 27-bit mask
  uint16_t material = 0;
  std::vector<uint16_t> cells;  // empty or 27
  friend bool operator==(const ShapeEditor&, const ShapeEditor&) = default;
};

}  // namespace widget_kinds

struct WidgetKind {
  using Direction = widget_kinds::Direction;
  using Align = widget_kinds::Align;
  using Container = widget_kinds::Container;
  using Label = widget_kinds::Label;
  using Button = widget_kinds::Button;
  using Image = widget_kinds::Image;
  using TextInput = widget_kinds::TextInput;
  using Checkbox = widget_kinds::Checkbox;
  using Slider = widget_kinds::Slider;
  using Dropdown = widget_kinds::Dropdown;
  using ItemSlot = widget_kinds::ItemSlot;
  using ItemGrid = widget_kinds::ItemGrid;
  using Scroll = widget_kinds::Scroll;
  using Spacer = widget_kinds::Spacer;
  using Progress = widget_kinds::Progress;
  using ShapeEditor = widget_kinds::ShapeEditor;

  std::variant<Container, Label, Button, Image, TextInput, Checkbox, Slider, Dropdown, ItemSlot, ItemGrid, Scroll,
               Spacer, Progress, ShapeEditor>
      value;
  friend bool operator==(const WidgetKind&, const WidgetKind&) = default;
};

// A widget's style.
struct WidgetStyle {
  std::optional<Rgba> background;
  std::optional<Rgba> border;
  // A picture drawn as a nine-slice frame.
  std::optional<Bytes32> nine_slice;
  std::optional<Rgba> text_colour;
  std::optional<uint16_t> text_size;  // virtual pixels
  // A registered font id.
  std::optional<std::string> font;
  friend bool operator==(const WidgetStyle&, const WidgetStyle&) = default;
};

// One widget of a dialog tree flattened breadth first, root first. Its
// children are the `child_count` nodes of the list from `first_child` on.
struct WidgetNode {
  WidgetKind kind;
  // What events from this widget carry; empty when the mod gave none.
  std::string name;
  std::optional<std::string> tooltip;
  WidgetStyle style;
  // Share of the parent's leftover space.
  uint16_t grow = 0;
  // Fixed size along the parent's direction, and across it.
  std::optional<uint16_t> size;
  std::optional<uint16_t> cross_size;
  uint32_t first_child = 0;
  uint32_t child_count = 0;
  friend bool operator==(const WidgetNode&, const WidgetNode&) = default;
};

// One value of a mod's HUD value set.
// The kinds of HUD value, also reached as HudValue::Number and so on.
namespace hud_values {

struct Number {
  double value = 0;
  friend bool operator==(const Number&, const Number&) = default;
};
struct Text {
  std::string value;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Flag {
  bool value = false;
  friend bool operator==(const Flag&, const Flag&) = default;
};

}  // namespace hud_values

struct HudValue {
  using Number = hud_values::Number;
  using Text = hud_values::Text;
  using Flag = hud_values::Flag;

  std::variant<Number, Text, Flag> value;
  friend bool operator==(const HudValue&, const HudValue&) = default;
};

struct HudEntry {
  std::string name;
  HudValue value;
  friend bool operator==(const HudEntry&, const HudEntry&) = default;
};

// The line shown when the player points at a material.
struct HoverLine {
  uint16_t material = 0;  // client material id
  std::string line;
  friend bool operator==(const HoverLine&, const HoverLine&) = default;
};

}  // namespace varnok::wire
