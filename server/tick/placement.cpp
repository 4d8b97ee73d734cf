/*
 * Carries a placement through a chain of stateless steps. The target from find_target fixes the
 * block, facing_vector and turn_stack turn the stack toward the eye, plan_placement picks the
 * cells and the cost, and edit_groups turns the units really taken into edits. The last two must
 * be given the same turned stack and the same ground mask, or the edits will not match the plan.
 */
#include "server/tick/placement.h"

#include <bit>
#include <cmath>

namespace varnok::tick {

namespace {

constexpr Facing kTopFace{0, 1, 0};
constexpr uint32_t kSubnodeBrush = 1;
// A floor block with at least this many ground cells is a floor to stand a
// block on, not one to fill.
constexpr uint32_t kSolidFloorCells = 21;

// Bits beyond the block's cells are dropped, so a mask made with ~ can be counted too.
uint32_t cell_count(uint32_t mask) { return static_cast<uint32_t>(std::popcount(mask & kOccupancyFull)); }

// The edit holds world cell coordinates, so cell 26 of block (0, 0, 0) becomes (2, 2, 2).
CellEdit air_cell(BlockPos b, uint32_t i) {
  const CellPos c = world_cell(b, cell_coord_at(i));
  return {CellEdit::Kind::Cell, kAir, c.x, c.y, c.z, 0};
}

}  // namespace

// Cells are tested before the shape, so a stack that has both counts as a cut.
StackKind kind_of(const Stack& stack) {
  if (stack.cells) return StackKind::Cut;
  if (stack.shape) return StackKind::Shaped;
  return StackKind::Plain;
}

bool is_whole(const SharedTables& tables, MaterialId material) { return tables.whole_materials.contains(material); }

uint32_t ground_mask(const SharedTables& tables, const BlockCells& block) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
    const MaterialId m = block[i];
    if (m != kAir && !tables.billboard_materials.contains(m)) mask |= 1u << i;
  }
  return mask;
}

bool holds_whole(const SharedTables& tables, const BlockCells& block) {
  for (MaterialId m : block.cells) {
    if (is_whole(tables, m)) return true;
  }
  return false;
}

bool holds_billboard(const SharedTables& tables, const BlockCells& block) {
  for (MaterialId m : block.cells) {
    if (tables.billboard_materials.contains(m)) return true;
  }
  return false;
}

Target find_target(const SharedTables& tables, CellPos c, Facing facing, const Stack& stack, uint8_t brush,
                   const BlockReader& read) {
  const StackKind kind = kind_of(stack);
  const CellPos below{c.x, c.y - 1, c.z};
  const BlockPos b = block_of(below);
  if (is_whole(tables, stack.material)) {
    if (kind != StackKind::Plain || facing != kTopFace) return {c, false};
    auto block = read(b);
    // Ground in the top layer holds the thing up, so it goes to the middle column of the block
    // above: over block (0, 0, 0) that is cell (1, 3, 1). A block that cannot be read counts as
    // having no such ground.
    if (block && (ground_mask(tables, *block) & kTopLayer) != 0) {
      return {{3 * b.x + 1, 3 * b.y + 3, 3 * b.z + 1}, false};
    }
    return {below, !tables.non_sweeping_materials.contains(stack.material)};
  }
  if (brush == kSubnodeBrush || kind != StackKind::Plain || facing != kTopFace) return {c, false};
  // Only a click at the very bottom of a block can drop into the block beneath. With c.y = 3 the
  // cells at 2 and 3 lie in different blocks and the check goes on; with c.y = 1 both lie in block
  // 0 and the target stays.
  if (floor_div(c.y - 1, kBlockCells) == floor_div(c.y, kBlockCells)) return {c, false};
  auto block = read(b);
  if (block && cell_count(ground_mask(tables, *block)) >= kSolidFloorCells) return {c, false};
  return {below, false};
}

std::array<float, 2> facing_vector(BlockPos block, const std::optional<Eye>& eye) {
  if (!eye) return {0, 1};
  const auto& [chunk, offset] = *eye;
  // Chunks are subtracted as integers before the float conversion, which keeps precision far from
  // the origin. A chunk is 48 cells wide and a block's centre lies 1.5 cells in, so an eye at 30
  // in chunk 0 is 28.5 from block 0.
  auto axis = [](int32_t eye_chunk, float local, int32_t b) {
    return 48.0f * static_cast<float>(eye_chunk - (b >> 4)) + local - (3.0f * static_cast<float>(b & 15) + 1.5f);
  };
  return {axis(chunk.x, offset[0], block.x), axis(chunk.z, offset[2], block.z)};
}

