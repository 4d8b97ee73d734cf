// One chunk while the mods' generators fill it, with its fluid layer beside it. Coarse by default (one material
// per block, 8 KiB); the first write that needs finer detail than a whole block
// expands it to one material per cell (27 times the size). Only `fill_all`
// returns it to coarse form.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/chunk.h"
#include "core/fluid.h"
#include "core/pos.h"

namespace varnok {

// A cell's chunk-local coordinates, each axis 0..47.
struct ChunkCellPos {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  friend bool operator==(const ChunkCellPos&, const ChunkCellPos&) = default;
};

class ChunkBuffer {
 public:
  static constexpr size_t kCoarseLength = kBlocksPerChunk;                         // 4,096
  static constexpr size_t kExpandedLength = size_t{kChunkCells} * kChunkCells * kChunkCells;  // 110,592

  // Materials whose block rules declare a shape other than the full mask, with
  // that 27-bit mask.
  using Shapes = std::map<MaterialId, uint32_t>;
  // Every registered fluid by qualified id, with its runtime id 1..15.
  using Fluids = std::map<std::string, uint8_t>;

  // Coarse, every block `fill`, fluid layer dry. `passable` is kept sorted ascending.
  ChunkBuffer(ChunkPos pos, uint64_t seed, MaterialId fill, Shapes shapes, std::vector<MaterialId> passable,
              Fluids fluids);

  bool is_expanded() const { return expanded_; }
  // Turns a coarse buffer into cells; nothing when already expanded.
  void expand();

  // Block and cell positions are chunk-local and in range: callers check them.
  //
  // One whole block: the coarse entry, or all 27 cells when expanded. Never expands.
  void set_block(LocalBlockPos block, MaterialId material);
  // Expands, then writes the block's cells (in cell order x + 3y + 9z).
  void set_block_cells(LocalBlockPos block, const BlockCells& cells);
  // A whole block, honouring registered shapes: a shaped material fills the
  // cells of its mask and leaves the block's other cells air (expanding).
  void write_block(LocalBlockPos block, MaterialId material);
  // Expands, then writes one cell.
  void set_cell(ChunkCellPos cell, MaterialId material);
  // Writes one world cell when it lies in this chunk, and says whether it did.
  // A write elsewhere leaves the buffer untouched, coarse or not.
  bool set_subnode_world(int32_t x, int32_t y, int32_t z, MaterialId material);
  // Every block `material`, coarse again whatever the form before. Ignores
  // shapes; the fluid layer stays as it is.
  void fill_all(MaterialId material);

  BlockCells block_cells(LocalBlockPos block) const;
  // Cells of the block that are not air, 0..27.
  uint32_t solid_cells(LocalBlockPos block) const;

  // The chunk storage for the materials written; the buffer stays as it is.
  Chunk into_chunk() const;

  // One word per block. Only the fluid fills write it: block and cell writes
  // never touch it. The caller takes it beside the chunk when generation ends.
  const FluidLayer& fluid() const { return fluid_; }
  FluidLayer& fluid() { return fluid_; }

  ChunkPos pos() const { return pos_; }
  uint64_t seed() const { return seed_; }
  const Shapes& shapes() const { return shapes_; }
  std::span<const MaterialId> passable() const { return passable_; }
  const Fluids& fluids() const { return fluids_; }

  // The storage itself for the bulk fills: 4,096 block entries (x + 16y + 256z)
  // while coarse, 110,592 cells (cx + 48cy + 2304cz) once expanded.
  std::span<const MaterialId> materials() const { return materials_; }

  // Where block (x, y, z)'s cells start in the expanded form, and the offset of
  // its cell i = sx + 3sy + 9sz from there.
  static constexpr size_t cell_base(LocalBlockPos b) {
    return size_t(3 * b.x) + 144 * size_t(b.y) + 6912 * size_t(b.z);
  }
  static constexpr size_t cell_offset(uint32_t i) { return (i % 3) + 48 * (i / 3 % 3) + 2304 * (i / 9); }

 private:
  ChunkPos pos_;
  uint64_t seed_;
  Shapes shapes_;
  std::vector<MaterialId> passable_;
  Fluids fluids_;
  FluidLayer fluid_;
  bool expanded_ = false;
  std::vector<MaterialId> materials_;
};

}  // namespace varnok
