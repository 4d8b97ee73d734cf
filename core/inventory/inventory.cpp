/*
 * Builds a player's views and carries out the gives, takes and cursor moves on them. Methods look
 * a view up by name, then work on its slots; the gives that may spread over several slots, and the
 * trial in would_fit, share one routine, put_into. Units that find no place are returned to the
 * caller or stay where they were. Amounts are rounded down to the stack's grain, so items and cuts
 * of several materials move whole. A slot or cursor that runs out is reset to empty.
 */
#include "core/inventory/inventory.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace varnok {

namespace {

// The giving that grows a view: top up, then fill the first empty slot (or a
// new one) with whole grains up to the limit until less than a grain remains.
std::optional<Stack> put_into(Slots& view, const ItemSet& items, bool fixed, Stack stack) {
  if (stack.units == 0) return std::nullopt;
  // Joins existing stacks first and lowers stack.units by what they took, so only the rest needs
  // empty slots.
  inventory::top_up(view.slots, items, stack);
  const uint32_t limit = stack.limit();
  const uint32_t grain = stack.grain(items);
  // Only moves forward, since no slot empties during the loop.
  size_t first_free = 0;
  while (stack.units > 0) {
    // Less than a grain rounds to 0 and ends the loop: 40 units with a grain of 27 put 27 in a
    // slot and return 13.
    const uint32_t amount = inventory::round_to_grain(std::min(limit, stack.units), grain);
    if (amount == 0) break;
    while (first_free < view.slots.size() && view.slots[first_free]) ++first_free;
    if (first_free == view.slots.size()) {
      if (fixed) break;
      view.slots.emplace_back();
    }
    Stack piece = stack;
    piece.units = amount;
    view.slots[first_free] = std::move(piece);
    stack.units -= amount;
  }
  if (stack.units == 0) return std::nullopt;
  return stack;
}

// Items and cuts of several materials always move in whole items.
bool moves_whole_items(const Stack& stack, const ItemSet& items) {
  return stack.cells.has_value() || items.contains(stack.material);
}

}  // namespace

Inventory::Inventory(std::optional<uint32_t> main_size, std::span<const ViewSize> registered)
    : main_fixed(main_size.has_value()) {
  views.push_back(Slots{std::string(kMainView), std::vector<std::optional<Stack>>(main_size.value_or(kMainSlots))});
  for (const ViewSize& v : registered) {
    // view() answers the first match and the main is already in place, so a second view of that
    // name could never be reached.
    if (v.name == kMainView) continue;
    views.push_back(Slots{v.name, std::vector<std::optional<Stack>>(v.slots)});
  }
}

Slots* Inventory::view(std::string_view name) {
  auto it = std::find_if(views.begin(), views.end(), [&](const Slots& s) { return s.name == name; });
  // Points into `views`, so it is good only until that vector is resized or replaced.
  return it == views.end() ? nullptr : &*it;
}

// Casting const away is sound because the other overload only searches and changes nothing.
const Slots* Inventory::view(std::string_view name) const { return const_cast<Inventory*>(this)->view(name); }

std::optional<Stack> Inventory::put_stack(std::string_view name, Stack stack) {
  if (stack.units == 0) return std::nullopt;
  Slots* v = view(name);
  if (v == nullptr) return stack;
  return put_into(*v, items, name == kMainView && main_fixed, std::move(stack));
}

bool Inventory::give_to_slot(std::string_view name, uint32_t slot, Stack stack) {
  // The checks come before any change, so a refusal leaves the slot as it was.
  if (stack.units == 0 || stack.units > stack.limit()) return false;
  if (stack.units % stack.grain(items) != 0) return false;
  if (moves_whole_items(stack, items) && stack.shape == 0u) return false;
  Slots* v = view(name);
  if (v == nullptr || slot >= v->slots.size()) return false;
  std::optional<Stack>& target = v->slots[slot];
  if (!target) {
    target = std::move(stack);
    return true;
  }
  if (!target->same_kind(stack.key())) return false;
  const uint32_t limit = stack.limit();
  // Clicks can fill a slot past the limit, and a plain subtraction would then wrap: with 2450
  // units and a limit of 2430 the room is 0.
  const uint32_t room = target->units < limit ? limit - target->units : 0;
  if (room < stack.units) return false;
  return target->merge(stack).ok();
}

