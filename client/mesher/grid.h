// One held chunk unpacked for meshing: every cell's material, and per axis one
// 64-bit mask per 48-cell column with a bit on each end for the neighbouring
// chunk's cell across the boundary (bit k + 1 is cell k, bits 0 and 49 the
// neighbours', bits 50-63 always 0). Beside the plain occupancy it keeps masks
// of fluid cells and of each drawing class, the fluid levels of the padded box
// of blocks, billboard runs, and the blocks drawn by models or flickering.
//
// Columns: axis 0 column 48y + z runs along x, axis 1 column 48x + z along y,
// axis 2 column 48x + y along z.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "client/app/world.h"
#include "client/mesher/draw_sets.h"
#include "client/mesher/fluid_surface.h"
#include "client/mesher/formats.h"

namespace varnok::client::mesher {

inline constexpr int32_t kCells = 48;
inline constexpr size_t kGridCells = 48 * 48 * 48;
inline constexpr size_t kColumns = 48 * 48;
// Bits 0..49 of a column.
inline constexpr uint64_t kColumnBits = (uint64_t{1} << 50) - 1;

// x + 48y + 2304z.
constexpr size_t grid_index(int32_t x, int32_t y, int32_t z) {
  return static_cast<size_t>(x + kCells * y + kCells * kCells * z);
}

// A cell's (x, y, z) from a face direction's (axis, slice, row, column): rows
// run along the first in-plane axis, columns along the second.
constexpr std::array<int32_t, 3> face_cell(int32_t axis, int32_t slice, int32_t row, int32_t column) {
  if (axis == 0) return {slice, row, column};
  if (axis == 1) return {row, slice, column};
  return {row, column, slice};
}

// One kind of column masks: 2304 columns for each axis.
struct ColumnMasks {
  std::array<uint64_t, 3 * kColumns> words{};

  uint64_t column(int32_t axis, size_t index) const { return words[static_cast<size_t>(axis) * kColumns + index]; }
  uint64_t& column(int32_t axis, size_t index) { return words[static_cast<size_t>(axis) * kColumns + index]; }
  // Sets a cell of the chunk in all three axes' columns.
  void set_cell(int32_t x, int32_t y, int32_t z) {
    column(0, static_cast<size_t>(kCells * y + z)) |= uint64_t{1} << (x + 1);
    column(1, static_cast<size_t>(kCells * x + z)) |= uint64_t{1} << (y + 1);
    column(2, static_cast<size_t>(kCells * x + y)) |= uint64_t{1} << (z + 1);
  }
  // Sets the 27 cells of the block whose first cell is (x0, y0, z0): three bits in nine columns per axis.
  void set_block(int32_t x0, int32_t y0, int32_t z0) {
    for (int32_t d = 0; d < 3; ++d) {
      for (int32_t e = 0; e < 3; ++e) {
        column(0, static_cast<size_t>(kCells * (y0 + d) + z0 + e)) |= uint64_t{7} << (x0 + 1);
        column(1, static_cast<size_t>(kCells * (x0 + d) + z0 + e)) |= uint64_t{7} << (y0 + 1);
        column(2, static_cast<size_t>(kCells * (x0 + d) + y0 + e)) |= uint64_t{7} << (z0 + 1);
      }
    }
  }
  bool has_cell(int32_t x, int32_t y, int32_t z) const {
    return (column(0, static_cast<size_t>(kCells * y + z)) >> (x + 1) & 1) != 0;
  }
};

class SubNodeGrid {
 public:
  // An empty chunk: every cell air, no optional part.
  SubNodeGrid();

  // Unpacks a held chunk. `neighbours` are the chunk's six face neighbours
  // (ClientWorld::neighbour_chunks); fluid, light and the chunks around come
  // from `world`, fluid cells through a FluidView of the chunk.
  static SubNodeGrid gather(const Chunk& chunk, const NeighbourChunks& neighbours, const ClientWorld& world,
                            const MaterialDrawSets& sets);
  // The same into the memory of a grid done with (emptied first), so that
  // meshing chunk after chunk maps no fresh memory.
  static SubNodeGrid gather(const Chunk& chunk, const NeighbourChunks& neighbours, const ClientWorld& world,
                            const MaterialDrawSets& sets, SubNodeGrid reuse);

  // Back to an empty chunk: every cell air, no optional part. The memory of the
  // optional parts is kept for the next ones made.
  void clear();

  // Writes a block's non-air cells, its first cell at (x0, y0, z0).
  void put_cell_block(BlockStateRef state, int32_t x0, int32_t y0, int32_t z0);
  // Fills the block's air cells with the fluid material; with `record`, stores
  // the level of `amount` (1..27) in the padded box.
  void fill_fluid(LocalBlockPos block, MaterialId material, uint8_t amount, bool record);

  MaterialId cell(int32_t x, int32_t y, int32_t z) const { return cells_[grid_index(x, y, z)]; }
  const std::vector<MaterialId>& cells() const { return cells_; }
  bool is_fluid_cell(int32_t x, int32_t y, int32_t z) const { return fluid_ && fluid_->has_cell(x, y, z); }

  const ColumnMasks& main_masks() const { return *main_; }
  // Absent (null) when no cell of the kind was found.
  const ColumnMasks* fluid_masks() const { return fluid_.get(); }
  const ColumnMasks* transparent_masks() const { return transparent_.get(); }
  const ColumnMasks* cutout_masks() const { return cutout_.get(); }
  const ColumnMasks* billboard_masks() const { return billboard_.get(); }
  const ColumnMasks* model_masks() const { return model_.get(); }
  // Levels and solid flags of the padded box; exist exactly when the chunk holds fluid.
  const FluidBox* fluid_box() const { return box_.get(); }

  // The surface height at vertex column (x, z) in block row `by`.
  uint8_t surface_at(int32_t x, int32_t z, int32_t by) const { return mesher::surface_at(box_.get(), x, z, by); }

  // Billboard runs without their light, in scan order.
  const std::vector<SpriteRun>& sprite_runs() const { return sprite_runs_; }
  const std::vector<ModelBlock>& model_blocks() const { return model_blocks_; }
  const std::vector<FlickerBlock>& flicker_blocks() const { return flicker_blocks_; }
  // Hands the lists over, leaving them empty.
  std::vector<ModelBlock> take_model_blocks() { return std::move(model_blocks_); }
  std::vector<FlickerBlock> take_flicker_blocks() { return std::move(flicker_blocks_); }

 private:
  ColumnMasks& ensure(std::unique_ptr<ColumnMasks>& masks);
  FluidBox& ensure_box();
  // Writes the material into the 27 cells of a block.
  void fill_rows(int32_t x0, int32_t y0, int32_t z0, MaterialId material);

  std::vector<MaterialId> cells_;
  std::unique_ptr<ColumnMasks> main_;
  std::unique_ptr<ColumnMasks> fluid_;
  std::unique_ptr<ColumnMasks> transparent_;
  std::unique_ptr<ColumnMasks> cutout_;
  std::unique_ptr<ColumnMasks> billboard_;
  std::unique_ptr<ColumnMasks> model_;
  std::unique_ptr<FluidBox> box_;
  std::vector<SpriteRun> sprite_runs_;
  std::vector<ModelBlock> model_blocks_;
  std::vector<FlickerBlock> flicker_blocks_;
  // Optional parts of a cleared grid, made present again by `ensure`.
  std::vector<std::unique_ptr<ColumnMasks>> spare_masks_;
  std::unique_ptr<FluidBox> spare_box_;

  friend class GridBuilder;
};

}  // namespace varnok::client::mesher
