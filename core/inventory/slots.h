// One named row of slots: a player's view, or a container in the world. Gives
// fill slots up to the stack limit and hand back what did not fit; takes move
// whole grains of exactly one kind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/inventory/stack.h"

namespace varnok {

struct Slots {
  // "player:main", a registered view's id, or a container's name.
  std::string name;
  // Slot 0 first; an empty slot holds nothing. Never resized here.
  std::vector<std::optional<Stack>> slots;

  // Gives `stack` into the named slot, or into the whole row in index order:
  // first topping up stacks of its kind by whole grains, then filling empty
  // slots. Returns what did not fit.
  std::optional<Stack> give(const ItemSet& items, std::optional<uint32_t> slot, Stack stack);
  // Takes up to `wanted` units of exactly the key's kind, by whole grains of each
  // held stack, from the named slot or the whole row. Returns the units taken.
  uint32_t take(const ItemSet& items, std::optional<uint32_t> slot, const StackKey& key, uint32_t wanted);

  // The same with no items (containers): everything moves by the unit.
  std::optional<Stack> give_plain(std::optional<uint32_t> slot, Stack stack);
  uint32_t take_plain(std::optional<uint32_t> slot, const StackKey& key, uint32_t wanted);

  // Units held of exactly the key's kind, stopping at the u32 maximum.
  uint32_t count_matching(const StackKey& key) const;

  friend bool operator==(const Slots&, const Slots&) = default;
};

namespace inventory {

// `n` rounded down to a multiple of `grain` (a grain of 0 counts as 1).
uint32_t round_to_grain(uint32_t n, uint32_t grain);

// The merge pass of a give: tops up each slot in `slots` holding the stack's kind
// to the stack limit, by whole grains, taking the units off `stack`.
void top_up(std::span<std::optional<Stack>> slots, const ItemSet& items, Stack& stack);

}  // namespace inventory

}  // namespace varnok
