// The geometry of the world (chunks of 16³ blocks, blocks of 3³ cells) and the
// small value types describing what one block holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pos.h"

namespace varnok {

// A runtime material id. 0 is air (an empty cell), 1 is the unknown material.
using MaterialId = uint16_t;

inline constexpr MaterialId kAir = 0;
inline constexpr MaterialId kUnknownMaterial = 1;

inline constexpr int32_t kChunkBlocks = 16;  // blocks along a chunk edge
inline constexpr int32_t kBlockCells = 3;    // cells along a block edge
inline constexpr int32_t kChunkCells = kChunkBlocks * kBlockCells;
inline constexpr uint32_t kBlocksPerChunk = 4096;
inline constexpr uint32_t kCellsPerBlock = 27;

// Occupancy mask: bit i set when cell i is filled. Bits 27..31 are never set.
inline constexpr uint32_t kOccupancyFull = 0x7FFFFFF;

// ---------------------------------------------------------------------------
// Coordinates

// A block's place inside its chunk, each axis 0..15.
struct LocalBlockPos {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  friend bool operator==(const LocalBlockPos&, const LocalBlockPos&) = default;
};

// A cell's place inside its block, each axis 0..2.
struct CellCoord {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  friend bool operator==(const CellCoord&, const CellCoord&) = default;
};

// Division rounded toward negative infinity; `b` must be positive.
constexpr int32_t floor_div(int32_t a, int32_t b) {
  int32_t q = a / b;
  return (a % b < 0) ? q - 1 : q;
}

// The remainder that goes with floor_div, 0..b-1; `b` must be positive.
constexpr int32_t floor_mod(int32_t a, int32_t b) {
  int32_t r = a % b;
  return r < 0 ? r + b : r;
}

// x + 16y + 256z: the order of a chunk's packed indices and per-block layers.
constexpr uint32_t block_index(LocalBlockPos p) {
  return static_cast<uint32_t>(p.x) + 16u * static_cast<uint32_t>(p.y) + 256u * static_cast<uint32_t>(p.z);
}
constexpr LocalBlockPos local_block_at(uint32_t index) {
  return {static_cast<int32_t>(index & 15), static_cast<int32_t>((index >> 4) & 15),
          static_cast<int32_t>((index >> 8) & 15)};
}

// x + 3y + 9z: the order of a block's cells and the bit order of occupancy masks.
constexpr uint32_t cell_index(CellCoord c) {
  return static_cast<uint32_t>(c.x) + 3u * static_cast<uint32_t>(c.y) + 9u * static_cast<uint32_t>(c.z);
}
constexpr CellCoord cell_coord_at(uint32_t index) {
  return {static_cast<int32_t>(index % 3), static_cast<int32_t>(index / 3 % 3), static_cast<int32_t>(index / 9)};
}

// The chunk holding a world block (an arithmetic shift is floor(b / 16)).
constexpr ChunkPos chunk_of(BlockPos b) { return {b.x >> 4, b.y >> 4, b.z >> 4}; }
constexpr LocalBlockPos local_block_of(BlockPos b) { return {b.x & 15, b.y & 15, b.z & 15}; }

// The block holding a world cell: floor(c / 3) on each axis.
constexpr BlockPos block_of(CellPos c) {
  return {floor_div(c.x, kBlockCells), floor_div(c.y, kBlockCells), floor_div(c.z, kBlockCells)};
}
// floor(c / 48) equals floor(floor(c / 3) / 16).
constexpr ChunkPos chunk_of(CellPos c) { return chunk_of(block_of(c)); }
constexpr CellCoord cell_coord_of(CellPos c) {
  return {floor_mod(c.x, kBlockCells), floor_mod(c.y, kBlockCells), floor_mod(c.z, kBlockCells)};
}

// World positions from their parts. Arithmetic wraps rather than overflowing,
// so positions far outside the playable world stay well defined.
constexpr BlockPos world_block(ChunkPos c, LocalBlockPos l) {
  auto axis = [](int32_t chunk, int32_t local) {
    return static_cast<int32_t>((static_cast<uint32_t>(chunk) << 4) + static_cast<uint32_t>(local));
  };
  return {axis(c.x, l.x), axis(c.y, l.y), axis(c.z, l.z)};
}
constexpr CellPos world_cell(BlockPos b, CellCoord c) {
  auto axis = [](int32_t block, int32_t cell) {
    return static_cast<int32_t>(static_cast<uint32_t>(block) * 3u + static_cast<uint32_t>(cell));
  };
  return {axis(b.x, c.x), axis(b.y, c.y), axis(b.z, c.z)};
}

// A world cell split into its chunk, local block and cell coordinate.
struct CellLocation {
  ChunkPos chunk;
  LocalBlockPos block;
  CellCoord cell;
  friend bool operator==(const CellLocation&, const CellLocation&) = default;
};
constexpr CellLocation locate_cell(CellPos c) {
  BlockPos b = block_of(c);
  return {chunk_of(b), local_block_of(b), cell_coord_of(c)};
}

// A world position in blocks split into its chunk and an offset from that
// chunk's origin in cells. The chunk comes from a single-precision quotient, so
// far from the origin the offset can leave 0..48 (the entity code relies on
// exactly this rounding).
struct SplitPosition {
  ChunkPos chunk;
  std::array<float, 3> offset{};
};
SplitPosition split_world_position(double x, double y, double z);

// ---------------------------------------------------------------------------
// Block contents

// One material id and the cells of a block holding it.
struct MaterialMask {
  MaterialId material = 0;
  uint32_t mask = 0;
  friend bool operator==(const MaterialMask&, const MaterialMask&) = default;
};

// The 27 materials of a block, entry i being cell index i; 0 is an empty cell.
struct BlockCells {
  std::array<MaterialId, kCellsPerBlock> cells{};

