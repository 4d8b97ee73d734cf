#include "core/detgen/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/detgen/rng.h"

namespace varnok {
namespace {

constexpr MaterialId kStone = 5;
constexpr MaterialId kDirt = 6;
constexpr MaterialId kSlab = 9;
constexpr uint32_t kSlabMask = 0x1C0E07;  // the bottom layer of cells (y = 0)

ChunkBuffer make_buffer(ChunkPos pos = {0, 0, 0}) {
  return ChunkBuffer(pos, 42, kAir, {{kSlab, kSlabMask}}, {}, {});
}

MaterialId cell_at(const ChunkBuffer& b, int x, int y, int z) {
  return b.materials()[size_t(x) + 48 * size_t(y) + 2304 * size_t(z)];
}

TEST(ChunkBuffer, UnwrittenBufferIsAnEmptyChunk) {
  const ChunkBuffer b = make_buffer({3, -2, 7});
  EXPECT_FALSE(b.is_expanded());
  EXPECT_EQ(b.materials().size(), 4096u);
  const Chunk c = b.into_chunk();
  EXPECT_EQ(c.pos(), (ChunkPos{3, -2, 7}));
  EXPECT_EQ(c.live_slots(), 1u);
  EXPECT_EQ(c.block_state(LocalBlockPos{9, 9, 9}), BlockStateRef::uniform(kAir));
}

TEST(ChunkBuffer, FillAllReturnsToOneCoarseMaterial) {
  ChunkBuffer b = make_buffer();
  b.set_cell({4, 40, 17}, kDirt);
  ASSERT_TRUE(b.is_expanded());
  b.fill_all(kStone);
  EXPECT_FALSE(b.is_expanded());
  EXPECT_EQ(b.materials().size(), 4096u);
  const Chunk c = b.into_chunk();
  ASSERT_EQ(c.live_slots(), 1u);
  EXPECT_EQ(c.palette()[0].state, SlotState::uniform(kStone));
  EXPECT_EQ(c.palette()[0].refs, 4096u);
}

TEST(ChunkBuffer, ExpansionKeepsEveryBlock) {
  ChunkBuffer b = make_buffer();
  b.set_block({15, 0, 3}, kStone);
  b.expand();
  ASSERT_TRUE(b.is_expanded());
  ASSERT_EQ(b.materials().size(), 110592u);
  EXPECT_EQ(b.block_cells({15, 0, 3}), BlockCells::filled(kStone));
  EXPECT_EQ(b.solid_cells({15, 0, 3}), 27u);
  EXPECT_EQ(cell_at(b, 47, 2, 11), kStone);  // the block's far corner cell
  EXPECT_EQ(cell_at(b, 44, 3, 9), kAir);     // the cell just above it
  b.set_cell({0, 0, 0}, kDirt);
  b.expand();  // a second expansion changes nothing
  EXPECT_EQ(cell_at(b, 0, 0, 0), kDirt);
  EXPECT_EQ(b.solid_cells({0, 0, 0}), 1u);
}

TEST(ChunkBuffer, WholeBlockWritesIntoExpandedBufferSetAllCells) {
  ChunkBuffer b = make_buffer();
  b.set_cell({0, 0, 0}, kDirt);
  b.set_block({0, 0, 0}, kStone);
  EXPECT_TRUE(b.is_expanded());
  EXPECT_EQ(b.block_cells({0, 0, 0}), BlockCells::filled(kStone));
}

TEST(ChunkBuffer, ShapedMaterialReplacesTheWholeBlock) {
  ChunkBuffer b = make_buffer();
  b.set_block({2, 3, 4}, kStone);
  b.write_block({2, 3, 4}, kSlab);
  EXPECT_TRUE(b.is_expanded());
  const BlockCells cells = b.block_cells({2, 3, 4});
  for (uint32_t i = 0; i < 27; ++i) EXPECT_EQ(cells[i], i % 9 < 3 ? kSlab : kAir) << i;
  EXPECT_EQ(b.solid_cells({2, 3, 4}), 9u);
  EXPECT_EQ(b.into_chunk().block_state(LocalBlockPos{2, 3, 4}), BlockStateRef::partial(kSlab, kSlabMask));

  // An unshaped material is a plain whole block and never expands.
  ChunkBuffer plain = make_buffer();
  plain.write_block({2, 3, 4}, kStone);
  EXPECT_FALSE(plain.is_expanded());
  EXPECT_EQ(plain.block_cells({2, 3, 4}), BlockCells::filled(kStone));
}

TEST(ChunkBuffer, ExpandedBlocksComeOutCanonical) {
  ChunkBuffer b = make_buffer();
  // Block 0: all 27 cells stone, written cell by cell.
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) b.set_cell({x, y, z}, kStone);
  // Block 1: 26 stone cells and air in cell 13 (the centre).
  b.set_block({1, 0, 0}, kStone);
  b.set_cell({4, 1, 1}, kAir);
  // Block 2: two materials.
  b.set_block({2, 0, 0}, kStone);
  b.set_cell({6, 0, 0}, kDirt);
  // Block 3: air written cell by cell stays empty.
  b.set_cell({9, 0, 0}, kAir);

