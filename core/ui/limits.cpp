/*
 * Decides whether a dialog keeps within given limits and is a well-formed tree, and words the
 * refusal. `check_tree` passes each node through `check_widget`, which visits KindChecks for the
 * rules of its kind, and then walks the tree from node 0 for depth and double claims. The first
 * broken rule ends the check and is returned as a UiLimitError, so the order of the tests decides
 * what gets reported. Shape editors hand their mask and cells on to
 * `cells::check_against_occupancy` at the end.
 */
#include "core/ui/limits.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace varnok::ui {

namespace {

// Sixteen bytes are ample: "0x", eight digits and the terminator take 11. The cells check below
// also uses it, as `ui::hex`.
std::string hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", value);
  return buffer;
}

UiLimitError text_too_long(std::string field, size_t found, uint32_t limit) {
  return {UiLimitError::Kind::TextTooLong, std::move(field), found, limit, {}};
}

}  // namespace

// The numbers come from `found` and `limit`; for Malformed the whole text is already in `what`. A
// text error with field "label", found 300 and limit 256 reads "a label of 300 bytes is over the
// limit of 256".
std::string UiLimitError::message() const {
  switch (kind) {
    case Kind::TooDeep:
      return "dialog nests " + std::to_string(found) + " deep, over the limit of " + std::to_string(limit);
    case Kind::TooManyNodes:
      return "dialog has " + std::to_string(found) + " widgets, over the limit of " + std::to_string(limit);
    case Kind::TextTooLong:
      return "a " + field + " of " + std::to_string(found) + " bytes is over the limit of " + std::to_string(limit);
    case Kind::TooManyEntries:
      return field + " has " + std::to_string(found) + " entries, over the limit of " + std::to_string(limit);
    case Kind::Malformed: return what;
  }
  return what;
}

namespace limits {

namespace {

// Each kind's own rules, in the order they are tested.
struct KindChecks {
  // Refers to the caller's limits, which is enough because the object lives only for one visit.
  const UiLimits& limits;

  // Counts bytes, not characters, so text outside ASCII reaches the limit sooner. A text of
  // exactly the limit passes.
  Result<void, UiLimitError> text(const std::string& value, const char* field) const {
    if (value.size() > limits.max_text_bytes) return text_too_long(field, value.size(), limits.max_text_bytes);
    return {};
  }

