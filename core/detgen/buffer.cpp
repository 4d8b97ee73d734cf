#include "core/detgen/buffer.h"

#include <algorithm>
#include <utility>

namespace varnok {

namespace {

constexpr std::array<size_t, kCellsPerBlock> make_offsets() {
  std::array<size_t, kCellsPerBlock> out{};
  for (uint32_t i = 0; i < kCellsPerBlock; ++i) out[i] = ChunkBuffer::cell_offset(i);
  return out;
}
constexpr std::array<size_t, kCellsPerBlock> kCellOffsets = make_offsets();

}  // namespace

ChunkBuffer::ChunkBuffer(ChunkPos pos, uint64_t seed, MaterialId fill, Shapes shapes,
                         std::vector<MaterialId> passable, Fluids fluids)
    : pos_(pos),
      seed_(seed),
      shapes_(std::move(shapes)),
      passable_(std::move(passable)),
      fluids_(std::move(fluids)),
      materials_(kCoarseLength, fill) {
  std::sort(passable_.begin(), passable_.end());
}

void ChunkBuffer::expand() {
  if (expanded_) return;
  std::vector<MaterialId> cells(kExpandedLength);
  for (uint32_t i = 0; i < kCoarseLength; ++i) {
    const size_t base = cell_base(local_block_at(i));
    const MaterialId m = materials_[i];
    for (size_t off : kCellOffsets) cells[base + off] = m;
  }
  materials_ = std::move(cells);
  expanded_ = true;
}

void ChunkBuffer::set_block(LocalBlockPos b, MaterialId material) {
  if (!expanded_) {
    materials_[block_index(b)] = material;
    return;
  }
  const size_t base = cell_base(b);
  for (size_t off : kCellOffsets) materials_[base + off] = material;
}

void ChunkBuffer::set_block_cells(LocalBlockPos b, const BlockCells& cells) {
  expand();
  const size_t base = cell_base(b);
  for (uint32_t i = 0; i < kCellsPerBlock; ++i) materials_[base + kCellOffsets[i]] = cells[i];
}

void ChunkBuffer::write_block(LocalBlockPos b, MaterialId material) {
  const auto shape = shapes_.find(material);
  if (shape == shapes_.end()) {
    set_block(b, material);
    return;
  }
  BlockCells cells;
  for (uint32_t i = 0; i < kCellsPerBlock; ++i) cells[i] = (shape->second >> i) & 1 ? material : kAir;
  set_block_cells(b, cells);
}

void ChunkBuffer::set_cell(ChunkCellPos c, MaterialId material) {
  expand();
  materials_[size_t(c.x) + 48 * size_t(c.y) + 2304 * size_t(c.z)] = material;
}

bool ChunkBuffer::set_subnode_world(int32_t x, int32_t y, int32_t z, MaterialId material) {
  const CellLocation at = locate_cell(CellPos{x, y, z});
  if (at.chunk != pos_) return false;
  set_cell(ChunkCellPos{3 * at.block.x + at.cell.x, 3 * at.block.y + at.cell.y, 3 * at.block.z + at.cell.z},
           material);
  return true;
}

void ChunkBuffer::fill_all(MaterialId material) {
  materials_.assign(kCoarseLength, material);
  materials_.shrink_to_fit();
  expanded_ = false;
}

BlockCells ChunkBuffer::block_cells(LocalBlockPos b) const {
  if (!expanded_) return BlockCells::filled(materials_[block_index(b)]);
  BlockCells cells;
  const size_t base = cell_base(b);
  for (uint32_t i = 0; i < kCellsPerBlock; ++i) cells[i] = materials_[base + kCellOffsets[i]];
  return cells;
}

uint32_t ChunkBuffer::solid_cells(LocalBlockPos b) const {
  if (!expanded_) return materials_[block_index(b)] != kAir ? kCellsPerBlock : 0;
  const size_t base = cell_base(b);
  uint32_t n = 0;
  for (size_t off : kCellOffsets) n += materials_[base + off] != kAir;
  return n;
}

Chunk ChunkBuffer::into_chunk() const {
  if (!expanded_) {
    // Blocks equal to block 0 cost nothing: a chunk of one material is one
    // palette slot and no per-block work.
    const MaterialId first = materials_[0];
    Chunk chunk = Chunk::uniform(pos_, first);
    for (uint32_t i = 0; i < kCoarseLength; ++i) {
      if (materials_[i] != first) chunk.set_block(local_block_at(i), BlockState::uniform(materials_[i]));
    }
    return chunk;
  }
  // The chunk brings each block to its canonical form: one material in all
  // cells is a whole block, one material in some a partial block, two or more
  // a mixed block.
  Chunk chunk = Chunk::uniform(pos_, kAir);
  for (uint32_t i = 0; i < kCoarseLength; ++i) {
    const LocalBlockPos b = local_block_at(i);
    chunk.set_block(b, BlockState::mixed(block_cells(b)));
  }
  return chunk;
}

}  // namespace varnok