  const Chunk c = b.into_chunk();
  EXPECT_EQ(c.block_state(LocalBlockPos{0, 0, 0}), BlockStateRef::uniform(kStone));
  EXPECT_EQ(c.block_state(LocalBlockPos{1, 0, 0}), BlockStateRef::partial(kStone, 0x7FFFFFF & ~(1u << 13)));
  BlockCells two = BlockCells::filled(kStone);
  two[0] = kDirt;
  EXPECT_EQ(c.block_state(LocalBlockPos{2, 0, 0}), BlockStateRef::mixed(two));
  EXPECT_EQ(c.block_state(LocalBlockPos{3, 0, 0}), BlockStateRef::uniform(kAir));
}

TEST(ChunkBuffer, WorldCellWrites) {
  struct Case {
    ChunkPos chunk;
    int32_t x, y, z;
    bool lands;
    ChunkCellPos local;
  };
  const Case cases[] = {
      {{-1, 0, 0}, -1, 0, 0, true, {47, 0, 0}},
      {{0, 0, 0}, 3, 0, 0, true, {3, 0, 0}},  // cell 0 of block 1
      {{0, 0, 0}, 47, 47, 47, true, {47, 47, 47}},
      {{2, -1, 0}, 100, -2, 1, true, {4, 46, 1}},
      {{0, 0, 0}, 48, 0, 0, false, {}},
      {{0, 0, 0}, -1, 0, 0, false, {}},
      {{0, 0, 0}, 0, 0, -1, false, {}},
      {{0, 0, 0}, INT32_MIN, 0, 0, false, {}},
  };
  for (const Case& c : cases) {
    ChunkBuffer b = make_buffer(c.chunk);
    EXPECT_EQ(b.set_subnode_world(c.x, c.y, c.z, kDirt), c.lands) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(b.is_expanded(), c.lands);
    if (c.lands) {
      EXPECT_EQ(cell_at(b, c.local.x, c.local.y, c.local.z), kDirt);
    }
  }
}

TEST(ChunkBuffer, MaterialWritesLeaveTheFluidLayer) {
  ChunkBuffer b = make_buffer();
  EXPECT_TRUE(b.fluid().is_dry());
  ASSERT_TRUE(b.fluid().set(1, 2, 3, FluidWord::of(2, 27)));
  b.set_block({1, 2, 3}, kStone);
  b.set_cell({4, 7, 10}, kStone);
  b.write_block({1, 2, 3}, kSlab);
  b.fill_all(kDirt);
  EXPECT_EQ(b.fluid().get(1, 2, 3), FluidWord::of(2, 27));
  EXPECT_EQ(b.fluid().wet_count(), 1u);
}

// Whole blocks come out as the same chunk whether or not the buffer expanded.
TEST(ChunkBuffer, CoarseAndExpandedGiveTheSameChunk) {
  RngStream rng = rng_stream(7, 0, 0, 0, "buffer");
  ChunkBuffer coarse = make_buffer();
  coarse.fill_all(kStone);
  for (int n = 0; n < 600; ++n) {
    const LocalBlockPos p = local_block_at(static_cast<uint32_t>(rng.below(4096)));
    coarse.set_block(p, static_cast<MaterialId>(rng.below(4)));
  }
  ChunkBuffer expanded = coarse;
  expanded.expand();
  const Chunk a = coarse.into_chunk();
  const Chunk b = expanded.into_chunk();
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(a.block_state(i), b.block_state(i)) << i;
  EXPECT_EQ(a.live_slots(), b.live_slots());
}

}  // namespace
}  // namespace varnok
