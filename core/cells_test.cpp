/*
 * Checks the coordinate arithmetic and the block state operations, mostly with tables of inputs
 * and hand-worked results. The coordinate tables concentrate on negative values, chunk borders and
 * the ends of the int32_t range, where truncating division or signed overflow would show. The
 * block tests build their cells with cells_of and cover expansion, masks, counting, canonical form
 * and equality, including masks with bits that name no cell.
 */
#include "core/cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnok {
namespace {

TEST(Cells, CellCoordinatesFloorTowardNegativeInfinity) {
  struct Case {
    int32_t c;
    int32_t chunk, block, cell;
  };
  // Columns are the world cell, then its chunk, local block and cell. For -49 the block is
  // floor(-49 / 3) = -17, which lies in chunk -2 at local 15, and the cell is -49 + 51 = 2.
  const Case cases[] = {
      {-1, -1, 15, 2},
      {47, 0, 15, 2},
      {48, 1, 0, 0},
      {-48, -1, 0, 0},
      {-49, -2, 15, 2},
      {0, 0, 0, 0},
      {-3, -1, 15, 0},
      {-4, -1, 14, 2},
      // The extremes stay in range instead of overflowing.
      {std::numeric_limits<int32_t>::min(), -44739243, 5, 1},
      {std::numeric_limits<int32_t>::max(), 44739242, 10, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.c);
    // Every axis follows the same rule; vary the others to catch a mixed-up axis.
    CellLocation loc = locate_cell(CellPos{k.c, 4, -5});
    EXPECT_EQ(loc.chunk, (ChunkPos{k.chunk, 0, -1}));
    EXPECT_EQ(loc.block, (LocalBlockPos{k.block, 1, 14}));
    EXPECT_EQ(loc.cell, (CellCoord{k.cell, 1, 1}));
    // Moves the varying value to z, and the next check moves it to y, so each axis meets every
    // case.
    EXPECT_EQ(chunk_of(CellPos{4, -5, k.c}), (ChunkPos{0, -1, k.chunk}));
    EXPECT_EQ(cell_coord_of(CellPos{0, k.c, 0}).y, k.cell);
  }
}

TEST(Cells, BlockCoordinatesSplitIntoChunkAndLocal) {
  struct Case {
    int32_t b;
    int32_t chunk, local;
  };
  const Case cases[] = {{-1, -1, 15}, {-16, -1, 0}, {-17, -2, 15},
                        {15, 0, 15},  {16, 1, 0},   {std::numeric_limits<int32_t>::min(), -134217728, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.b);
    BlockPos p{k.b, 3, k.b};
    EXPECT_EQ(chunk_of(p), (ChunkPos{k.chunk, 0, k.chunk}));
    EXPECT_EQ(local_block_of(p), (LocalBlockPos{k.local, 3, k.local}));
    // The split must lose nothing, even at the int32_t minimum: -134217728 * 16 + 0 gives the
    // input back.
    EXPECT_EQ(world_block(chunk_of(p), local_block_of(p)), p);
  }
}

TEST(Cells, IndicesRoundTripThroughPositions) {
  EXPECT_EQ(block_index({15, 15, 15}), 4095u);
  EXPECT_EQ(block_index({1, 2, 3}), 1u + 32u + 768u);
  EXPECT_EQ(cell_index({2, 2, 2}), 26u);
  EXPECT_EQ(cell_index({1, 0, 2}), 19u);
  // Running through every index shows that no two positions share one. ASSERT stops at the first
  // mismatch instead of reporting thousands.
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) ASSERT_EQ(block_index(local_block_at(i)), i);
  for (uint32_t i = 0; i < kCellsPerBlock; ++i) ASSERT_EQ(cell_index(cell_coord_at(i)), i);
  // On x, -1 * 3 + 2 = -1; on z, 5 * 3 + 1 = 16.
  EXPECT_EQ(world_cell(BlockPos{-1, 0, 5}, CellCoord{2, 0, 1}), (CellPos{-1, 0, 16}));
}

