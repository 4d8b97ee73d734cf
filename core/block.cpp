/*
 * Implements the geometry of a block's 27 cells: turning and tipping them, finding open faces,
 * planning placements, writing them as edits, and ordering cells and chunks. A cell's index is x +
 * 3y + 9z and bit i of a mask stands for cell i, so masks and cell arrays share the same
 * permutation tables. The two placement planners yield a PlacePlan, whose mask can be tested
 * against bodies and handed to placement_edits. No state is kept: the random choices come from
 * streams seeded by the arguments, so equal input gives equal output.
 */
#include "core/block.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "core/detgen/rng.h"

namespace varnok {

namespace {

using Perm = std::array<uint8_t, 27>;  // source cell index -> destination cell index

template <typename F>
constexpr Perm make_perm(F move) {
  // p[i] is where cell i goes. The move must map the grid onto itself one to one, or permute_mask
  // would merge cells and permute_cells would leave gaps.
  Perm p{};
  for (uint32_t i = 0; i < 27; ++i) p[i] = static_cast<uint8_t>(cell_index(move(cell_coord_at(i))));
  return p;
}

// Cell 0 at (0, 0, 0) goes to (0, 0, 2), index 18. The y coordinate is untouched, so layers stay
// level.
constexpr CellCoord quarter_turn(CellCoord c) { return {c.z, c.y, 2 - c.x}; }

// Indexed by turns % 4; three turns one way equal one turn back.
constexpr std::array<Perm, 4> kTurns = {
    make_perm([](CellCoord c) { return c; }),
    make_perm([](CellCoord c) { return quarter_turn(c); }),
    make_perm([](CellCoord c) { return quarter_turn(quarter_turn(c)); }),
    make_perm([](CellCoord c) { return quarter_turn(quarter_turn(quarter_turn(c))); }),
};
// Onto its side: the top layer becomes the layer z = 2.
constexpr Perm kTip = make_perm([](CellCoord c) { return CellCoord{c.x, 2 - c.z, c.y}; });

uint32_t permute_mask(uint32_t mask, const Perm& p) {
  uint32_t out = 0;
  // Only the low 27 bits are read, so stray higher bits are dropped here.
  for (uint32_t i = 0; i < 27; ++i) {
    if (mask >> i & 1) out |= 1u << p[i];
  }
  return out;
}

BlockCells permute_cells(const BlockCells& in, const Perm& p) {
  BlockCells out;
  for (uint32_t i = 0; i < 27; ++i) out[p[i]] = in[i];
  return out;
}

// Quarter turns that face the placer: the dz rule wins a tie, and a NaN fails
// every comparison.
uint32_t turns_toward(float dx, float dz) {
  // (-1, -1) is a tie and gives 2 turns, (1, 0.5) gives 1. A NaN dx fails both tests below and
  // gives 3.
  if (std::fabs(dz) >= std::fabs(dx)) return dz >= 0 ? 0 : 2;
  return dx >= 0 ? 1 : 3;
}

template <typename F>
constexpr uint32_t mask_where(F on_face) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < 27; ++i) {
    if (on_face(cell_coord_at(i))) m |= 1u << i;
  }
  return m;
}

// The order must match the kFace bits, since open_faces_of_mask reports entry f as bit 1 << f.
constexpr std::array<uint32_t, 6> kFaceCells = {
    mask_where([](CellCoord c) { return c.x == 0; }), mask_where([](CellCoord c) { return c.x == 2; }),
    mask_where([](CellCoord c) { return c.y == 0; }), mask_where([](CellCoord c) { return c.y == 2; }),
    mask_where([](CellCoord c) { return c.z == 0; }), mask_where([](CellCoord c) { return c.z == 2; }),
};

uint8_t open_faces_of_mask(uint32_t occupied) {
  uint8_t open = 0;
  for (size_t f = 0; f < kFaceCells.size(); ++f) {
    // A face is closed only when all nine of its cells are filled. A missing cell 0 opens three
    // faces, a missing centre cell 13 none.
    if ((occupied & kFaceCells[f]) != kFaceCells[f]) open |= static_cast<uint8_t>(1u << f);
  }
  return open;
}

MaterialId material_at(BlockStateRef s, uint32_t i) {
  switch (s.kind) {
    case BlockKind::Uniform:
      return s.material;
    case BlockKind::Partial:
      return (s.mask >> i & 1) ? s.material : kAir;
    case BlockKind::Mixed:
      return (*s.cells)[i];
  }
  return kAir;
}

// Bits above 26 are masked off first, so a mask of all ones counts 27 and not 32.
uint32_t cell_count(uint32_t mask) { return static_cast<uint32_t>(std::popcount(mask & kOccupancyFull)); }

