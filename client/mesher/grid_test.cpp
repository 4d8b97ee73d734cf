/*
 * Builds small worlds by hand, unpacks the chunk at the origin with `gather` and compares the
 * resulting cells, column masks, fluid box and block lists with values worked out from the
 * positions. Each test fills its own MeshWorld first and gathers last, since the grid shows the
 * world as it stood at that call. Positions come in two units: `cell` counts cells, while `block`
 * and `water` count blocks of three cells, so block 5 covers cells 15 to 17. Block -1 and block 16
 * lie in the neighbouring chunks, and what is placed there shows up as border bits or in the outer
 * layer of the fluid box.
 */
#include "client/mesher/grid.h"

#include <gtest/gtest.h>

#include "client/mesher/testing/mesh_world.h"

namespace varnok::client::mesher {
namespace {

using namespace testing;

size_t count_cells(const SubNodeGrid& g, MaterialId m) {
  size_t n = 0;
  for (MaterialId c : g.cells()) n += c == m ? 1 : 0;
  return n;
}

// All six neighbours are held as stone, so both end bits join the 48 cell bits. Comparing whole
// words also proves that bits 50 to 63 stay clear.
TEST(Gather, AllStoneAmongStoneFillsEveryColumnAndNothingElse) {
  MeshWorld w;
  w.hold({0, 0, 0}, kStone);
  for (ChunkPos step : kFaceSteps) w.hold(step, kStone);
  const SubNodeGrid g = w.gather();
  for (int32_t axis = 0; axis < 3; ++axis) {
    for (size_t c = 0; c < kColumns; ++c) ASSERT_EQ(g.main_masks().column(axis, c), kColumnBits) << axis << " " << c;
  }
  EXPECT_EQ(count_cells(g, kStone), kGridCells);
  EXPECT_EQ(g.fluid_masks(), nullptr);
  EXPECT_EQ(g.transparent_masks(), nullptr);
  EXPECT_EQ(g.cutout_masks(), nullptr);
  EXPECT_EQ(g.billboard_masks(), nullptr);
  EXPECT_EQ(g.model_masks(), nullptr);
  EXPECT_EQ(g.fluid_box(), nullptr);
  EXPECT_TRUE(g.sprite_runs().empty());
}

// Block 1 starts at cell 3, and the partial mask 1 has only its first cell set, which is why one
// stone cell at (3, 0, 0) is expected. The mixed block gives each of its 18 non-air cells a
// different material, so two swapped cells could not go unnoticed.
TEST(Gather, PartialAndMixedBlocksWriteOnlyTheirCells) {
  MeshWorld w;
  w.chunk().set_block({1, 0, 0}, BlockState::partial(kStone, 1));
  BlockCells mixed;
  for (uint32_t i = 0; i < 27; ++i) mixed[i] = i % 3 == 0 ? kAir : static_cast<MaterialId>(20 + i);
  w.chunk().set_block({2, 0, 0}, BlockState::mixed(mixed));
  const SubNodeGrid g = w.gather();
  EXPECT_EQ(g.cell(3, 0, 0), kStone);
  EXPECT_EQ(count_cells(g, kStone), 1u);
  for (uint32_t i = 0; i < 27; ++i) {
    const CellCoord c = cell_coord_at(i);
    EXPECT_EQ(g.cell(6 + c.x, c.y, c.z), mixed[i]) << i;
    EXPECT_EQ(g.main_masks().has_cell(6 + c.x, c.y, c.z), mixed[i] != kAir) << i;
  }
  // Each axis sees the same cell: (3, 0, 0) is bit 4 of x column 0, bit 1 of y column 144, bit 1 of z column 144.
  EXPECT_EQ(g.main_masks().column(1, 48 * 3) & 1 << 1, 2u);
  // The shift binds tighter than `&`, so this keeps bit 1 alone, and 2 is that bit's value.
  EXPECT_EQ(g.main_masks().column(2, 48 * 3) & 1 << 1, 2u);
}

// The expected levels match amount × 48 / 27 rounded down: 9 gives 16, and 1 gives 1. Fluid in the
// block above lifts the level to the full 48, whatever the amount there.
TEST(Gather, FluidLevelsFromAmountsAndCover) {
  struct Case {
    const char* name;
    uint16_t amount;
    bool above;
    uint8_t level;
  };
  const Case cases[] = {
      {"amount 9 under open air", 9, false, 16},
      {"amount 9 with fluid above", 9, true, 48},
      {"amount 1", 1, false, 1},
  };
  for (const Case& c : cases) {
    MeshWorld w;
    w.water(5, 5, 5, c.amount);
    if (c.above) w.water(5, 6, 5, 3);
    const SubNodeGrid g = w.gather();
    ASSERT_NE(g.fluid_box(), nullptr) << c.name;
    EXPECT_EQ(g.fluid_box()->level[box_index(5, 5, 5)], c.level) << c.name;
    // The block's cells are filled whole even for amount 1. The height of the surface is found
    // only in the level, so the cells cannot be used to tell how full a block is.
    EXPECT_EQ(g.cell(16, 16, 16), kWater) << c.name;
    EXPECT_TRUE(g.is_fluid_cell(15, 17, 17)) << c.name;
    EXPECT_EQ(g.transparent_masks(), nullptr) << c.name << ": fluid cells take no class";
  }
}

// Two of the block's 27 cells are plants, which leaves 25 for water. The plants keep their
// material and still form one run of height 2.
TEST(Gather, FluidFillsOnlyTheAirOfItsBlock) {
  MeshWorld w;
  w.cell(15, 15, 15, kGrass);
  w.cell(15, 16, 15, kGrass);
  w.water(5, 5, 5, 27);
  const SubNodeGrid g = w.gather();
  size_t water = 0;
  for (int32_t z = 15; z < 18; ++z)
    for (int32_t y = 15; y < 18; ++y)
      for (int32_t x = 15; x < 18; ++x) water += g.cell(x, y, z) == kWater ? 1 : 0;
  EXPECT_EQ(water, 25u);
  EXPECT_EQ(g.cell(15, 16, 15), kGrass);
  EXPECT_FALSE(g.is_fluid_cell(15, 16, 15));
  ASSERT_EQ(g.sprite_runs().size(), 1u) << "the plant under water is still a billboard";
  EXPECT_EQ(g.sprite_runs()[0].height, 2);
}

// Block 16 is the first one of the +x chunk. Its water must not create the fluid parts here, nor
// set bit 49 of the main masks, because this chunk has no fluid of its own.
TEST(Gather, DryChunkBesideFluidHasNoFluidParts) {
  MeshWorld w;
  w.hold({1, 0, 0});
  w.water(16, 3, 3, 27);  // in the +x neighbour
  const SubNodeGrid g = w.gather();
  EXPECT_EQ(g.fluid_masks(), nullptr);
  EXPECT_EQ(g.fluid_box(), nullptr);
  for (size_t c = 0; c < kColumns; ++c) ASSERT_EQ(g.main_masks().column(0, c), 0u);
}

// An empty block with water at one of its sides is filled as well, but at level 0. All six
// neighbours are held so that chunks not yet arrived play no part in the result.
TEST(Gather, RampFillsDryEmptyBlocksBesideFluid) {
  MeshWorld w;
  for (ChunkPos step : kFaceSteps) w.hold(step);
  w.water(6, 2, 6, 27);
  w.block(4, 2, 6, kStone);
  w.cell(3 * 6, 6, 3 * 5, kStone);  // one cell in the block at (6, 2, 5)
  const SubNodeGrid g = w.gather();
  const FluidBox& box = *g.fluid_box();
  // (5, 2, 6) has water on its +x side only: filled, level 0.
  EXPECT_EQ(g.cell(15, 6, 18), kWater);
  EXPECT_TRUE(g.is_fluid_cell(17, 8, 20));
  // Level 0 does not mean dry here: the block's cells are fluid, so wetness has to be read from
  // the masks.
  EXPECT_EQ(box.level[box_index(5, 2, 6)], 0);
  EXPECT_EQ(g.cell(21, 6, 18), kWater) << "(7, 2, 6)";
  EXPECT_EQ(g.cell(18, 6, 21), kWater) << "(6, 2, 7)";
  // Only the corner cell (18, 6, 15) of that block is stone. The cell probed is air, yet a single
  // occupied cell is enough to keep the whole block from being filled.
  EXPECT_FALSE(g.is_fluid_cell(19, 7, 16)) << "(6, 2, 5) holds a cell and stays dry";
  EXPECT_EQ(box.solid[box_index(6, 2, 5)], 1);
  EXPECT_FALSE(g.is_fluid_cell(15, 9, 18)) << "the block above is not beside fluid";
  EXPECT_FALSE(g.is_fluid_cell(12, 6, 18)) << "(4, 2, 6) is stone; (3, 2, 6) is two blocks away";
}

// The padded box takes block coordinates from -1 to 16, so -1 and 16 address blocks of the
// neighbouring chunks.
TEST(Gather, BorderBlocksOfTheBoxTakeTheirLevelsAndSolidity) {
  MeshWorld w;
  w.hold({-1, 0, 0});
  w.block(-1, 4, 4, kStone);
  w.water(-1, 5, 5, 9);
  w.water(-1, 6, 5, 9);
  // The box exists only when this chunk holds fluid itself, so without this block the dereference
  // below would meet a null pointer.
  w.water(0, 5, 5, 9);
  const SubNodeGrid g = w.gather();
  const FluidBox& box = *g.fluid_box();
  EXPECT_EQ(box.level[box_index(-1, 5, 5)], 48) << "covered by the block above";
  EXPECT_EQ(box.level[box_index(-1, 6, 5)], 16);
  EXPECT_EQ(box.solid[box_index(-1, 4, 4)], 1);
  EXPECT_EQ(box.solid[box_index(-1, 3, 4)], 0);
  EXPECT_EQ(box.solid[box_index(16, 3, 4)], 1) << "a chunk not held counts as solid";
}

// Cells 10 to 14 join into one run of height 5, while the gap at y = 1 splits the other grass into
// two runs. The ferns end at cell 47, the last of the chunk. The list is compared in order, with
// the runs at z = 1 before those at z = 4.
TEST(Gather, BillboardRunsGoUpwardAndStopAtTheTop) {
  MeshWorld w;
  for (int32_t y = 10; y < 15; ++y) w.cell(4, y, 4, kGrass);
  w.cell(4, 46, 4, kFern);
  w.cell(4, 47, 4, kFern);
  w.cell(9, 0, 1, kGrass);
  w.cell(9, 2, 1, kGrass);
  const SubNodeGrid g = w.gather();
  const std::vector<SpriteRun> want{
      {kGrass, 0, 9, 0, 1, 1, 0},
      {kGrass, 0, 9, 2, 1, 1, 0},
      {kGrass, 0, 4, 10, 4, 5, 0},
      {kFern, 0, 4, 46, 4, 2, 1},
  };
  EXPECT_EQ(g.sprite_runs(), want);
  ASSERT_NE(g.billboard_masks(), nullptr);
  EXPECT_TRUE(g.billboard_masks()->has_cell(4, 12, 4));
}

// Cells 30 and 31 share block 10. Material 7 lies at the lower x and 5 beside it, so the expected
// 5 shows that the lowest id wins and not the first cell met. The flicker list can name kTorch for
// that block only because kTorch is one of those two ids. Order counts too: (1, 0, 15) precedes
// (10, 10, 10), so z is not the outermost key.
TEST(Gather, ModelAndFlickerBlocksKeepTheLowestMaterial) {
  MeshWorld w;
  w.sets.model = {5, 7};
  w.sets.billboard.clear();
  w.cell(30, 30, 30, 7);
  w.cell(31, 30, 30, 5);
  w.cell(3, 0, 45, kTorch);
  w.sets.flicker = {kTorch};
  const SubNodeGrid g = w.gather();
  EXPECT_EQ(g.model_blocks(), (std::vector<ModelBlock>{{kTorch, 1, 0, 15}, {5, 10, 10, 10}}));
  EXPECT_EQ(g.flicker_blocks(), (std::vector<FlickerBlock>{{kTorch, 1, 0, 15}, {kTorch, 10, 10, 10}}))
      << "each class keeps the lowest of its own materials";
  ASSERT_NE(g.model_masks(), nullptr);
  EXPECT_TRUE(g.model_masks()->has_cell(30, 30, 30));
}

// The chunk itself stays empty, so a nonzero column holds border bits alone and can be compared as
// a whole word. The -y side has no held chunk, only a horizon tile with a single stone sample, and
// that one sample sets the border bit.
TEST(Gather, NeighbourCellsBecomeBorderBits) {
  MeshWorld w;
  w.hold({-1, 0, 0});
  w.hold({1, 0, 0}, kGlass);
  w.world.horizon.tiles.emplace(ChunkPos{0, -1, 0}, ChunkSummary::from_samples(5, {kStone}).value());
  w.block(-1, 2, 3, kStone);  // touches x column (y 6..8, z 9..11)
  w.block(-1, 5, 5, kLeaves);
  const SubNodeGrid g = w.gather();
  const ColumnMasks& main = g.main_masks();
  EXPECT_EQ(main.column(0, 48 * 7 + 10) & 1, 1u) << "-x stone";
  EXPECT_EQ(main.column(0, 48 * 16 + 16) & 1, 1u) << "-x leaves";
  ASSERT_NE(g.cutout_masks(), nullptr) << "made for the border";
  EXPECT_EQ(g.cutout_masks()->column(0, 48 * 16 + 16), 1u);
  EXPECT_EQ(g.cutout_masks()->column(0, 48 * 7 + 10), 0u) << "stone takes no class";
  EXPECT_EQ(main.column(0, 0), uint64_t{1} << 49) << "+x glass, -x air";
  ASSERT_NE(g.transparent_masks(), nullptr);
  EXPECT_EQ(g.transparent_masks()->column(0, 0), uint64_t{1} << 49);
  EXPECT_EQ(main.column(1, 48 * 20 + 20), 1u) << "-y horizon tile";
  EXPECT_EQ(g.transparent_masks()->column(1, 48 * 20 + 20), 0u);
  EXPECT_EQ(main.column(1, 48 * 20 + 20) >> 49, 0u) << "+y not held";
  EXPECT_EQ(main.column(2, 48 * 20 + 20), 0u) << "-z and +z not held, no fluid";
}

// The water fills cells 0 to 2 in x and z and 45 to 47 in y. The columns at (20, 20) hold no
// water, yet their end bits toward the absent -z and -y chunks are set: the rule covers the whole
// side and not just the wet columns. The top is the exception and stays open.
TEST(Gather, FluidHidesItsSidesTowardChunksNotYetArrived) {
  MeshWorld w;
  w.hold({-1, 0, 0});
  w.water(0, 15, 0, 27);
  w.water(-1, 1, 0, 27);
  const SubNodeGrid g = w.gather();
  ASSERT_NE(g.fluid_masks(), nullptr);
  const ColumnMasks& fluid = *g.fluid_masks();
  const ColumnMasks& main = g.main_masks();
  EXPECT_EQ(fluid.column(0, 48 * 46 + 1) & 1, 0u) << "held -x neighbour, dry there";
  EXPECT_EQ(fluid.column(0, 48 * 4 + 1) & 1, 1u) << "held -x neighbour with water across";
  EXPECT_EQ(main.column(0, 48 * 4 + 1) & 1, 1u);
  EXPECT_EQ(fluid.column(0, 48 * 46 + 1) >> 49, 1u) << "+x not held";
  EXPECT_EQ(fluid.column(2, 48 * 20 + 20) & 1, 1u) << "-z not held";
  EXPECT_EQ(fluid.column(1, 48 * 20 + 20) & 1, 1u) << "-y not held";
  EXPECT_EQ(fluid.column(1, 48 * 20 + 20) >> 49, 0u) << "+y not held shows the top";
  EXPECT_EQ(main.column(1, 48 * 20 + 20) >> 49, 0u);
}

}  // namespace
}  // namespace varnok::client::mesher
