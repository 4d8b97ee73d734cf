// The limits a dialog tree is held to. The server checks every tree a mod
// builds before showing it, and the client checks every tree it receives
// before using it, so the check must be safe on any list of nodes whatever
// its ranges claim.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"
#include "core/ui/widget.h"

namespace varnok::ui {

struct UiLimits {
  uint32_t max_depth = 0;          // levels of nesting, the root being level 1
  uint32_t max_nodes = 0;          // widgets
  uint32_t max_text_bytes = 0;     // any text other than a tooltip
  uint32_t max_tooltip_bytes = 0;  // a tooltip
  uint32_t max_entries = 0;        // options of a dropdown
  uint32_t max_grid_slots = 0;     // slots of an item grid
  // Slots of every item grid of a tree together: each is drawn and laid out
  // every frame, so many grids within their own limit must not add up to
  // millions.
  uint32_t max_tree_grid_slots = 0;
};

// What both sides pass.
inline constexpr UiLimits kDialogLimits{32, 4096, 1024, 256, 256, 1024, 4096};

// A widget's name and a slot's view travel back in the dialog events a click
// produces, and the server ends a session whose event carries more than this.
// A tree whose names or views could not be sent back is refused up front, so a
// click can never cost the player the connection.
inline constexpr uint32_t kMaxEventTextBytes = 128;

struct UiLimitError {
  enum class Kind { TooDeep, TooManyNodes, TextTooLong, TooManyEntries, Malformed };
  Kind kind = Kind::Malformed;
  // "name", "tooltip", "label", "button", "text_input", "placeholder",
  // "checkbox", "dropdown option", "view", "font" (TextTooLong);
  // "dropdown options", "grid slots", "dialog grid slots" (TooManyEntries).
  std::string field;
  uint64_t found = 0;
  uint64_t limit = 0;
  std::string what;  // Malformed

  static UiLimitError malformed(std::string what) { return {Kind::Malformed, {}, 0, 0, std::move(what)}; }

  std::string message() const;
  Error to_error() const { return Error(message()); }
};

namespace limits {

// Succeeds, or answers the first rule the tree breaks: its size, each node's
// texts, lists and values in list order, each node's child range, the slots
// of all its item grids together, then the shape of the tree walked from the
// root (depth, children claimed twice).
Result<void, UiLimitError> check_tree(const UiTree& tree, const UiLimits& limits);
Result<void, UiLimitError> check_tree(std::span<const UiNode> nodes, const UiLimits& limits);

// The texts, lists and values of one widget (the per-node part of check_tree,
// without the child range).
Result<void, UiLimitError> check_widget(const WidgetKind& kind, const std::string& name,
                                        const std::optional<std::string>& tooltip, const WidgetStyle& style,
                                        const UiLimits& limits);

}  // namespace limits
}  // namespace varnok::ui

namespace varnok::cells {

// A shape editor's cells against its mask: no cells pass whatever the mask;
// 27 cells pass when the cells that are not air are exactly the mask's bits;
// any other number of cells fails. The mask's range is the caller's to test.
Result<void, ui::UiLimitError> check_against_occupancy(uint32_t mask, std::span<const MaterialId> cells);

}  // namespace varnok::cells