PlacePlan plan_at(BlockPos b, uint32_t mask, uint32_t cost) { return {b.x, b.y, b.z, mask, cost}; }

// The absolute cell coordinates of cell `i` of block `b` (wrapping, as world_cell).
CellPos cell_of_block(BlockPos b, uint32_t i) { return world_cell(b, cell_coord_at(i)); }

CellEdit cell_edit(BlockPos b, uint32_t i, MaterialId material) {
  const CellPos c = cell_of_block(b, i);
  return {CellEdit::Kind::Cell, material, c.x, c.y, c.z, 0};
}

int32_t saturating_add(int32_t a, int32_t d) {
  // The sum is formed in 64 bits, where it cannot overflow, then clamped: INT32_MAX + 1 stays
  // INT32_MAX.
  const int64_t s = static_cast<int64_t>(a) + d;
  return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

}  // namespace

uint8_t open_faces(BlockStateRef state) {
  switch (state.kind) {
    case BlockKind::Uniform:
      return state.material == kAir ? kAllFacesOpen : 0;
    case BlockKind::Partial:
      // A partial block of air is open on all sides whatever its mask says.
      return state.material == kAir ? kAllFacesOpen : open_faces_of_mask(state.mask);
    case BlockKind::Mixed:
      return open_faces_of_mask(state.cells->occupancy_mask());
  }
  return kAllFacesOpen;
}

BlockCells rotated(const BlockCells& cells, uint32_t turns) { return permute_cells(cells, kTurns[turns % 4]); }

BlockCells oriented(const BlockCells& cells, Facing aimed, float dx, float dz) {
  if (aimed.none()) return cells;
  BlockCells out = rotated(cells, turns_toward(dx, dz));
  // The tip must follow the turn. With two turns, cell 0 goes to 20 and then tips to 2; tipping
  // first would send it to 6 and then to 26.
  if (aimed.y == 0) out = permute_cells(out, kTip);
  return out;
}

std::string_view PlaceError::message() const {
  switch (kind) {
    case Kind::NotCarrying:
      return "you are not carrying any of that";
    case Kind::AlreadyFilled:
      return "there is already something there";
    case Kind::BodyInTheWay:
      return "someone is standing there";
    case Kind::WholeOrNothing:
      return "that is one piece; it goes down whole or not at all";
    case Kind::NotFlat:
      return "this is not flat ground";
  }
  // Reached only when kind holds a value outside the enumerators, which a cast from a byte can
  // produce.
  return "you are not carrying any of that";
}

bool PlacePlan::touches_bodies(std::span<const BodyBox> bodies) const {
  const uint32_t cells = mask & kOccupancyFull;
  if (cells == 0 || bodies.empty()) return false;
  // Widened before multiplying, because a block coordinate times 3 can exceed 32 bits.
  const int64_t origin[3] = {int64_t{x} * 3, int64_t{y} * 3, int64_t{z} * 3};
  for (const BodyBox& box : bodies) {
    const int32_t chunk[3] = {box.chunk.x, box.chunk.y, box.chunk.z};
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      const double base = static_cast<double>(chunk[a]) * 48.0;
      // The box becomes an inclusive range of whole cells. A max of 1.0 in chunk 0 gives hi = 0
      // and stays out of cell 1, while 12.5 in chunk 6 gives ceil(300.5) - 1 = 300.
      lo[a] = std::floor(base + static_cast<double>(box.min[a]));
      hi[a] = std::ceil(base + static_cast<double>(box.max[a])) - 1.0;
    }
    for (uint32_t i = 0; i < 27; ++i) {
      if (!(cells >> i & 1)) continue;
      const CellCoord c = cell_coord_at(i);
      const double at[3] = {static_cast<double>(origin[0] + c.x), static_cast<double>(origin[1] + c.y),
                            static_cast<double>(origin[2] + c.z)};
      // Written so that a NaN bound never counts as inside.
      bool inside = true;
      for (int a = 0; a < 3; ++a) inside = inside && lo[a] <= at[a] && at[a] <= hi[a];
      if (inside) return true;
    }
  }
  return false;
}

Result<PlacePlan, PlaceError> brush_placement(CellPos cell, uint32_t units, bool shaped, uint32_t shape_mask,
                                              bool single_cell, uint32_t occupancy) {
  const BlockPos b = block_of(cell);
  // Tested before the branches because the single-cell plan costs 1 unit and does not look at
  // units again.
  if (units == 0) return PlaceError{PlaceError::Kind::NotCarrying};
  const uint32_t shape = shape_mask & kOccupancyFull;
  // A shape with no cells or all 27 falls through and is handled as loose material, which may go
  // down in part.
  if (shaped && shape != 0 && shape != kOccupancyFull) {
    const uint32_t cost = cell_count(shape);
    if (units < cost) return PlaceError{PlaceError::Kind::NotCarrying};
    return plan_at(b, shape, cost);
  }
  if (single_cell) return plan_at(b, 1u << cell_index(cell_coord_of(cell)), 1);
  const uint32_t free = ~occupancy & kOccupancyFull;
  if (free == 0) return PlaceError{PlaceError::Kind::AlreadyFilled};
  // With 18 free cells, 5 units fill 5 cells and 1000 units fill 18; the cost equals the cells
  // filled.
  const uint32_t n = std::min(cell_count(free), units);
  return plan_at(b, block::first_cells(free, n), n);
}