uint32_t Inventory::take(std::string_view name, const StackKey& key, uint32_t wanted) {
  Slots* v = view(name);
  return v == nullptr ? 0 : v->take(items, std::nullopt, key, wanted);
}

uint32_t Inventory::take_from_slot(std::string_view name, uint32_t slot, const StackKey& key, uint32_t wanted) {
  Slots* v = view(name);
  if (v == nullptr || slot >= v->slots.size()) return 0;
  std::optional<Stack>& held = v->slots[slot];
  if (!held || !held->same_kind(key)) return 0;
  // Wanting 40 of 54 units with a grain of 27 takes 27; wanting less than one grain takes nothing.
  const uint32_t amount = inventory::round_to_grain(std::min(wanted, held->units), held->grain(items));
  held->units -= amount;
  if (held->units == 0) held.reset();
  return amount;
}

bool Inventory::would_fit(std::string_view name, std::span<const Stack> stacks) const {
  // Views other than a fixed main grow when they run out of slots.
  if (name != kMainView || !main_fixed) return true;
  const Slots* main = view(kMainView);
  if (main == nullptr) return true;
  // Only the main view can change under the trial gives, so a copy of it serves.
  Slots trial = *main;
  for (const Stack& stack : stacks) {
    // The stacks go into the same copy one after another, so each finds only the room the earlier
    // ones left.
    if (put_into(trial, items, true, stack)) return false;
  }
  return true;
}

std::vector<Stack> Inventory::consolidate(std::string_view name) const {
  const Slots* v = view(name);
  if (v == nullptr) return {};
  std::vector<Stack> stacks;
  for (const std::optional<Stack>& slot : v->slots) {
    // Copies are gathered, so the view itself is not merged or reordered.
    if (slot) stacks.push_back(*slot);
  }
  return inventory::consolidate_owned(std::move(stacks));
}

bool Inventory::swap_offhand(std::string_view name, uint32_t slot) {
  Slots* v = view(name);
  // The size check keeps index 27 inside the row, as a registered view may be shorter than 28
  // slots. Any view long enough is accepted, not just the main.
  if (v == nullptr || slot == kOffhandSlot || slot >= v->slots.size() || v->slots.size() < kMainSlots) return false;
  if (!v->slots[slot] && !v->slots[kOffhandSlot]) return false;
  std::swap(v->slots[slot], v->slots[kOffhandSlot]);
  return true;
}

bool Inventory::put_back_carried(std::string_view name) {
  if (!carried) return false;
  // Gives a copy, so the cursor still holds its stack if nothing fits.
  std::optional<Stack> leftover = put_stack(name, *carried);
  const uint32_t left = leftover ? leftover->units : 0;
  if (left >= carried->units) return false;
  carried = std::move(leftover);
  return true;
}

std::optional<Stack> Inventory::give_to_carried(std::string_view name, Stack stack) {
  // A stack of nothing must not become the cursor's: it would later land in a
  // slot as an empty stack.
  if (stack.units == 0) return std::nullopt;
  if (!carried) {
    carried = std::move(stack);
    return std::nullopt;
  }
  // The same kind is also refused when the sum would pass u32; the stack then goes to the view
  // like one of another kind.
  if (carried->merge(stack).ok()) return std::nullopt;
  return put_stack(name, std::move(stack));
}

std::optional<Stack> Inventory::split_carried(SplitMode mode) {
  if (!carried) return std::nullopt;
  // A stack of no units is dropped instead of being handed out as an empty piece.
  if (carried->units == 0) {
    carried.reset();
    return std::nullopt;
  }
  uint32_t amount = carried->units;
  if (mode != SplitMode::All) {
    if (moves_whole_items(*carried, items)) {
      // Grain and One mean the same here: from 54 carried sword units, either takes one item of
      // 27.
      amount = carried->grain(items);
    } else if (mode == SplitMode::Grain) {
      amount = std::max<uint32_t>(std::min(std::max<uint32_t>(slot_grain, 1), carried->units_per_item()), 1);
    } else {
      amount = 1;
    }
  }
  // Capped at what is carried, so 13 units come off together when a step is 27.
  Stack piece = carried->split_units(std::min(amount, carried->units)).value();
  if (carried->units == 0) carried.reset();
  return piece;
}

}  // namespace varnok
