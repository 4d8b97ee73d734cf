// What digging a set of cells would give back, by the blocks' declared drops.
// Placing is measured with it: a player places cells out of the stack that
// digging them would yield, so a block that drops something else (ore that
// drops a gem) cannot be placed from that something else.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/inventory/stack.h"

namespace varnok::handle {

// A block's material to the material it drops. While `pass_through` is set
// every material drops as itself and the map is not read.
struct DropTable {
  std::map<MaterialId, MaterialId> drops;
  bool pass_through = false;
};

// The cells to place: a list of cell materials (cell x + 3y + 9z; a shorter
// list leaves the rest air, entries past 27 are ignored), or, when the list is
// empty, one material in the cells of a 27-bit mask.
struct PlacedCells {
  std::vector<MaterialId> cells;
  MaterialId material = 0;
  uint32_t mask = 0;
  std::optional<std::string> detail;
};

// The kind of stack the cells dig into, with 0 units: the caller counts them.
// None when a material drops nothing this table knows.
std::optional<Stack> dig_drops(const DropTable& table, const PlacedCells& placed);

}  // namespace varnok::handle