Stack turn_stack(Stack stack, Facing facing, std::array<float, 2> v) {
  switch (kind_of(stack)) {
    case StackKind::Shaped:
      stack.shape = block::orient_mask(*stack.shape, facing, v[0], v[1]);
      break;
    case StackKind::Cut:
      stack.cells = oriented(*stack.cells, facing, v[0], v[1]);
      break;
    case StackKind::Plain:
      break;
  }
  return stack;
}

Result<PlacePlan, PlaceError> plan_placement(const SharedTables& tables, CellPos target, const Stack& turned,
                                             uint8_t brush, uint32_t carried, uint32_t ground) {
  const StackKind kind = kind_of(turned);
  if (kind == StackKind::Cut) return whole_shape_placement(target, carried, *turned.cells);
  if (kind == StackKind::Plain) {
    if (auto shape = tables.whole_materials.find(turned.material); shape != tables.whole_materials.end()) {
      // Units are checked before space, so a short stack is refused as NotCarrying even where no
      // cell is free.
      if (carried < UNITS_PER_BLOCK) return PlaceError{PlaceError::Kind::NotCarrying};
      const uint32_t free = shape->second & ~ground & kOccupancyFull;
      if (free == 0) return PlaceError{PlaceError::Kind::NotFlat};
      const BlockPos b = block_of(target);
      // A whole thing costs a full block, however few cells its shape has.
      return PlacePlan{b.x, b.y, b.z, free, UNITS_PER_BLOCK};
    }
  }
  return brush_placement(target, carried, kind == StackKind::Shaped, turned.shape.value_or(0), brush == kSubnodeBrush,
                         ground);
}

std::vector<EditGroup> edit_groups(const SharedTables& tables, const PlacePlan& plan, uint32_t taken,
                                   const Stack& turned, uint32_t ground, const BlockCells& current) {
  const BlockPos b{plan.x, plan.y, plan.z};
  std::vector<EditGroup> groups;
  if (kind_of(turned) == StackKind::Cut) {
    // A cut is written from its own cells; neither the plan's mask nor the taken count is read on
    // this path.
    for (block::MaterialPiece& piece : block::material_pieces(b, *turned.cells, current)) {
      uint32_t mask = 0;
      for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
        if ((*turned.cells)[i] == piece.material) mask |= 1u << i;
      }
      groups.push_back({piece.material, mask, std::move(piece.edits)});
    }
    return groups;
  }
  const MaterialId m = turned.material;
  const uint32_t placed = block::first_cells(plan.mask, taken);
  EditGroup group{m, placed, {}};
  // Uniform means the block counts as empty or holds only air and the placed material. A single
  // card or foreign cell makes it false.
  bool uniform = ground == 0;
  if (ground != 0) {
    // Cards the new cells do not cover would hang in what is now a wall.
    for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
      if (tables.billboard_materials.contains(current[i]) && !(placed >> i & 1)) {
        group.edits.push_back(air_cell(b, i));
      }
    }
    uniform = true;
    for (MaterialId cell : current.cells) uniform = uniform && (cell == kAir || cell == m);
  }
  // The new cells are appended after the air edits, so the cards are cleared first.
  for (CellEdit& e : block::placement_edits(b, placed, m, ground, uniform)) group.edits.push_back(e);
  groups.push_back(std::move(group));
  return groups;
}

uint32_t placed_units(const CellEdit& edit, const EditGroup& group, bool cut) {
  switch (edit.kind) {
    case CellEdit::Kind::Cell:
      return 1;
    case CellEdit::Kind::WholeBlock:
      return cut ? cell_count(group.mask) : UNITS_PER_BLOCK;
    case CellEdit::Kind::PartialBlock:
      // A cut's block edit counts the cells of its group, so nine cells of one material account
      // for 9 units.
      return cut ? cell_count(group.mask) : cell_count(edit.mask);
  }
  return 0;
}

}  // namespace varnok::tick