Result<PlacePlan, PlaceError> whole_shape_placement(CellPos cell, uint32_t units, const BlockCells& stack_cells) {
  const uint32_t mask = stack_cells.occupancy_mask();
  const uint32_t cost = cell_count(mask);
  // An empty stack costs 0 and would pass the units test, so it is refused by its mask.
  if (mask == 0 || units < cost) return PlaceError{PlaceError::Kind::NotCarrying};
  return plan_at(block_of(cell), mask, cost);
}

std::array<uint8_t, 27> crumble_order(uint64_t world_seed, BlockPos block, double dx, double dy, double dz) {
  std::array<uint8_t, 27> order;
  for (uint8_t i = 0; i < 27; ++i) order[i] = i;
  // The direction is not part of the seed, so a block has one shuffle whichever side it is dug
  // from.
  RngStream rng = rng_stream(world_seed, block.x, block.y, block.z, "dig:crumble");
  // Fisher-Yates from the top: step i swaps slot i with one of the slots 0 to i. Changing the
  // order of the draws changes the result.
  for (uint32_t i = 26; i >= 1; --i) std::swap(order[i], order[rng.below(i + 1)]);

  const double ax = std::fabs(dx), ay = std::fabs(dy), az = std::fabs(dz);
  int axis;  // 0 x, 1 y, 2 z
  double component;
  // z must beat both others and x must beat y, so z loses its ties and y wins over x. A zero
  // direction ends on y with component 0, which counts as positive and starts at the top layer.
  if (az > ax && az > ay) {
    axis = 2, component = dz;
  } else if (ax > ay) {
    axis = 0, component = dx;
  } else {
    axis = 1, component = dy;
  }
  const bool facing_positive = component >= 0;
  auto layer = [&](uint8_t i) {
    const CellCoord c = cell_coord_at(i);
    const int32_t v = axis == 0 ? c.x : axis == 1 ? c.y : c.z;
    return facing_positive ? 2 - v : v;
  };
  // Stability keeps the shuffled order within each layer; without it the result could differ
  // between library implementations.
  std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return layer(a) < layer(b); });
  return order;
}

std::array<BlockPos, 3> random_tick_blocks(uint64_t world_seed, ChunkPos chunk, uint64_t tick) {
  RngStream rng = rng_stream(world_seed + tick, chunk.x, chunk.y, chunk.z, "engine:random_tick");
  std::array<BlockPos, 3> out;
  for (BlockPos& b : out) {
    const uint64_t v = rng.next_u64();
    // x, y and z come from separate 4-bit fields of one draw, so each is 0 to 15 and the block
    // stays inside the chunk.
    const LocalBlockPos local{static_cast<int32_t>(v >> 52 & 15), static_cast<int32_t>(v >> 56 & 15),
                              static_cast<int32_t>(v >> 60 & 15)};
    b = world_block(chunk, local);
  }
  return out;
}

std::vector<ChunkPos> neighbourhood(ChunkPos centre, uint8_t horizontal, uint8_t vertical) {
  struct Entry {
    uint64_t key;
    uint32_t abs_dy;
    ChunkPos pos;
  };
  const int32_t a = horizontal, b = vertical;
  std::vector<Entry> entries;
  // An upper bound of (2a + 1) squared columns per layer, before the circle test drops the
  // corners.
  entries.reserve(static_cast<size_t>(2 * b + 1) * static_cast<size_t>(4 * a * a + 4 * a + 1));
  for (int32_t dy = -b; dy <= b; ++dy) {
    for (int32_t dz = -a; dz <= a; ++dz) {
      for (int32_t dx = -a; dx <= a; ++dx) {
        if (dx * dx + dz * dz > a * a) continue;
        const ChunkPos p{saturating_add(centre.x, dx), saturating_add(centre.y, dy), saturating_add(centre.z, dz)};
        // The key uses the distance actually reached, so saturated duplicates sort together.
        const int64_t rx = int64_t{p.x} - centre.x, ry = int64_t{p.y} - centre.y, rz = int64_t{p.z} - centre.z;
        // |dy| up to 2 gives a lift of 0, 3 gives 4 and 4 gives 8, which add 16 and 64 to the key
        // once squared.
        const int64_t lift = 4 * std::max<int64_t>(std::abs(ry), 2) - 8;
        entries.push_back(
            {static_cast<uint64_t>(rx * rx + rz * rz + lift * lift), static_cast<uint32_t>(std::abs(ry)), p});
      }
    }
  }
  // The position settles the remaining ties, so only identical entries compare equal and the
  // unstable sort still has one result.
  std::sort(entries.begin(), entries.end(), [](const Entry& l, const Entry& r) {
    if (l.key != r.key) return l.key < r.key;
    if (l.abs_dy != r.abs_dy) return l.abs_dy < r.abs_dy;
    return l.pos < r.pos;
  });
  std::vector<ChunkPos> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) {
    // Equal positions have equal keys and are adjacent after the sort, so comparing with the last
    // one kept is enough.
    if (out.empty() || out.back() != e.pos) out.push_back(e.pos);
  }
  return out;
}

