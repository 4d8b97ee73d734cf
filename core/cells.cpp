/*
 * Splits world positions into a chunk and a cell offset, and works out what a block holds.
 * Counting, emptiness, expansion and equality are written on the non-owning BlockStateRef, and
 * BlockState reaches them through ref(). Counting and equality take a Partial's mask as stored,
 * while canonical() drops the bits above 26 and reduces a state to the simplest kind that can hold
 * it.
 */
#include "core/cells.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/text.h"

namespace varnok {

namespace {

void split_axis(double p, int32_t& chunk, float& offset) {
  float q = static_cast<float>(p * 0.0625);
  // Saturating: NaN gives 0, values beyond the i32 range its nearest bound.
  chunk = saturating_cast<int32_t>(std::floor(q));
  // Worked in double from the chunk already chosen, so a quotient that rounded up shows as a
  // negative offset: 268435455.5 gives chunk 16777216 and offset -1.5.
  offset = static_cast<float>((p - static_cast<double>(chunk) * 16.0) * 3.0);
}

}  // namespace

SplitPosition split_world_position(double x, double y, double z) {
  SplitPosition out;
  split_axis(x, out.chunk.x, out.offset[0]);
  split_axis(y, out.chunk.y, out.offset[1]);
  split_axis(z, out.chunk.z, out.offset[2]);
  return out;
}

uint32_t BlockCells::occupancy_mask() const {
  static_assert(kAir == 0 && kCellsPerBlock == 27);
  // Four cells at a time: a 16-bit lane's top bit is set when the lane is not
  // zero, and one multiply gathers the four top bits into the word's top four.
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 24; i += 4) {
    const uint64_t x = uint64_t{cells[i]} | uint64_t{cells[i + 1]} << 16 | uint64_t{cells[i + 2]} << 32 |
                       uint64_t{cells[i + 3]} << 48;
    // Adding 0x7FFF to a lane's low 15 bits carries into bit 15 exactly when they are not all
    // zero, and never into the next lane. The OR with x covers ids from 0x8000 up.
    const uint64_t set = (((x & 0x7FFF7FFF7FFF7FFF) + 0x7FFF7FFF7FFF7FFF) | x) & 0x8000800080008000;
    // Bits 15, 31, 47 and 63 land on 60 to 63 in cell order. The other partial products hit
    // distinct lower bits or overflow, so no carry disturbs the result.
    mask |= static_cast<uint32_t>((set * 0x0000200040008001) >> 60) << i;
  }
  for (uint32_t i = 24; i < kCellsPerBlock; ++i) mask |= uint32_t{cells[i] != kAir} << i;
  return mask;
}

std::vector<MaterialMask> BlockCells::material_masks() const {
  std::vector<MaterialMask> out;
  for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
    MaterialId m = cells[i];
    if (m == kAir) continue;
    // Keeping out sorted lets one search find either the entry to extend or the place to insert.
    auto it = std::lower_bound(out.begin(), out.end(), m,
                               [](const MaterialMask& e, MaterialId id) { return e.material < id; });
    if (it != out.end() && it->material == m) {
      it->mask |= 1u << i;
    } else {
      out.insert(it, MaterialMask{m, 1u << i});
    }
  }
  return out;
}

uint32_t BlockStateRef::cell_count() const {
  switch (kind) {
    case BlockKind::Uniform:
      return material == kAir ? 0 : kCellsPerBlock;
    case BlockKind::Partial:
      return material == kAir ? 0 : static_cast<uint32_t>(std::popcount(mask));
    case BlockKind::Mixed:
      return static_cast<uint32_t>(std::popcount(cells->occupancy_mask()));
  }
  return 0;
}

bool BlockStateRef::is_empty() const {
  switch (kind) {
    case BlockKind::Uniform:
      return material == kAir;
    case BlockKind::Partial:
      return mask == 0 || material == kAir;
    case BlockKind::Mixed:
      return cells->occupancy_mask() == 0;
  }
  return true;
}

BlockCells BlockStateRef::expand() const {
  switch (kind) {
    case BlockKind::Uniform:
      return BlockCells::filled(material);
    case BlockKind::Partial: {
      BlockCells out;
      for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
        if (mask & (1u << i)) out[i] = material;
      }
      return out;
    }
    case BlockKind::Mixed:
      return *cells;
  }
  return {};
}

bool operator==(const BlockStateRef& a, const BlockStateRef& b) {
  // A full Partial therefore differs from a Uniform of the same material; compare canonical forms
  // to compare contents.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case BlockKind::Uniform:
      return a.material == b.material;
    case BlockKind::Partial:
      return a.material == b.material && a.mask == b.mask;
    case BlockKind::Mixed:
      return *a.cells == *b.cells;
  }
  return false;
}

BlockState BlockState::canonical() const {
  switch (kind) {
    case BlockKind::Uniform:
      return uniform(material);
    case BlockKind::Partial: {
      // The high bits must go first, or 0xFFFFFFFF would miss the full test and 0xF8000000 the
      // empty one.
      uint32_t k = mask & kOccupancyFull;
      if (material == kAir || k == 0) return uniform(kAir);
      if (k == kOccupancyFull) return uniform(material);
      return partial(material, k);
    }
    case BlockKind::Mixed: {
      MaterialId first = kAir;
      uint32_t occupied = 0;
      for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
        MaterialId m = cells[i];
        if (m == kAir) continue;
        if (first == kAir) {
          first = m;
        } else if (m != first) {
          return mixed(cells);
        }
        occupied |= 1u << i;
      }
      if (first == kAir) return uniform(kAir);
      if (occupied == kOccupancyFull) return uniform(first);
      return partial(first, occupied);
    }
  }
  return uniform(kAir);
}

}  // namespace varnok
