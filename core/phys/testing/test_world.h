// In-memory chunk and fluid maps for tests and benchmarks: the stand-ins for the
// server's resident chunks and fluid field and for the client's held chunks.
#pragma once

#include <algorithm>
#include <unordered_map>

#include "core/chunk.h"
#include "core/fluid.h"
#include "core/phys/voxel_world.h"

namespace varnok::testing {

class TestChunks final : public ChunkMap {
 public:
  const Chunk* find_chunk(ChunkPos pos) const override {
    ++lookups;
    auto it = chunks_.find(pos);
    return it == chunks_.end() ? nullptr : &it->second;
  }

  // Holds an air chunk at every position from `lo` to `hi` inclusive.
  void fill_air(ChunkPos lo, ChunkPos hi) {
    for (int32_t x = lo.x; x <= hi.x; ++x)
      for (int32_t y = lo.y; y <= hi.y; ++y)
        for (int32_t z = lo.z; z <= hi.z; ++z) chunks_.insert_or_assign(ChunkPos{x, y, z}, Chunk::uniform({x, y, z}, kAir));
  }
  void remove(ChunkPos pos) { chunks_.erase(pos); }

  // Writes into held chunks; a cell or block of a chunk not held is skipped.
  void set_block(BlockPos b, const BlockState& state) {
    if (Chunk* c = find(chunk_of(b))) c->set_block(local_block_of(b), state);
  }
  void set_cell(CellPos cell, MaterialId m) {
    if (Chunk* c = find(chunk_of(cell))) (void)c->set_cell(cell, m);
  }
  // Every cell from `lo` to `hi` inclusive, one block write per block.
  void fill_cells(CellPos lo, CellPos hi, MaterialId m) {
    const BlockPos blo = block_of(lo), bhi = block_of(hi);
    for (int32_t bx = blo.x; bx <= bhi.x; ++bx)
      for (int32_t by = blo.y; by <= bhi.y; ++by)
        for (int32_t bz = blo.z; bz <= bhi.z; ++bz) {
          const BlockPos b{bx, by, bz};
          Chunk* c = find(chunk_of(b));
          if (c == nullptr) continue;
          BlockCells cells = c->block_cells(local_block_of(b));
          for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
            const CellPos p = world_cell(b, cell_coord_at(i));
            if (p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z) cells[i] = m;
          }
          c->set_block(local_block_of(b), BlockState::mixed(cells));
        }
  }

  mutable size_t lookups = 0;

 private:
  Chunk* find(ChunkPos pos) {
    auto it = chunks_.find(pos);
    return it == chunks_.end() ? nullptr : &it->second;
  }
  std::unordered_map<ChunkPos, Chunk> chunks_;
};

class TestFluid final : public FluidLayers {
 public:
  const FluidLayer* find_layer(ChunkPos pos) const override {
    auto it = layers_.find(pos);
    return it == layers_.end() ? nullptr : &it->second;
  }
  void set(BlockPos b, FluidWord word) {
    const LocalBlockPos l = local_block_of(b);
    layers_[chunk_of(b)].set(l.x, l.y, l.z, word);
  }
  // `amount` of fluid `id` in every block from `lo` to `hi` inclusive.
  void fill(BlockPos lo, BlockPos hi, uint16_t id, uint16_t amount) {
    for (int32_t x = lo.x; x <= hi.x; ++x)
      for (int32_t y = lo.y; y <= hi.y; ++y)
        for (int32_t z = lo.z; z <= hi.z; ++z) set({x, y, z}, FluidWord::of(id, amount));
  }

 private:
  std::unordered_map<ChunkPos, FluidLayer> layers_;
};

}  // namespace varnok::testing
