// The strata and cover fills, which both read what earlier fills wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/detgen/fill_cover.h"
#include "core/detgen/fill_layers.h"

namespace varnok {
namespace {

using K = DensityKind;
constexpr MaterialId kStone = 1, kDirt = 2, kTurf = 3, kGrass = 4, kMoss = 5;
constexpr float kInf = std::numeric_limits<float>::infinity();

Density compiled(std::vector<DensityOp> ops) {
  auto d = Density::compile(std::move(ops));
  EXPECT_TRUE(d.ok());
  return std::move(d).value();
}

Density constant(float c) { return compiled({DensityOp::constant(c)}); }
// c - y: positive below world height c.
Density below(float c) { return compiled({DensityOp::constant(c), DensityOp::coord(1), DensityOp::binary(K::Sub)}); }

ChunkBuffer air(ChunkPos pos, std::vector<MaterialId> passable = {}) {
  return ChunkBuffer(pos, 7, kAir, {}, std::move(passable), {});
}

MaterialId cell(const ChunkBuffer& b, int x, int y, int z) {
  return b.block_cells({x / 3, y / 3, z / 3})[size_t(x % 3 + 3 * (y % 3) + 9 * (z % 3))];
}

size_t count_cells(const ChunkBuffer& b, MaterialId m) {
  size_t n = 0;
  for (int32_t i = 0; i < 4096; ++i) {
    const BlockCells c = b.block_cells(local_block_at(uint32_t(i)));
    for (MaterialId v : c.cells) n += v == m;
  }
  return n;
}

TEST(StrataCode, RoundsHalvesUpAndSaturates) {
  const std::pair<float, int32_t> cases[] = {
      {0.5f, 1}, {1.4f, 1}, {1.49f, 1}, {-0.5f, 0}, {-0.51f, -1}, {std::nanf(""), 0},
      {3e9f, std::numeric_limits<int32_t>::max()}, {-3e9f, std::numeric_limits<int32_t>::min()},
  };
  for (auto [v, k] : cases) EXPECT_EQ(strata_code(v), k) << v;
}

TEST(FillLayers, BandsFollowTheSurfaceFirstLayerWinning) {
  // Surface at world y = 20 in chunk layer 1: depth 4 at y 16, 1 at y 19.
  ChunkBuffer b = air({0, 1, 0});
  const std::vector<StrataLayer> layers = {
      {1, -5.0f, 1.0f, kTurf},  // a `from` below 0 still takes only cells underground
      {1, 1.0f, 4.0f, kDirt},
      {1, 2.0f, 3.0f, kGrass},  // shadowed by the dirt layer listed before it
      {1, 4.0f, kInf, kStone},
  };
  ASSERT_TRUE(fill_layers(b, below(20), constant(1.0f), 7, layers).ok());
  EXPECT_EQ(b.block_cells({3, 0, 3}), BlockCells::filled(kStone));
  EXPECT_EQ(b.block_cells({3, 1, 3}), BlockCells::filled(kDirt));
  EXPECT_EQ(b.block_cells({3, 2, 3}), BlockCells::filled(kDirt));
  // Block 19 meets the surface: cell by cell, every cell between depth 0 and 1.
  EXPECT_EQ(b.block_cells({3, 3, 3}), BlockCells::filled(kTurf));
  EXPECT_TRUE(b.is_expanded());
  EXPECT_EQ(b.block_cells({3, 4, 3}), BlockCells::filled(kAir));
  EXPECT_EQ(count_cells(b, kGrass), 0u);
}

TEST(FillLayers, CodesDecideBlocksAndUnclaimedCellsKeepTheBase) {
  // Code 1 up to x = 7, code 2 from 8 on: a code edge inside the ground.
  const Density code = compiled({DensityOp::coord(0), DensityOp::constant(7.5f), DensityOp::binary(K::Sub),
                                 DensityOp::constant(1000), DensityOp::binary(K::Mul), DensityOp::clamp(0, 1),
                                 DensityOp::constant(1), DensityOp::binary(K::Add)});
  ChunkBuffer b = air({0, 0, 0});
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t z = 0; z < 16; ++z)
      for (int32_t x = 0; x < 16; ++x) b.set_block({x, y, z}, kStone);
  const std::vector<StrataLayer> layers = {{2, 0.0f, kInf, kDirt}};
  ASSERT_TRUE(fill_layers(b, constant(100), code, 7, layers).ok());
  EXPECT_EQ(b.block_cells({7, 5, 5}), BlockCells::filled(kStone));
  EXPECT_EQ(b.block_cells({8, 5, 5}), BlockCells::filled(kDirt));
  EXPECT_EQ(b.block_cells({15, 5, 5}), BlockCells::filled(kDirt));

