/*
 * Turns removed cells into loose stacks, either directly or through a drops table. Table shares
 * are computed in 27ths: whole units are summed per target and the rest is written back to the
 * caller's remainders.
 */
#include "core/inventory/yield.h"

#include <algorithm>
#include <limits>

namespace varnok::inventory {

namespace {

constexpr uint32_t kMaxUnits = std::numeric_limits<uint32_t>::max();

Stack loose(MaterialId material, uint32_t units) {
  Stack s;
  s.material = material;
  s.units = units;
  return s;
}

}  // namespace

std::vector<Stack> dig_yield(std::optional<std::span<const DropEntry>> answered, DigRemainders& remainders,
                             MaterialId material, uint32_t cells,
                             std::optional<std::span<const DropEntry>> registered) {
  // An answered table that is empty still counts as present, so it pays nothing instead of falling
  // back.
  const std::optional<std::span<const DropEntry>> table = answered ? answered : registered;
  if (!table) {
    if (material == kAir || cells == 0) return {};
    return {loose(material, cells)};
  }

  std::map<MaterialId, uint32_t> totals;
  for (const DropEntry& entry : *table) {
    // A target not seen before starts at 0. The reference writes through, so a repeated target
    // continues from the remainder its previous entry left: 13 cells at 4 units make 52, paying 1
    // and leaving 25.
    uint32_t& remainder = remainders[entry.target];
    // A product of two u32 plus a remainder fits in 64 bits whatever the remainder held.
    const uint64_t accumulated = uint64_t{cells} * entry.units_per_block + remainder;
    remainder = static_cast<uint32_t>(accumulated % UNITS_PER_BLOCK);
    const uint32_t paid = static_cast<uint32_t>(std::min<uint64_t>(accumulated / UNITS_PER_BLOCK, kMaxUnits));
    if (paid == 0) continue;
    uint32_t& total = totals[entry.target];
    total = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{total} + paid, kMaxUnits));
  }

  std::vector<Stack> out;
  for (const auto& [target, units] : totals) {
    if (target != kAir && units > 0) out.push_back(loose(target, units));
  }
  return out;
}

}  // namespace varnok::inventory
