/*
 * Computes the extents that stampers rely on and turns block lists about the root, with saturating
 * arithmetic so that extreme offsets cannot overflow.
 */
#include "core/detgen/schematic.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/block.h"

namespace varnok {

namespace {

// The lowest int32 has no positive counterpart, so negating it would overflow; it becomes the
// largest int32 instead.
int32_t negate_sat(int32_t v) { return v == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -v; }

}  // namespace

// The 64-bit result can hold the magnitude of the lowest int32, 2^31, which lets a caller check
// offsets before `with_extents` clamps them.
int64_t Schematic::farthest(const SchematicBlock& b) {
  return std::max({std::llabs(b.dx), std::llabs(b.dy), std::llabs(b.dz)});
}

Schematic Schematic::with_extents(std::vector<SchematicBlock> blocks) {
  Schematic s;
  s.blocks = std::move(blocks);
  auto magnitude = [](int32_t v) {
    return static_cast<int32_t>(std::min<int64_t>(std::llabs(v), std::numeric_limits<int32_t>::max()));
  };
  // The extents start at 0, so the root counts as covered even when no entry lies on it.
  for (const SchematicBlock& b : s.blocks) {
    s.reach_x = std::max(s.reach_x, magnitude(b.dx));
    s.reach_z = std::max(s.reach_z, magnitude(b.dz));
    s.min_dy = std::min(s.min_dy, b.dy);
    s.max_dy = std::max(s.max_dy, b.dy);
  }
  return s;
}

std::vector<SchematicBlock> Schematic::rotated(uint32_t turn) const {
  const uint32_t t = turn & 3;
  std::vector<SchematicBlock> out;
  out.reserve(blocks.size());
  for (SchematicBlock b : blocks) {
    // Both offsets are read first, since each case overwrites them. One turn takes (dx, dz) = (2,
    // 5) to (5, -2).
    const int32_t dx = b.dx, dz = b.dz;
    switch (t) {
      case 1: b.dx = dz, b.dz = negate_sat(dx); break;
      case 2: b.dx = negate_sat(dx), b.dz = negate_sat(dz); break;
      case 3: b.dx = negate_sat(dz), b.dz = dx; break;
      default: break;
    }
    b.mask = block::rotate_mask(b.mask, turn);
    out.push_back(b);
  }
  return out;
}

}  // namespace varnok
