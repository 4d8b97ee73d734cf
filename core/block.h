// Cell geometry shared by digging, placing and meshing: which faces of a block
// are open, turning cells and masks, the fixed cell walk order, planning a
// placement and turning it into edits, what an edit removed, the order in which
// a dug block crumbles, the random-tick choice and the chunks around a centre.
// Everything here is a pure function; nothing touches a chunk.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/cells.h"
#include "core/error.h"
#include "core/inventory/stack.h"
#include "core/pos.h"

namespace varnok {

// Open-face bits: set when at least one of the nine cells on that face is air.
inline constexpr uint8_t kFaceX0 = 0x01;
inline constexpr uint8_t kFaceX2 = 0x02;
inline constexpr uint8_t kFaceBottom = 0x04;
inline constexpr uint8_t kFaceTop = 0x08;
inline constexpr uint8_t kFaceZ0 = 0x10;
inline constexpr uint8_t kFaceZ2 = 0x20;
inline constexpr uint8_t kAllFacesOpen = 0x3F;

uint8_t open_faces(BlockStateRef state);

// The normal of the block face a player aimed at; all zero when none.
struct Facing {
  int8_t x = 0;
  int8_t y = 0;
  int8_t z = 0;
  bool none() const { return x == 0 && y == 0 && z == 0; }
  friend bool operator==(const Facing&, const Facing&) = default;
};

// The cells turned `turns` mod 4 quarter turns about the vertical (as block::rotate_mask).
BlockCells rotated(const BlockCells& cells, uint32_t turns);
// The cells turned toward the placer (as block::orient_mask).
BlockCells oriented(const BlockCells& cells, Facing aimed, float dx, float dz);

// A refused placement; the byte value travels as is.
struct PlaceError {
  enum class Kind : uint8_t { NotCarrying = 0, AlreadyFilled = 1, BodyInTheWay = 2, WholeOrNothing = 3, NotFlat = 4 };
  Kind kind = Kind::NotCarrying;

  std::string_view message() const;
  Error to_error() const { return Error(std::string(message())); }
  friend bool operator==(const PlaceError&, const PlaceError&) = default;
};

// A body's extent for the placement test, in cells from its chunk's origin cell.
struct BodyBox {
  ChunkPos chunk;
  std::array<float, 3> min{};
  std::array<float, 3> max{};
};

// A placement into one block.
struct PlacePlan {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  uint32_t mask = 0;  // the cells to fill
  uint32_t cost = 0;  // units taken from the player, one per cell

  // True when a planned cell lies inside any box. A box edge on a cell boundary
  // does not reach into the next cell.
  bool touches_bodies(std::span<const BodyBox> bodies) const;
  friend bool operator==(const PlacePlan&, const PlacePlan&) = default;
};

// One edit of the world.
struct CellEdit {
  enum class Kind : uint16_t {
    WholeBlock = 0,    // the block at x, y, z becomes `material`
    Cell = 1,          // the cell at absolute cell coordinates x, y, z becomes `material`
    PartialBlock = 2,  // the block becomes `material` in the cells of `mask`, empty elsewhere
  };
  Kind kind = Kind::WholeBlock;
  MaterialId material = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  uint32_t mask = 0;  // PartialBlock: the occupied cells of the resulting block
  friend bool operator==(const CellEdit&, const CellEdit&) = default;
};

// The loose cells of a brush at `cell` fill the block's free cells in walk order;
// a shaped stack (neither empty nor full) is planned whole; a single-cell brush
// plans the one cell. Shaped and single-cell plans do not look at `occupancy`.
Result<PlacePlan, PlaceError> brush_placement(CellPos cell, uint32_t units, bool shaped, uint32_t shape_mask,
                                              bool single_cell, uint32_t occupancy);
// A stack of 27 cell materials goes down as its non-air cells.
Result<PlacePlan, PlaceError> whole_shape_placement(CellPos cell, uint32_t units, const BlockCells& stack_cells);

// The 27 cell indices of a dug block in crumbling order: a shuffle seeded by the
// world and the block, then stably the layer facing the digger first. The
// direction runs from the block toward the digger.
std::array<uint8_t, 27> crumble_order(uint64_t world_seed, BlockPos block, double dx, double dy, double dz);

// The three blocks of `chunk` that get a random tick on `tick` (they may repeat).
std::array<BlockPos, 3> random_tick_blocks(uint64_t world_seed, ChunkPos chunk, uint64_t tick);

// Every chunk within the horizontal circle of radius `horizontal` and `vertical`
// layers up and down, nearest first: vertical offsets up to 2 cost nothing, each
// further layer weighs four horizontal chunks. Positions saturate at the i32
// edge instead of wrapping, and a position is listed once.
std::vector<ChunkPos> neighbourhood(ChunkPos centre, uint8_t horizontal, uint8_t vertical);

namespace block {

// Bottom layer first, then by z, then by x: the order in which the first n
// cells of a mask are taken.
inline constexpr std::array<uint8_t, 27> kWalkOrder = {0,  1,  2,  9,  10, 11, 18, 19, 20, 3,  4,  5,  12, 13,
                                                       14, 21, 22, 23, 6,  7,  8,  15, 16, 17, 24, 25, 26};

// One quarter turn moves cell (x, y, z) to (z, y, 2 - x). Bits above 26 are dropped.
uint32_t rotate_mask(uint32_t mask, uint32_t turns);
// Turns the mask toward the placer standing in direction (dx, dz) from the block,
// then tips it onto its side when a side face was aimed at. No aimed face: unturned.
uint32_t orient_mask(uint32_t mask, Facing aimed, float dx, float dz);
// The first n set cells of the mask in walk order.
uint32_t first_cells(uint32_t mask, uint32_t n);

// The edits that write `material` into the cells of `mask` of the block at
// `block`, which holds `occupancy`; `only_this_material` says every non-air cell
// of the block already is `material`. A block holding other materials is edited
// cell by cell so that what it holds stays.
std::vector<CellEdit> placement_edits(BlockPos block, uint32_t mask, MaterialId material, uint32_t occupancy,
                                      bool only_this_material);

struct MaterialPiece {
  MaterialId material = 0;
  std::vector<CellEdit> edits;
  friend bool operator==(const MaterialPiece&, const MaterialPiece&) = default;
};
// The edits that place 27 cell materials into a block holding `current`, one
// piece per material by ascending id; each piece sees the earlier ones as present.
std::vector<MaterialPiece> material_pieces(BlockPos block, const BlockCells& place, const BlockCells& current);

// What an edit took out of a block: one loose stack per material, counting the
// cells that held it before and hold something else after, by ascending id.
std::vector<Stack> removed_materials(BlockStateRef before, BlockStateRef after);

}  // namespace block

}  // namespace varnok
