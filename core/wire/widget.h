// The player's interface as the server describes it: dialog widget trees,
// HUD values and hover lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ui/widget.h"
#include "core/wire/records.h"

namespace varnok::wire {

// Dialog widget trees travel as the interface's own flat tree: one widget
// per node, breadth first, root first; a node's children are the
// `child_count` nodes from `first_child` on.
using WidgetKind = ui::WidgetKind;
using WidgetStyle = ui::WidgetStyle;
using WidgetNode = ui::UiNode;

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
