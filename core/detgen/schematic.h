// Schematics: structures built once (usually while a mod loads) and stamped
// many times, as an ordered list of block writes relative to a root block.
// Each write names the cells it covers, so a stamp is a merge write. A
// schematic never changes once built, and carries its extents so a stamper
// knows how far it reaches without walking the list.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/cells.h"
#include "core/error.h"

namespace varnok {

struct SchematicBlock {
  int32_t dx = 0, dy = 0, dz = 0;
  MaterialId material = 0;  // 0 (air) carves
  uint32_t mask = 0;        // 27-bit cell mask, bit x + 3y + 9z
  friend bool operator==(const SchematicBlock&, const SchematicBlock&) = default;
};

// A point of a path and the path's radius there, in blocks from the root.
struct ShapePoint {
  double x = 0, y = 0, z = 0, r = 0;
};

struct PathShape {
  std::vector<ShapePoint> points;  // two at least
};
struct EllipsoidShape {
  double centre[3] = {0, 0, 0};
  double radii[3] = {1, 1, 1};  // each above zero (or NaN, covering nothing)
};
struct CellsShape {
  int32_t at[3] = {0, 0, 0};  // a block
  uint32_t mask = 0;          // only the low 27 bits count
};

struct ShapeSpec {
  std::variant<PathShape, EllipsoidShape, CellsShape> kind;
  MaterialId material = 0;
  int32_t priority = 0;
  double rough = 0;  // ignored by cells shapes
};

// Why shapes could not be cut into a schematic: the 1-based number of the
// shape at fault and what is wrong with it.
struct ShapeError {
  size_t shape = 0;
  std::string problem;
  friend bool operator==(const ShapeError&, const ShapeError&) = default;
};

struct Schematic {
  // How far any write may lie from the root along each axis, in blocks. A
  // stamper's work grows with the reach (scatter visits every root square
  // the reach allows), so a mod may not ask for an unbounded one.
  static constexpr int32_t kMaxOffset = 128;
  // The most cells one shape's box may hold when shapes are rasterised.
  static constexpr int64_t kMaxShapeBoxCells = int64_t{1} << 24;

  std::vector<SchematicBlock> blocks;  // never empty once built by a script
  int32_t reach_x = 0;                 // largest |dx|
  int32_t reach_z = 0;                 // largest |dz|
  int32_t min_dy = 0;                  // smallest dy, never above 0
  int32_t max_dy = 0;                  // largest dy, never below 0

  // The blocks with their extents; offsets must lie within kMaxOffset.
  static Schematic with_extents(std::vector<SchematicBlock> blocks);
  // The largest |offset| of an entry, over all three axes.
  static int64_t farthest(const SchematicBlock& block);

  // Rasterises the shapes at cell resolution, the highest priority (then the
  // later shape) taking each cell. The result may be empty. A shape whose box
  // reaches beyond kMaxOffset or holds more than kMaxShapeBoxCells cells is
  // refused before anything is rasterised.
  static Result<Schematic, ShapeError> from_shapes(const std::vector<ShapeSpec>& shapes);

  // The entries turned `turn` quarter turns about the vertical through the
  // root: one turn takes +z to +x and +x to -z; masks turn with their blocks.
  std::vector<SchematicBlock> rotated(uint32_t turn) const;
};

// The rough step of a cell, -4 to 4: a hash of its coordinates alone, so
// every shape and every call agree on it.
int32_t rough_step(int64_t x, int64_t y, int64_t z);

}  // namespace varnok
