/*
 * Looks up the drop of each placed material and builds a stack of 0 units from the results, giving
 * none once a material has no drop.
 */
#include "server/records/dig_drops.h"

#include <algorithm>

namespace varnok::handle {
namespace {

std::optional<MaterialId> drop_of(const DropTable& table, MaterialId material) {
  if (table.pass_through) return material;
  auto it = table.drops.find(material);
  if (it == table.drops.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<Stack> dig_drops(const DropTable& table, const PlacedCells& placed) {
  std::optional<Stack> stack;
  if (!placed.cells.empty()) {
    BlockCells cells;  // all air
    const size_t n = std::min<size_t>(placed.cells.size(), kCellsPerBlock);
    for (size_t i = 0; i < n; ++i) {
      if (placed.cells[i] == kAir) continue;
      const std::optional<MaterialId> drop = drop_of(table, placed.cells[i]);
      if (!drop) return std::nullopt;
      cells.cells[i] = *drop;
    }
    stack = Stack::from_cells(cells, 1);
    if (!stack) return std::nullopt;
  } else {
    // Unlike in a list, air is not skipped here: without pass-through it needs an entry too.
    const std::optional<MaterialId> drop = drop_of(table, placed.material);
    if (!drop) return std::nullopt;
    stack.emplace();
    stack->material = *drop;
    // Extra bits are cut first, so 0xFFFFFFFF counts as full. Empty and full masks leave `shape`
    // unset; 0b101 is kept.
    const uint32_t mask = placed.mask & kOccupancyFull;
    if (mask != 0 && mask != kOccupancyFull) stack->shape = mask;
  }
  stack->units = 0;
  stack->detail = placed.detail;
  return stack;
}

}  // namespace varnok::handle
