// The four slot clicks. Each is one transaction: the slot's stack and the
// cursor's are taken out at the start, and every unit is back in a slot or on
// the cursor at the end.
#include <algorithm>
#include <limits>
#include <utility>

#include "core/inventory/inventory.h"

namespace varnok {

namespace {

// Because this is the largest value a unit count can hold, subtracting any count from it gives the
// room left in a slot and cannot wrap below zero.
constexpr uint32_t kMaxUnits = std::numeric_limits<uint32_t>::max();

// What one right-click moves of a stack: a whole item for items and cuts of
// several materials; otherwise a unit with the unit gesture, else the slot grain
// (never more than an item).
uint32_t click_step(const Stack& stack, const ItemSet& items, uint32_t slot_grain, bool unit_gesture) {
  uint32_t step;
  if (stack.cells || items.contains(stack.material)) {
    step = stack.units_per_item();
  } else if (unit_gesture) {
    step = 1;
  } else {
    // A grain of 0 counts as 1, and a grain above one item is cut down to one item.
    step = std::min(std::max<uint32_t>(slot_grain, 1), stack.units_per_item());
  }
  // click_slot_partial divides by the step, so it must never be 0, even if the stack reports no
  // units per item.
  return std::max<uint32_t>(step, 1);
}

}  // namespace

bool Inventory::click_slot(std::string_view name, uint32_t slot) {
  Slots* v = view(name);
  if (v == nullptr || slot >= v->slots.size()) return false;
  std::optional<Stack>& held = v->slots[slot];
  if (!held && !carried) return false;
  if (!carried) {
    carried = std::exchange(held, std::nullopt);
  } else if (!held) {
    held = std::exchange(carried, std::nullopt);
  } else if (held->merge(*carried).ok()) {
    carried.reset();
  } else {
    // A merge is refused for another kind, and also for the same kind when the sum would pass the
    // u32 range. Either way the two stacks change places whole.
    std::swap(held, carried);
  }
  return true;
}

bool Inventory::click_slot_partial(std::string_view name, uint32_t slot, bool unit_gesture) {
  Slots* v = view(name);
  if (v == nullptr || slot >= v->slots.size()) return false;
  std::optional<Stack>& held = v->slots[slot];
  if (!held && !carried) return false;

  if (!carried) {
    // Pick up the larger half, in whole steps.
    const uint32_t step = click_step(*held, items, slot_grain, unit_gesture);
    // A slot holding less than one step gives up everything: 13 units with a step of 27 all go to
    // the cursor.
    uint32_t take = held->units;
    if (held->units >= step) {
      const uint32_t steps = held->units / step;
      // Subtracting the rounded-down half leaves the odd step with the cursor: 100 units at step
      // 27 are 3 steps, 3 - 1 = 2 are taken, so 54 units move and 46 stay.
      take = (steps - steps / 2) * step;
    }
    carried = held->split_units(take).value();
    if (held->units == 0) held.reset();
    return true;
  }

  // Put down one step of the cursor.
  const uint32_t step = click_step(*carried, items, slot_grain, unit_gesture);
  // The piece leaves the cursor before the slot is tried, so a refused merge has to add it back
  // below. That addition cannot overflow, as the units were part of the same count a moment ago.
  Stack piece = carried->split_units(std::min(step, carried->units)).value();
  if (!held) {
    held = std::move(piece);
  } else if (!held->merge(piece).ok()) {
    carried->units += piece.units;
  }
  // An emptied stack must become no stack, since the click methods test only whether the optional
  // is set.
  if (carried->units == 0) carried.reset();
  return true;
}

bool Inventory::quick_move(std::string_view name, uint32_t slot, uint32_t boundary) {
  Slots* v = view(name);
  if (v == nullptr || slot >= v->slots.size() || !v->slots[slot]) return false;
  Stack moving = std::exchange(v->slots[slot], std::nullopt).value();

  const size_t size = v->slots.size();
  // The target range is the side of the boundary the clicked slot is not on, so the loops never
  // meet that slot. Clamping to the size covers short views: with 5 slots and a boundary of 9, a
  // click on slot 2 gives an empty range and the stack returns to its place.
  const size_t begin = slot >= boundary ? 0 : std::min<size_t>(boundary, size);
  const size_t end = slot >= boundary ? std::min<size_t>(boundary, size) : size;
  const uint32_t grain = moving.grain(items);
  const StackKey key = moving.key();

  for (size_t i = begin; i < end && moving.units > 0; ++i) {
    std::optional<Stack>& target = v->slots[i];
    if (!target || !target->same_kind(key)) continue;
    // Limited by the u32 room and not by the stack limit, then rounded down so that items join
    // only whole: of 40 sword units with a grain of 27, 27 merge and 13 stay in hand.
    const uint32_t amount = inventory::round_to_grain(std::min(moving.units, kMaxUnits - target->units), grain);
    if (amount == 0) continue;
    target->units += amount;
    moving.units -= amount;
  }
  if (moving.units > 0) {
    // The clicked slot was emptied at the start, so it serves as the fallback when the range has
    // no empty slot.
    std::optional<Stack>* destination = &v->slots[slot];
    for (size_t i = begin; i < end; ++i) {
      if (!v->slots[i]) {
        destination = &v->slots[i];
        break;
      }
    }
    *destination = std::move(moving);
  }
  return true;
}

bool Inventory::transfer(std::string_view source, uint32_t slot, std::string_view target) {
  // Within a single view, the give could refill the slot just emptied, and writing the leftover
  // back would then overwrite those units.
  if (source == target) return false;
  Slots* from = view(source);
  Slots* to = view(target);
  if (from == nullptr || to == nullptr || slot >= from->slots.size() || !from->slots[slot]) return false;
  Stack moving = std::exchange(from->slots[slot], std::nullopt).value();
  // Noted now because the stack is moved away by the give, and the answer compares against this
  // count.
  const uint32_t taken = moving.units;
  std::optional<Stack> leftover = to->give(items, std::nullopt, std::move(moving));
  const uint32_t left = leftover ? leftover->units : 0;
  from->slots[slot] = std::move(leftover);
  return left < taken;
}

bool Inventory::apply_click(uint8_t kind, std::string_view name, uint32_t slot,
                            std::optional<std::string_view> target) {
  switch (kind) {
    case 0:
      return click_slot(name, slot);
    case 1:
      return click_slot_partial(name, slot, false);
    case 2:
      if (!target) return quick_move(name, slot, kHotbarSlots);
      // Clicking the main view with itself as target still names the main here, so transfer
      // refuses it as a move within one view.
      return transfer(name, slot, *target == name ? kMainView : *target);
    case 3:
      return click_slot_partial(name, slot, true);
    default:
      return false;
  }
}

}  // namespace varnok
