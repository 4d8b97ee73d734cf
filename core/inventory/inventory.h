// Everything one player holds: the views (rows of slots), the stack on the
// cursor, and the two server-wide rules for moving stacks (which materials are
// items, and how much a plain right-click moves). No operation fails loudly: a
// missing view or slot, or a stack that does not fit, gives a neutral answer
// and leaves the refused part unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/inventory/slots.h"
#include "core/inventory/stack.h"

namespace varnok {

inline constexpr std::string_view kMainView = "player:main";
inline constexpr uint32_t kMainSlots = 28;
inline constexpr uint32_t kHotbarSlots = 9;
inline constexpr uint32_t kOffhandSlot = 27;

// A view a mod registered: its id and slot count.
struct ViewSize {
  std::string name;
  uint32_t slots = 0;
};

// What `Inventory::split_carried` takes off the cursor.
enum class SplitMode : uint8_t {
  All = 0,    // every carried unit
  Grain = 1,  // one item, or one slot grain of loose material
  One = 2,    // one item, or one unit
};

struct Inventory {
  // "player:main" first, then the registered views in their given order.
  std::vector<Slots> views;
  std::optional<Stack> carried;
  ItemSet items;
  // Units a plain right-click moves of loose material and cuts of one material;
  // 1 to 27, and 0 counts as 1.
  uint32_t slot_grain = 1;
  // A mod fixed the size of "player:main", which then never grows.
  bool main_fixed = false;

  // "player:main" with `main_size` slots (28 when none), then each registered
  // view; one registered under the main view's name is passed over.
  Inventory(std::optional<uint32_t> main_size, std::span<const ViewSize> registered);
  // A 28-slot growing main and no other view.
  Inventory() : Inventory(std::nullopt, {}) {}

  // The first view of that name, or null.
  Slots* view(std::string_view name);
  const Slots* view(std::string_view name) const;

  // Gives into the view, growing it (except a fixed main) when no empty slot is
  // left. Returns what did not fit.
  std::optional<Stack> put_stack(std::string_view view, Stack stack);
  // All or nothing: true when the whole stack went into the slot.
  bool give_to_slot(std::string_view view, uint32_t slot, Stack stack);
  // Units taken of exactly the key's kind, by whole grains.
  uint32_t take(std::string_view view, const StackKey& key, uint32_t wanted);
  uint32_t take_from_slot(std::string_view view, uint32_t slot, const StackKey& key, uint32_t wanted);
  // Whether every stack would go into the view; only a fixed main can refuse.
  bool would_fit(std::string_view view, std::span<const Stack> stacks) const;
  // The view's stacks, one entry per kind in kind order.
  std::vector<Stack> consolidate(std::string_view view) const;
  // Exchanges a slot with the off-hand slot 27.
  bool swap_offhand(std::string_view view, uint32_t slot);
  // Puts as much of the cursor's stack as fits into the view; true when anything went in.
  bool put_back_carried(std::string_view view);
  // Adds a stack to the cursor, or gives it to the view when the cursor holds
  // another kind. Returns what fitted nowhere.
  std::optional<Stack> give_to_carried(std::string_view view, Stack stack);
  // Takes a piece off the cursor.
  std::optional<Stack> split_carried(SplitMode mode);

  // Slot clicks. Each answers false, changing nothing, for a missing view or a
  // slot past its end. Clicks (unlike gives) may fill a slot past the stack
  // limit; only the u32 unit count bounds them.
  // Left click: pick up, put down, merge, or exchange with the cursor.
  bool click_slot(std::string_view view, uint32_t slot);
  // Right click (half of the slot, or one step of the cursor); with the unit
  // gesture (shift-right) loose material moves by the unit.
  bool click_slot_partial(std::string_view view, uint32_t slot, bool unit_gesture);
  // Shift-click without a target view: between the hotbar part (below
  // `boundary`) and the rest.
  bool quick_move(std::string_view view, uint32_t slot, uint32_t boundary);
  // Shift-click with a target view: gives into the target up to the stack limit
  // and puts the rest back. True when anything moved.
  bool transfer(std::string_view source, uint32_t slot, std::string_view target);
  // Carries out a click a client reported: kind 0 left, 1 right, 2 shift-left
  // (a transfer when a target view is named, a quick move otherwise), 3
  // shift-right. An unknown kind changes nothing. True when the inventory changed.
  bool apply_click(uint8_t kind, std::string_view view, uint32_t slot, std::optional<std::string_view> target);

  friend bool operator==(const Inventory&, const Inventory&) = default;
};

}  // namespace varnok
