// A plan: a box of blocks a mod captured, kept so that it can be built again
// elsewhere. Only blocks that hold something have entries, and materials are
// named by their registered names, so a plan outlives changes of material
// numbering and stamping it adds to the ground instead of carving a box out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnok {

// One (block, material) pair of a plan.
struct PlanCell {
  uint32_t index = 0;  // the block's place in the box: (z * size_y + y) * size_x + x
  uint16_t name = 0;   // into the plan's names
  uint32_t mask = 0;   // the cells this material fills; never 0
  friend bool operator==(const PlanCell&, const PlanCell&) = default;
};

struct PlanError {
  enum class Kind : uint8_t { TooManyCells, OutsideBox, PaletteFull };
  Kind kind = Kind::TooManyCells;
  // OutsideBox: the position asked for and the plan's size.
  uint16_t x = 0, y = 0, z = 0;
  uint16_t size_x = 0, size_y = 0, size_z = 0;
  friend bool operator==(const PlanError&, const PlanError&) = default;
};

// What `Plan::cell_position` gives back for an entry.
struct PlanPlace {
  uint32_t mask = 0;
  uint16_t x = 0, y = 0, z = 0;
  uint16_t name = 0;
  friend bool operator==(const PlanPlace&, const PlanPlace&) = default;
};

struct Plan {
  static constexpr size_t kMaxNames = 65536;
  static constexpr size_t kMaxCells = 65536;

  uint16_t size_x = 0, size_y = 0, size_z = 0;
  std::vector<std::string> names;  // in order of first use
  std::vector<PlanCell> cells;     // in the order they were added

  // The block index of a position inside the box, in 32-bit arithmetic.
  uint32_t index_of(uint16_t x, uint16_t y, uint16_t z) const;

  // Adds one block's share of one material. A mask of 0 stores nothing (but a
  // position outside the box is still refused); nothing merges entries. The
  // plan is unchanged on failure.
  Result<void, PlanError> set_cell(uint16_t x, uint16_t y, uint16_t z, std::string_view name, uint32_t mask);

  // The position of a stored entry. Needs size_x and size_y of at least 1.
  PlanPlace cell_position(const PlanCell& cell) const;

  friend bool operator==(const Plan&, const Plan&) = default;
};

}  // namespace varnok