namespace block {

uint32_t rotate_mask(uint32_t mask, uint32_t turns) { return permute_mask(mask, kTurns[turns % 4]); }

uint32_t orient_mask(uint32_t mask, Facing aimed, float dx, float dz) {
  if (aimed.none()) return mask & kOccupancyFull;
  uint32_t out = rotate_mask(mask, turns_toward(dx, dz));
  if (aimed.y == 0) out = permute_mask(out, kTip);
  return out;
}

uint32_t first_cells(uint32_t mask, uint32_t n) {
  mask &= kOccupancyFull;
  // Asking for too many cells is no error: the whole mask comes back.
  if (n >= cell_count(mask)) return mask;
  uint32_t out = 0;
  for (uint8_t i : kWalkOrder) {
    if (n == 0) break;
    if (mask >> i & 1) {
      out |= 1u << i;
      --n;
    }
  }
  return out;
}

std::vector<CellEdit> placement_edits(BlockPos block, uint32_t mask, MaterialId material, uint32_t occupancy,
                                      bool only_this_material) {
  mask &= kOccupancyFull;
  occupancy &= kOccupancyFull;
  std::vector<CellEdit> edits;
  if (mask == 0) return edits;
  // One cell is written as a Cell edit whatever the block holds, even when it completes the block.
  if (cell_count(mask) == 1) {
    edits.push_back(cell_edit(block, static_cast<uint32_t>(std::countr_zero(mask)), material));
    return edits;
  }
  if (occupancy != 0 && !only_this_material) {
    for (uint8_t i : kWalkOrder) {
      if (mask >> i & 1) edits.push_back(cell_edit(block, i, material));
    }
    return edits;
  }
  // A PartialBlock edit empties the cells outside its mask, so the cells already filled must be
  // joined in: occupancy {0} with mask {3, 9} writes {0, 3, 9}.
  const uint32_t result = occupancy | mask;
  if (result == kOccupancyFull) {
    edits.push_back({CellEdit::Kind::WholeBlock, material, block.x, block.y, block.z, 0});
  } else {
    edits.push_back({CellEdit::Kind::PartialBlock, material, block.x, block.y, block.z, result});
  }
  return edits;
}

std::vector<MaterialPiece> material_pieces(BlockPos block, const BlockCells& place, const BlockCells& current) {
  std::vector<MaterialPiece> pieces;
  BlockCells running = current;
  for (const MaterialMask& part : place.material_masks()) {
    // Air passes the test, so an empty block takes its first material as a block edit.
    const bool only_this = std::all_of(running.cells.begin(), running.cells.end(),
                                       [&](MaterialId m) { return m == kAir || m == part.material; });
    pieces.push_back(
        {part.material, placement_edits(block, part.mask, part.material, running.occupancy_mask(), only_this)});
    // Recording the piece keeps a later material from using a block edit that would wipe out this
    // one.
    for (uint32_t i = 0; i < 27; ++i) {
      if (part.mask >> i & 1) running[i] = part.material;
    }
  }
  return pieces;
}

std::vector<Stack> removed_materials(BlockStateRef before, BlockStateRef after) {
  std::vector<Stack> out;
  for (uint32_t i = 0; i < 27; ++i) {
    const MaterialId old = material_at(before, i);
    if (old == kAir || material_at(after, i) == old) continue;
    // out stays sorted by material, so the search finds either the stack to grow or the place to
    // insert a new one.
    auto at =
        std::lower_bound(out.begin(), out.end(), old, [](const Stack& s, MaterialId m) { return s.material < m; });
    if (at != out.end() && at->material == old) {
      ++at->units;
    } else {
      out.insert(at, Stack{old, std::nullopt, std::nullopt, 1, std::nullopt});
    }
  }
  return out;
}

}  // namespace block

}  // namespace varnok
