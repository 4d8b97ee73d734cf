/*
 * Moves units between a caller's stack and one row of slots. Giving makes two passes over the same
 * candidate slots, first merging into stacks of the same kind and then filling empty ones; taking
 * makes one pass and clears slots that reach zero. The vector is never resized here, which keeps
 * the spans over it valid.
 */
#include "core/inventory/slots.h"

#include <algorithm>
#include <limits>

namespace varnok {

namespace inventory {

// For example, 40 with a grain of 27 gives 27, and 10 gives 0. Raising a grain of 0 to 1 avoids a
// division by zero.
uint32_t round_to_grain(uint32_t n, uint32_t grain) {
  grain = std::max<uint32_t>(grain, 1);
  return n - n % grain;
}

void top_up(std::span<std::optional<Stack>> slots, const ItemSet& items, Stack& stack) {
  const StackKey key = stack.key();
  const uint32_t limit = stack.limit();
  const uint32_t grain = stack.grain(items);
  for (std::optional<Stack>& slot : slots) {
    if (stack.units == 0) return;
    if (!slot || !slot->same_kind(key)) continue;
    // A slot may already hold more than the limit; the test keeps the unsigned subtraction from
    // wrapping.
    const uint32_t room = slot->units < limit ? limit - slot->units : 0;
    const uint32_t amount = round_to_grain(std::min(room, stack.units), grain);
    if (amount == 0) continue;
    // Within the limit the merge cannot overflow; should it fail all the same,
    // the amount goes back and nothing moves.
    Stack piece = stack.split_units(amount).value();
    if (!slot->merge(piece).ok()) stack.units += amount;
  }
}

}  // namespace inventory

namespace {

// The candidate slots: the one named, or all of them. Empty when the named slot
// does not exist.
std::span<std::optional<Stack>> candidates(std::vector<std::optional<Stack>>& slots, std::optional<uint32_t> slot) {
  if (!slot) return slots;
  if (*slot >= slots.size()) return {};
  return std::span(slots).subspan(*slot, 1);
}

}  // namespace

std::optional<Stack> Slots::give(const ItemSet& items, std::optional<uint32_t> slot, Stack stack) {
  if (stack.units == 0) return std::nullopt;
  if (slot && *slot >= slots.size()) return stack;
  const std::span<std::optional<Stack>> targets = candidates(slots, slot);
  inventory::top_up(targets, items, stack);
  const uint32_t limit = stack.limit();
  for (std::optional<Stack>& target : targets) {
    if (stack.units == 0) break;
    if (target) continue;
    // No grain rounding here: an odd remainder still gets a slot of its own.
    const uint32_t amount = std::min(limit, stack.units);
    Stack piece = stack;
    piece.units = amount;
    target = std::move(piece);
    stack.units -= amount;
  }
  if (stack.units == 0) return std::nullopt;
  return stack;
}

uint32_t Slots::take(const ItemSet& items, std::optional<uint32_t> slot, const StackKey& key, uint32_t wanted) {
  uint32_t still = wanted;
  for (std::optional<Stack>& target : candidates(slots, slot)) {
    if (still == 0) break;
    if (!target || !target->same_kind(key)) continue;
    // Rounding is done per slot: when 27 units of an item are wanted, slots of 13 and 14 give
    // nothing, though together they hold 27.
    const uint32_t amount = inventory::round_to_grain(std::min(still, target->units), target->grain(items));
    target->units -= amount;
    still -= amount;
    // Clearing destroys the slot's cells and detail, so the key must not borrow them from this row
    // while later slots are still compared with it.
    if (target->units == 0) target.reset();
  }
  return wanted - still;
}

std::optional<Stack> Slots::give_plain(std::optional<uint32_t> slot, Stack stack) {
  // With no items registered, only cuts of several materials keep a grain above 1, since grain()
  // looks at their cells too.
  return give(ItemSet{}, slot, std::move(stack));
}

uint32_t Slots::take_plain(std::optional<uint32_t> slot, const StackKey& key, uint32_t wanted) {
  return take(ItemSet{}, slot, key, wanted);
}

uint32_t Slots::count_matching(const StackKey& key) const {
  uint64_t total = 0;
  for (const std::optional<Stack>& slot : slots) {
    if (slot && slot->same_kind(key)) total += slot->units;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

}  // namespace varnok
