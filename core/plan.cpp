/*
 * Adds entries to a plan as flat block indices and turns those indices back into coordinates. Both
 * directions must keep the same order, with x running fastest, then y, then z.
 */
#include "core/plan.h"

namespace varnok {

uint32_t Plan::index_of(uint16_t x, uint16_t y, uint16_t z) const {
  return (uint32_t{z} * size_y + y) * size_x + x;
}

Result<void, PlanError> Plan::set_cell(uint16_t x, uint16_t y, uint16_t z, std::string_view name, uint32_t mask) {
  if (x >= size_x || y >= size_y || z >= size_z) {
    return PlanError{PlanError::Kind::OutsideBox, x, y, z, size_x, size_y, size_z};
  }
  if (mask == 0) return {};
  // Checked before the name lookup, so a refused entry can't leave an unused name behind.
  if (cells.size() >= kMaxCells) return PlanError{PlanError::Kind::TooManyCells};
  size_t found = 0;
  while (found < names.size() && names[found] != name) ++found;
  if (found == names.size()) {
    // The limit keeps `found` at 65535 or less, so it fits the entry's 16-bit name.
    if (names.size() >= kMaxNames) return PlanError{PlanError::Kind::PaletteFull};
    names.emplace_back(name);
  }
  cells.push_back(PlanCell{index_of(x, y, z), static_cast<uint16_t>(found), mask});
  return {};
}

PlanPlace Plan::cell_position(const PlanCell& cell) const {
  const uint32_t sx = size_x;
  // In a box 4 wide and 3 high a layer is 12, so index 17 gives x = 1, y = 4 % 3 = 1 and z = 1.
  const uint32_t layer = sx * size_y;
  return PlanPlace{cell.mask, static_cast<uint16_t>(cell.index % sx),
                   static_cast<uint16_t>((cell.index / sx) % size_y), static_cast<uint16_t>(cell.index / layer),
                   cell.name};
}

}  // namespace varnok