  // std::visit compiles only if every alternative can be called, so a widget kind added to
  // WidgetKind needs an overload here, even an empty one like this.
  Result<void, UiLimitError> operator()(const Container&) const { return {}; }
  Result<void, UiLimitError> operator()(const Image&) const { return {}; }
  Result<void, UiLimitError> operator()(const Scroll&) const { return {}; }
  Result<void, UiLimitError> operator()(const Spacer&) const { return {}; }
  Result<void, UiLimitError> operator()(const Label& w) const { return text(w.text, "label"); }
  Result<void, UiLimitError> operator()(const Button& w) const { return text(w.text, "button"); }
  Result<void, UiLimitError> operator()(const TextInput& w) const {
    VARNOK_TRY(text(w.initial, "text_input"));
    return text(w.placeholder, "placeholder");
  }
  Result<void, UiLimitError> operator()(const Checkbox& w) const { return text(w.text, "checkbox"); }
  Result<void, UiLimitError> operator()(const Slider& w) const {
    // Tested before the value: with min above max no value could be inside, and the message would
    // blame the wrong field. Equal bounds are accepted and allow just that one value.
    if (w.min > w.max) {
      return UiLimitError::malformed("slider has min " + std::to_string(w.min) + " above max " +
                                     std::to_string(w.max));
    }
    if (w.value < w.min || w.value > w.max) {
      return UiLimitError::malformed("slider value " + std::to_string(w.value) + " is outside " +
                                     std::to_string(w.min) + "..=" + std::to_string(w.max));
    }
    return {};
  }
  Result<void, UiLimitError> operator()(const Dropdown& w) const {
    // The count comes first, so an overlong list is refused without looking at its texts.
    if (w.options.size() > limits.max_entries) {
      return UiLimitError{UiLimitError::Kind::TooManyEntries, "dropdown options", w.options.size(),
                          limits.max_entries, {}};
    }
    // Every option, not only the first: the client draws them all.
    for (const std::string& option : w.options) VARNOK_TRY(text(option, "dropdown option"));
    // An index equal to the count is already outside: with 3 options, 2 is the last one allowed. A
    // dropdown without options accepts any selection.
    if (!w.options.empty() && w.selected >= w.options.size()) {
      return UiLimitError::malformed("dropdown selects option " + std::to_string(w.selected) + " of " +
                                     std::to_string(w.options.size()));
    }
    return {};
  }
  // A view comes back in the "clicked" event, which holds less than other texts.
  Result<void, UiLimitError> view(const std::string& value) const {
    const uint32_t limit = std::min(limits.max_text_bytes, kMaxEventTextBytes);
    if (value.size() > limit) return text_too_long("view", value.size(), limit);
    return {};
  }
  Result<void, UiLimitError> operator()(const ItemSlot& w) const { return view(w.view); }
  Result<void, UiLimitError> operator()(const ItemGrid& w) const {
    VARNOK_TRY(view(w.view));
    // This bounds one grid; `check_tree` adds up the slots of all grids and bounds the sum.
    if (w.count > limits.max_grid_slots) {
      return UiLimitError{UiLimitError::Kind::TooManyEntries, "grid slots", w.count, limits.max_grid_slots, {}};
    }
    // Slots cannot be arranged in zero columns. An empty grid may have zero columns.
    if (w.count != 0 && w.columns == 0) {
      return UiLimitError::malformed("an item grid with slots must have at least one column");
    }
    return {};
  }
  Result<void, UiLimitError> operator()(const Progress& w) const {
    if (w.permille > 1000) {
      return UiLimitError::malformed("progress of " + std::to_string(w.permille) + " permille is over 1000");
    }
    return {};
  }
  Result<void, UiLimitError> operator()(const ShapeEditor& w) const {
    // Done before the cells are looked at, so a stray bit is refused even when the cell list is
    // empty.
    if ((w.shape & ~kOccupancyFull) != 0) {
      return UiLimitError::malformed("shape editor mask " + hex(w.shape) + " has bits outside a block's 27 sub-nodes");
    }
    return cells::check_against_occupancy(w.shape, w.cells);
  }
};

}  // namespace

// Checks one widget by itself, without its place in the tree. Name and tooltip come before the
// rules of the kind and the font last, so a widget with several faults reports the earliest of
// these.
Result<void, UiLimitError> check_widget(const WidgetKind& kind, const std::string& name,
                                        const std::optional<std::string>& tooltip, const WidgetStyle& style,
                                        const UiLimits& limits) {
  // The smaller of two limits applies, so raising `max_text_bytes` past kMaxEventTextBytes does
  // not allow longer names.
  const uint32_t name_limit = std::min(limits.max_text_bytes, kMaxEventTextBytes);
  if (name.size() > name_limit) return text_too_long("name", name.size(), name_limit);
  if (tooltip && tooltip->size() > limits.max_tooltip_bytes) {
    return text_too_long("tooltip", tooltip->size(), limits.max_tooltip_bytes);
  }
  VARNOK_TRY(std::visit(KindChecks{limits}, kind));
  // The font id is a text the client looks up like any other.
  if (style.font && style.font->size() > limits.max_text_bytes) {
    return text_too_long("font", style.font->size(), limits.max_text_bytes);
  }
  return {};
}

Result<void, UiLimitError> check_tree(const UiTree& tree, const UiLimits& limits) {
  return check_tree(std::span<const UiNode>(tree.nodes), limits);
}

// The node count is tested first, which bounds the work of everything after it. The loop then
// checks each node and its child range, also for nodes that node 0 does not reach, and the walk
// below needs those ranges to be valid.
Result<void, UiLimitError> check_tree(std::span<const UiNode> nodes, const UiLimits& limits) {
  if (nodes.empty()) return UiLimitError::malformed("a dialog has no widgets at all");
  if (nodes.size() > limits.max_nodes) {
    return UiLimitError{UiLimitError::Kind::TooManyNodes, {}, nodes.size(), limits.max_nodes, {}};
  }
  const uint64_t count = nodes.size();
  // 64 bits wide, so adding up many grids that each pass their own limit cannot wrap round to a
  // small total.
  uint64_t grid_slots = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const UiNode& node = nodes[i];
    VARNOK_TRY(check_widget(node.kind, node.name, node.tooltip, node.style, limits));
    if (const auto* grid = std::get_if<ItemGrid>(&node.kind)) grid_slots += grid->count;
    if (node.child_count != 0) {
      // In 64 bits: a range near 2^32 must not wrap round to a small end.
      uint64_t end = uint64_t{node.first_child} + node.child_count;
      if (end > count) {
        return UiLimitError::malformed("widget " + std::to_string(i) + " claims children " +
                                       std::to_string(node.first_child) + ".." + std::to_string(end) + " of " +
                                       std::to_string(count) + " widgets");
      }
      // Children must come after their parent, so an index rises with every step down and no chain
      // of claims can lead back to its start. Widget 3 claiming child 3 is refused here as its own
      // child.
      if (node.first_child <= i) {
        return UiLimitError::malformed("widget " + std::to_string(i) + " claims child " +
                                       std::to_string(node.first_child) + ", which is not after it");
      }
    }
  }