  static constexpr BlockCells filled(MaterialId m) {
    BlockCells c;
    c.cells.fill(m);
    return c;
  }

  constexpr MaterialId& operator[](size_t i) { return cells[i]; }
  constexpr const MaterialId& operator[](size_t i) const { return cells[i]; }

  // Bit i set exactly when cell i is not air.
  uint32_t occupancy_mask() const;
  // One entry per distinct non-air material, sorted by id, with its cells.
  std::vector<MaterialMask> material_masks() const;

  friend bool operator==(const BlockCells&, const BlockCells&) = default;
};

// The kind numbers are also the palette and blob encodings.
enum class BlockKind : uint8_t { Uniform = 0, Partial = 1, Mixed = 2 };

struct BlockState;

// A block as chunk storage hands it out: Mixed points at the cells kept inside
// the chunk, valid until the chunk is next written.
struct BlockStateRef {
  BlockKind kind = BlockKind::Uniform;
  MaterialId material = 0;            // Uniform, Partial
  uint32_t mask = 0;                  // Partial
  const BlockCells* cells = nullptr;  // Mixed

  static constexpr BlockStateRef uniform(MaterialId m) { return {BlockKind::Uniform, m, 0, nullptr}; }
  static constexpr BlockStateRef partial(MaterialId m, uint32_t mask) { return {BlockKind::Partial, m, mask, nullptr}; }
  static constexpr BlockStateRef mixed(const BlockCells& c) { return {BlockKind::Mixed, 0, 0, &c}; }

  // Occupied cells, 0..27 (a Partial counts every bit of its 32-bit mask).
  uint32_t cell_count() const;
  bool is_empty() const;
  BlockCells expand() const;
  BlockState to_owned() const;

  // Compares the fields the kind uses; Mixed compares the cells themselves.
  friend bool operator==(const BlockStateRef& a, const BlockStateRef& b);
};

// What one block holds: every cell one material (Uniform), one material in the
// cells of a mask (Partial), or a material per cell (Mixed). Fields a kind does
// not use are ignored by every operation.
struct BlockState {
  BlockKind kind = BlockKind::Uniform;
  MaterialId material = 0;  // Uniform, Partial
  uint32_t mask = 0;        // Partial
  BlockCells cells{};       // Mixed

  static constexpr BlockState uniform(MaterialId m) { return {BlockKind::Uniform, m, 0, {}}; }
  static constexpr BlockState partial(MaterialId m, uint32_t mask) { return {BlockKind::Partial, m, mask, {}}; }
  static constexpr BlockState mixed(const BlockCells& c) { return {BlockKind::Mixed, 0, 0, c}; }

  BlockStateRef ref() const {
    return kind == BlockKind::Mixed ? BlockStateRef::mixed(cells) : BlockStateRef{kind, material, mask, nullptr};
  }
  operator BlockStateRef() const { return ref(); }

  // The 27 cells; needs no canonical form.
  BlockCells expand() const { return ref().expand(); }
  uint32_t cell_count() const { return ref().cell_count(); }
  bool is_empty() const { return ref().is_empty(); }

  // The one form chunk storage keeps: Partial only with a non-air material and
  // a mask strictly between empty and full (bits above 26 dropped); Mixed only
  // with two or more distinct non-air materials.
  BlockState canonical() const;

  friend bool operator==(const BlockState& a, const BlockState& b) { return a.ref() == b.ref(); }
};

inline BlockState BlockStateRef::to_owned() const {
  return kind == BlockKind::Mixed ? BlockState::mixed(*cells) : BlockState{kind, material, mask, {}};
}

}  // namespace varnok