  // Every code: the category is still read but never tested.
  ChunkBuffer all = air({0, 0, 0});
  const std::vector<StrataLayer> every = {{StrataLayer::kEveryCode, 0.0f, kInf, kDirt}};
  ASSERT_TRUE(fill_layers(all, constant(1), constant(55), 7, every).ok());
  EXPECT_EQ(count_cells(all, kDirt), size_t{4096} * 27);
}

TEST(FillLayers, UnreachableChunksAreLeftAlone) {
  const std::vector<StrataLayer> layers = {{1, 0.0f, 3.0f, kDirt}};
  struct Case {
    const char* name;
    Density depth, code;
  } cases[] = {
      {"codes no layer names", constant(1), constant(2)},
      {"nothing underground", constant(-1), constant(1)},
      {"deeper than every layer", constant(5), constant(1)},
  };
  for (const Case& c : cases) {
    ChunkBuffer b = air({0, 0, 0});
    ASSERT_TRUE(fill_layers(b, c.depth, c.code, 7, layers).ok()) << c.name;
    EXPECT_EQ(count_cells(b, kAir), size_t{4096} * 27) << c.name;
    EXPECT_FALSE(b.is_expanded()) << c.name;
  }
}

// Stone in cells 0..h-1 of cell column (0, 0) of block (0, 0, 0).
ChunkBuffer ground_cells(int h, std::vector<MaterialId> passable = {}) {
  ChunkBuffer b = air({0, 2, 0}, std::move(passable));
  for (int y = 0; y < h; ++y) b.set_cell({0, y, 0}, kStone);
  return b;
}

TEST(FillCover, RunsStandOnGroundAndCarryWhenTall) {
  struct Case {
    const char* name;
    int ground;      // stone cells at the bottom of cell column (0, 0)
    uint32_t cells;  // run length
    int first, last;  // cover cells of that column, inclusive
  } cases[] = {
      // The run starts in a top cell: 1 cell there, 3 in the block above, 2 in the next.
      {"tall from a top cell", 2, 6, 2, 7},
      {"short from a top cell stays in its block", 2, 2, 2, 2},
      {"ground at a block's top", 3, 2, 3, 4},
      {"short from the bottom", 1, 3, 1, 2},
      {"tall from the bottom", 1, 9, 1, 9},
  };
  for (const Case& c : cases) {
    ChunkBuffer b = ground_cells(c.ground);
    ASSERT_TRUE(fill_cover(b, kGrass, c.cells, nullptr, 7).ok()) << c.name;
    for (int y = 0; y < 48; ++y)
      EXPECT_EQ(cell(b, 0, y, 0), y < c.ground ? kStone : (y >= c.first && y <= c.last ? kGrass : kAir))
          << c.name << " y " << y;
    EXPECT_EQ(count_cells(b, kGrass), size_t(c.last - c.first + 1)) << c.name;
  }
}

TEST(FillCover, EdgesOfTheChunkAndOfEarlierCover) {
  // Ground in the chunk below's top cell is not ground here: a stone layer
  // at the very floor of cy 0 gives no run under itself, one above itself.
  ChunkBuffer floor = air({0, 0, 0});
  for (int32_t z = 0; z < 16; ++z)
    for (int32_t x = 0; x < 16; ++x) floor.set_block({x, 0, z}, kStone);
  ASSERT_TRUE(fill_cover(floor, kGrass, 1, nullptr, 7).ok());
  EXPECT_EQ(count_cells(floor, kGrass), size_t{48} * 48);
  EXPECT_EQ(cell(floor, 5, 3, 5), kGrass);

  // A tall run in the top block is cut at the ceiling.
  ChunkBuffer top = air({0, 0, 0});
  top.set_cell({0, 45, 0}, kStone);
  ASSERT_TRUE(fill_cover(top, kGrass, 9, nullptr, 7).ok());
  EXPECT_EQ(count_cells(top, kGrass), 2u);

  // Two surfaces in one block column of cells: only the lower gets a run.
  ChunkBuffer twice = air({0, 0, 0});
  twice.set_cell({0, 0, 0}, kStone);
  twice.set_cell({0, 2, 0}, kStone);
  ASSERT_TRUE(fill_cover(twice, kGrass, 1, nullptr, 7).ok());
  EXPECT_EQ(cell(twice, 0, 1, 0), kGrass);
  EXPECT_EQ(cell(twice, 0, 3, 0), kGrass);  // the upper stone's own surface, in the block above
  EXPECT_EQ(count_cells(twice, kGrass), 2u);

  // Passable cover is neither ground nor empty: a second call writes nothing.
  ChunkBuffer again = ground_cells(1, {kGrass});
  ASSERT_TRUE(fill_cover(again, kGrass, 1, nullptr, 7).ok());
  ASSERT_TRUE(fill_cover(again, kGrass, 1, nullptr, 7).ok());
  EXPECT_EQ(count_cells(again, kGrass), 1u);
  // Solid cover is ground for a later call.
  ChunkBuffer solid = ground_cells(1);
  ASSERT_TRUE(fill_cover(solid, kMoss, 1, nullptr, 7).ok());
  ASSERT_TRUE(fill_cover(solid, kGrass, 1, nullptr, 7).ok());
  EXPECT_EQ(cell(solid, 0, 1, 0), kMoss);
  EXPECT_EQ(cell(solid, 0, 2, 0), kGrass);

  // A coarse chunk of one material has no surface.
  ChunkBuffer rock(ChunkPos{0, 0, 0}, 7, kStone, {}, {}, {});
  ASSERT_TRUE(fill_cover(rock, kGrass, 1, nullptr, 7).ok());
  EXPECT_FALSE(rock.is_expanded());
}

TEST(FillCover, TakeDecidesAtTheBaseCell) {
  struct Case {
    float take;
    size_t runs;
  } cases[] = {{1.0f, 1}, {0.0f, 0}, {-2.0f, 0}, {std::nanf(""), 1}};
  for (const Case& c : cases) {
    ChunkBuffer b = ground_cells(1);
    // A program holds no NaN constant; 0 / 0 makes one.
    const Density take = std::isnan(c.take)
                             ? compiled({DensityOp::constant(0), DensityOp::constant(0), DensityOp::binary(K::Div)})
                             : constant(c.take);
    ASSERT_TRUE(fill_cover(b, kGrass, 1, &take, 7).ok()) << c.take;
    EXPECT_EQ(count_cells(b, kGrass), c.runs) << c.take;
  }
  // x - 1.2: cells from x = 4 (world 1.33) on take, but only where a run starts.
  ChunkBuffer b = air({0, 0, 0});
  for (int x = 0; x < 48; ++x) b.set_cell({x, 0, 0}, kStone);
  const Density take = compiled({DensityOp::coord(0), DensityOp::constant(1.2f), DensityOp::binary(K::Sub)});
  ASSERT_TRUE(fill_cover(b, kGrass, 1, &take, 7).ok());
  EXPECT_EQ(cell(b, 3, 1, 0), kAir);
  EXPECT_EQ(cell(b, 4, 1, 0), kGrass);
  EXPECT_EQ(count_cells(b, kGrass), 44u);
}

}  // namespace
}  // namespace varnok