TEST(Cells, SplitWorldPositionUsesSinglePrecisionQuotient) {
  struct Case {
    double p;
    int32_t chunk;
    float offset;
  };
  // For -0.25 the quotient floors to chunk -1, whose origin is block -16, so the offset is 15.75 *
  // 3 = 47.25. In the 268435455.5 row the quotient 16777215.96875 has no float of its own and
  // rounds up to 16777216, leaving the offset half a block below zero. The 1e300 rows saturate the
  // chunk.
  const Case cases[] = {
      {-0.25, -1, 47.25f},
      {16.0, 1, 0.0f},
      {-16.5, -2, 46.5f},
      {0.0, 0, 0.0f},
      {268435455.5, 16777216, -1.5f},
      {1e300, std::numeric_limits<int32_t>::max(), static_cast<float>((1e300 - 2147483647.0 * 16.0) * 3.0)},
      {-1e300, std::numeric_limits<int32_t>::min(), static_cast<float>((-1e300 + 2147483648.0 * 16.0) * 3.0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.p);
    SplitPosition s = split_world_position(k.p, 1.0, k.p);
    EXPECT_EQ(s.chunk, (ChunkPos{k.chunk, 0, k.chunk}));
    EXPECT_EQ(s.offset[0], k.offset);
    EXPECT_EQ(s.offset[1], 3.0f);
    EXPECT_EQ(s.offset[2], k.offset);
  }
  const double inf = std::numeric_limits<double>::infinity();
  SplitPosition odd = split_world_position(std::nan(""), inf, -inf);
  EXPECT_EQ(odd.chunk, (ChunkPos{0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}));
  // NaN compares unequal even to itself, so isnan is needed here. The chunk is 0, but the NaN
  // still passes through to the offset.
  EXPECT_TRUE(std::isnan(odd.offset[0]));
}

// Builds a block from index and material pairs; cells not listed stay air. A repeated index keeps
// its last material, and each index must be below 27 because operator[] does not check it.
BlockCells cells_of(std::initializer_list<std::pair<uint32_t, MaterialId>> entries) {
  BlockCells c;
  for (auto [i, m] : entries) c[i] = m;
  return c;
}

TEST(Cells, ExpandAndMasks) {
  BlockCells partial = BlockState::partial(5, 0b101).expand();
  EXPECT_EQ(partial, cells_of({{0, 5}, {2, 5}}));
  EXPECT_EQ(partial.occupancy_mask(), 5u);
  EXPECT_EQ(BlockState::uniform(0).expand(), BlockCells{});
  EXPECT_EQ(BlockState::uniform(9).expand(), BlockCells::filled(9));
  // Bits above 26 name no cell.
  EXPECT_EQ(BlockState::partial(3, 0xF8000001u).expand(), cells_of({{0, 3}}));

  // Material 4 is met first, in cell 0, yet 2 must come out ahead of it. Cell 2 then joins the
  // existing entry for 4, giving 0b101.
  EXPECT_EQ(cells_of({{0, 4}, {1, 2}, {2, 4}}).material_masks(), (std::vector<MaterialMask>{{2, 0b10}, {4, 0b101}}));
  EXPECT_EQ(cells_of({{26, 9}, {3, 1}, {5, 700}, {4, 1}}).material_masks(),
            (std::vector<MaterialMask>{{1, 0b11000}, {9, 1u << 26}, {700, 0b100000}}));
  EXPECT_TRUE(BlockCells{}.material_masks().empty());
}

TEST(Cells, CountAndEmptinessPerKind) {
  BlockCells two = cells_of({{0, 4}, {13, 6}});
  struct Case {
    BlockState s;
    uint32_t count;
    bool empty;
  };
  const Case cases[] = {
      {BlockState::uniform(0), 0, true},
      {BlockState::uniform(7), 27, false},
      {BlockState::partial(0, 0x7), 0, true},
      {BlockState::partial(0, 1), 0, true},
      {BlockState::partial(3, 0), 0, true},
      {BlockState::partial(3, 0b1011), 3, false},
      {BlockState::partial(3, 0xFFFFFFFF), 32, false},  // the whole mask counts, as stored
      {BlockState::mixed(BlockCells{}), 0, true},
      {BlockState::mixed(two), 2, false},
  };
  // Both are checked on each row because cell_count and is_empty decide separately, each with its
  // own switch, and could drift apart.
  for (const Case& k : cases) {
    EXPECT_EQ(k.s.cell_count(), k.count);
    EXPECT_EQ(k.s.is_empty(), k.empty);
  }
}

TEST(Cells, CanonicalForm) {
  BlockCells four_four = cells_of({{0, 4}, {1, 4}});
  BlockCells four_six = cells_of({{0, 4}, {20, 6}});
  BlockCells all_eight = BlockCells::filled(8);
  // Full except for the centre cell, one short of collapsing to Uniform, so it must become a
  // Partial with bit 13 clear.
  BlockCells gappy_eight = all_eight;
  gappy_eight[13] = 0;
  struct Case {
    BlockState in;
    BlockState out;
  };
  // Rows with bits 27 to 31 set show that those bits are dropped before the mask is judged:
  // 0xF8000000 counts as empty, 0xFFFFFFFF as full. A Mixed state survives only in the last row,
  // with two materials.
  const Case cases[] = {
      {BlockState::uniform(0), BlockState::uniform(0)},
      {BlockState::uniform(12), BlockState::uniform(12)},
      {BlockState::partial(7, 0x7FFFFFF), BlockState::uniform(7)},
      {BlockState::partial(0, 5), BlockState::uniform(0)},
      {BlockState::partial(7, 0), BlockState::uniform(0)},
      {BlockState::partial(7, 1u | (1u << 27)), BlockState::partial(7, 1)},
      {BlockState::partial(7, 0xF8000000u), BlockState::uniform(0)},
      {BlockState::partial(7, 0xFFFFFFFFu), BlockState::uniform(7)},
      {BlockState::mixed(BlockCells{}), BlockState::uniform(0)},
      {BlockState::mixed(four_four), BlockState::partial(4, 3)},
      {BlockState::mixed(all_eight), BlockState::uniform(8)},
      {BlockState::mixed(gappy_eight), BlockState::partial(8, 0x7FFFFFF & ~(1u << 13))},
      {BlockState::mixed(four_six), BlockState::mixed(four_six)},
  };
  for (const Case& k : cases) {
    BlockState c = k.in.canonical();
    EXPECT_EQ(c, k.out);
    EXPECT_EQ(c.kind, k.out.kind);
    EXPECT_EQ(c.canonical(), c);  // canonicalising is idempotent
  }
}

TEST(Cells, StatesCompareOnlyTheFieldsTheirKindUses) {
  BlockState a = BlockState::uniform(5);
  BlockState b = a;
  // Neither field means anything to a Uniform state, so the leftovers must not affect equality.
  b.mask = 99;
  b.cells[3] = 4;
  EXPECT_EQ(a, b);
  EXPECT_NE(BlockState::uniform(5), BlockState::partial(5, 1));
  EXPECT_NE(BlockState::partial(5, 1), BlockState::partial(5, 2));
  BlockCells c = cells_of({{0, 1}, {1, 2}});
  // A separate copy at another address, so the refs can only be equal by comparing cells, not
  // pointers.
  BlockCells d = c;
  EXPECT_EQ(BlockStateRef::mixed(c), BlockStateRef::mixed(d));
  d[26] = 3;
  EXPECT_NE(BlockStateRef::mixed(c), BlockStateRef::mixed(d));
  EXPECT_EQ(BlockStateRef::mixed(c).to_owned(), BlockState::mixed(c));
}

}  // namespace
}  // namespace varnok