  if (grid_slots > limits.max_tree_grid_slots) {
    return UiLimitError{UiLimitError::Kind::TooManyEntries, "dialog grid slots", grid_slots,
                        limits.max_tree_grid_slots, {}};
  }

  // An explicit stack keeps the depth of the dialog off the call stack. `seen` is set when a child
  // is pushed, so a node enters the stack at most once and the walk ends after at most `count`
  // steps.
  std::vector<bool> seen(nodes.size(), false);
  std::vector<std::pair<uint64_t, uint64_t>> stack{{0, 1}};
  seen[0] = true;
  while (!stack.empty()) {
    auto [index, level] = stack.back();
    stack.pop_back();
    // Levels start at 1 for the root, so a `max_depth` of 3 accepts a chain of three widgets. The
    // walk stops at the first level over the limit, so the error reports limit + 1 however deep
    // the dialog really goes.
    if (level > limits.max_depth) return UiLimitError{UiLimitError::Kind::TooDeep, {}, level, limits.max_depth, {}};
    const UiNode& node = nodes[index];
    for (uint64_t child = node.first_child, end = child + node.child_count; child < end; ++child) {
      // The ranges were checked above; this keeps the walk inside the list on
      // its own.
      if (child >= count) return UiLimitError::malformed("widget " + std::to_string(index) + " claims children outside the dialog");
      // Catches overlapping ranges, which are valid one by one: if widget 1 claims 3..5 and widget
      // 2 claims 4..6, widget 4 would have two parents. Layout would then place it, and all below
      // it, more than once.
      if (seen[child]) return UiLimitError::malformed("widget " + std::to_string(child) + " is claimed as a child twice");
      seen[child] = true;
      stack.emplace_back(child, level + 1);
    }
  }
  return {};
}

}  // namespace limits
}  // namespace varnok::ui

namespace varnok::cells {

// Compares the mask with the one the cells imply. An empty cell list passes with any mask, as
// there is nothing to compare.
Result<void, ui::UiLimitError> check_against_occupancy(uint32_t mask, std::span<const MaterialId> cells) {
  if (cells.empty()) return {};
  // The exact size also protects the shift below, whose bit index must stay under 32.
  if (cells.size() != kCellsPerBlock) {
    return ui::UiLimitError::malformed("shape editor cells has " + std::to_string(cells.size()) +
                                       " entries; it is empty or one per cell, 27");
  }
  uint32_t occupancy = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    // Cell i sets bit i unless it is air: with only cells 0 and 2 filled the occupancy is 0x5.
    // Which material fills a cell makes no difference.
    if (cells[i] != kAir) occupancy |= 1u << i;
  }
  if (occupancy != mask) {
    return ui::UiLimitError::malformed("shape editor mask " + ui::hex(mask) + " is not its cells' occupancy " +
                                       ui::hex(occupancy));
  }
  return {};
}

}  // namespace varnok::cells
