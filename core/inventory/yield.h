// What a dig pays. By default a block pays itself, one unit per cell; a drops
// table names what each full block pays instead, and a partial dig pays its
// share, carrying the fractions over to the player's next dig so that digging a
// block cell by cell pays exactly what digging it whole pays.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/inventory/stack.h"

namespace varnok {

// One entry of a drops table: a material and the units it pays per full block.
struct DropEntry {
  MaterialId target = 0;
  uint32_t units_per_block = 0;
  friend bool operator==(const DropEntry&, const DropEntry&) = default;
};

// In the order the table was read; a target may appear more than once.
using DropsTable = std::vector<DropEntry>;

// Per player: the fraction of a unit, in 27ths (0 to 26), owed per target material.
using DigRemainders = std::map<MaterialId, uint32_t>;

namespace inventory {

// The loose stacks paid for `cells` removed cells of `material`, one per target
// in ascending material order. The table a hook answered for this dig wins over
// the material's registered one; with neither the block pays itself. Updates
// the remainders of every target the table names.
std::vector<Stack> dig_yield(std::optional<std::span<const DropEntry>> answered, DigRemainders& remainders,
                             MaterialId material, uint32_t cells,
                             std::optional<std::span<const DropEntry>> registered);

}  // namespace inventory

}  // namespace varnok
