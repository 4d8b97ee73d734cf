/*
 * Exercises the heightmap, density and palette fills on single chunks, mostly with the field c -
 * y, whose value is simply the depth below c and can be worked out by hand. A test makes an empty
 * buffer with `air`, runs one or two fills and reads blocks or cells back. Several tests also look
 * at is_expanded, because a chunk filled whole should return to coarse storage. Fractal hills
 * serve where fills are compared with each other or across threads.
 */
#include "core/detgen/fill_density.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include "core/detgen/heightmap.h"

namespace varnok {
namespace {

using K = DensityKind;
constexpr MaterialId kStone = 7, kDirt = 9, kGrass = 11;

ChunkBuffer air(ChunkPos pos, uint64_t seed = 42) { return ChunkBuffer(pos, seed, 0, {}, {}, {}); }

Density compiled(std::vector<DensityOp> ops) {
  auto d = Density::compile(std::move(ops));
  EXPECT_TRUE(d.ok());
  return std::move(d).value();
}

// c - y
Density surface_at(float c) {
  // The field is exactly 0 at y = c, and 0 is not positive, so a block whose corner lies at c
  // stays empty.
  return compiled({DensityOp::constant(c), DensityOp::coord(1), DensityOp::binary(K::Sub)});
}

// Fractal hills around y = 20: 24·noise2 + 20 - y.
Density hills() {
  DensityOp n;
  n.kind = K::Noise2;
  n.amplitude = 24.0f;
  n.params = {4, 0.02f, 2.0f, 0.5f};
  n.stream_hash = stream_hash("terrain");
  return compiled({n, DensityOp::constant(20), DensityOp::binary(K::Add), DensityOp::coord(1),
                   DensityOp::binary(K::Sub)});
}

// Reads the first of the 27 cells, which speaks for the block when the block is uniform; `layers`
// below counts the cells of a divided one.
MaterialId block_at(const ChunkBuffer& b, int32_t x, int32_t y, int32_t z) {
  return b.block_cells({x, y, z})[0];
}

// Solid cells per layer q (0..2) of one block.
std::array<int, 3> layers(const ChunkBuffer& b, LocalBlockPos p, MaterialId m) {
  std::array<int, 3> out{};
  const BlockCells c = b.block_cells(p);
  // Cells are numbered p + 3q + 9r, so i / 3 % 3 recovers q: cell 14 gives 4 % 3 = 1, the middle
  // layer. A full layer counts 9.
  for (size_t i = 0; i < 27; ++i) out[i / 3 % 3] += c[i] == m;
  return out;
}

TEST(Heightmap, FillsBelowTheSurfaceAcrossChunkLayers) {
  const Heightmap h = Heightmap::flat(16 * 2 + 20);
  // The surface is at 52. Chunk layer 3 starts at 48 and so gets 4 blocks, layers 1 and 2 lie
  // wholly below, and layer 4 starts at 64, above it.
  for (auto [cy, want] : {std::pair{2, 16}, std::pair{3, 4}, std::pair{4, 0}, std::pair{1, 16}}) {
    ChunkBuffer b = air({0, cy, 0});
    ASSERT_TRUE(fill_below_heightmap(b, h, kStone).ok());
    for (int32_t y = 0; y < 16; ++y) EXPECT_EQ(block_at(b, 5, y, 9), y < want ? kStone : 0) << cy << " " << y;
  }
  // Heights far beyond the chunk saturate instead of wrapping around.
  ChunkBuffer low = air({0, -134217728, 0});
  // This chunk's floor is at -2147483648, so its distance to the greatest height is 4294967295,
  // more than 32 bits of signed integer can hold.
  ASSERT_TRUE(fill_below_heightmap(low, Heightmap::flat(std::numeric_limits<int32_t>::max()), kStone).ok());
  EXPECT_EQ(block_at(low, 0, 15, 0), kStone);
  ChunkBuffer high = air({0, 134217727, 0});
  ASSERT_TRUE(fill_below_heightmap(high, Heightmap::flat(std::numeric_limits<int32_t>::min()), kStone).ok());
  EXPECT_EQ(block_at(high, 0, 0, 0), 0);
}

TEST(Heightmap, WholeBlocksOverExpandedBufferAndSizeCheck) {
  ChunkBuffer b = air({0, 0, 0});
  b.set_cell({0, 0, 0}, kDirt);
  ASSERT_TRUE(fill_below_heightmap(b, Heightmap::flat(1), kStone).ok());
  EXPECT_EQ(b.block_cells({0, 0, 0}), BlockCells::filled(kStone));
  auto r = fill_below_heightmap(b, Heightmap{std::vector<int32_t>(255, 3)}, kGrass);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "heightmap holds 255 columns but a chunk has 256");
  // A height of 3 would have put grass at y 2, so air here shows that the wrong size was refused
  // before this block was written.
  EXPECT_EQ(block_at(b, 0, 2, 0), 0);
}

TEST(Heightmap, NoiseHeights) {
  const FractalParams p{4, 0.02f, 2.0f, 0.5f};
  auto flat = Heightmap::noise(3, -2, 42, p, 0.0f, 17);
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(flat->heights, std::vector<int32_t>(256, 17));
  // Column 0 of chunk 1 continues the lattice of chunk 0: the same world corner.
  auto a = Heightmap::noise(0, 0, 42, p, 30.0f, 0), b = Heightmap::noise(1, 0, 42, p, 30.0f, 0);
  // Seventeen samples cover the last column of chunk 0 at index 15 and the first of chunk 1 at
  // index 16. A seam between the chunks would show in the second comparison.
  std::vector<float> row(17);
  ASSERT_TRUE(noise::sample_plane(42, {17, 1, 0, 5, 1, 1}, p, row).ok());
  EXPECT_EQ(a->heights[15 + 16 * 5], truncate_i32(row[15] * 30.0f));
  EXPECT_EQ(b->heights[0 + 16 * 5], truncate_i32(row[16] * 30.0f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (auto [v, want] : {std::pair{-0.9f, 0}, {0.9f, 0}, {nan, 0}, {-7.5f, -7}, {3e9f, 2147483647},
                         {-3e9f, -2147483647 - 1}})
    EXPECT_EQ(truncate_i32(v), want) << v;
}

TEST(FillDensity, BlockResolutionSamplesBlockCorners) {
  // At block 64 the first field is 0.5 and fills it, while the second is exactly 0 and does not,
  // which makes 63 the top block.
  for (auto [c, top] : {std::pair{64.5f, 64}, std::pair{64.0f, 63}}) {
    ChunkBuffer b = air({0, 4, 0});
    ASSERT_TRUE(fill_density_blocks(b, surface_at(c), b.seed(), kStone).ok());
    for (int32_t y = 0; y < 16; ++y) EXPECT_EQ(block_at(b, 3, y, 3), 64 + y <= top ? kStone : 0) << c << " " << y;
  }
  // Wholly solid by the bound: coarse again, even after an expansion.
  ChunkBuffer under = air({0, 2, 0});
  under.set_cell({1, 1, 1}, kDirt);
  ASSERT_TRUE(fill_density_blocks(under, surface_at(64.5f), under.seed(), kStone).ok());
  EXPECT_FALSE(under.is_expanded());
  EXPECT_EQ(block_at(under, 0, 0, 0), kStone);

  // 1 / (y - y) is +infinity everywhere and fills; 0 / (y - y) is NaN and does not.
  for (auto [num, want] : {std::pair{1.0f, kStone}, std::pair{0.0f, MaterialId{0}}}) {
    ChunkBuffer b = air({0, 0, 0});
    ASSERT_TRUE(fill_density_blocks(b,
                                    compiled({DensityOp::constant(num), DensityOp::coord(1), DensityOp::coord(1),
                                              DensityOp::binary(K::Sub), DensityOp::binary(K::Div)}),
                                    0, kStone)
                    .ok());
    EXPECT_EQ(block_at(b, 4, 4, 4), want);
  }
}

TEST(FillDensity, SubBlockSurfaceCells) {
  // 64.4 - y: block 64 has corners 0.4 and -0.6.
  struct Case {
    FillDetail detail;
    std::array<int, 3> block64;
  } cases[] = {{FillDetail::Smooth, {9, 0, 0}}, {FillDetail::Sampled, {9, 9, 0}}};
  // Block 64 falls from 0.4. Smooth reads cell centres: 0.4 - 1/6 = 0.23 is positive, 0.4 - 1/2 =
  // -0.1 is not, so one layer fills. Sampled reads cell corners: 0.4 and 0.4 - 1/3 = 0.07 are
  // positive, 0.4 - 2/3 is not, so two layers fill.
  for (const Case& c : cases) {
    ChunkBuffer b = air({0, 4, 0});
    ASSERT_TRUE(fill_density_cells(b, surface_at(64.4f), b.seed(), kStone, c.detail).ok());
    EXPECT_TRUE(b.is_expanded());
    EXPECT_EQ(layers(b, {2, 0, 2}, kStone), c.block64) << int(c.detail);
    EXPECT_EQ(layers(b, {2, 1, 2}, kStone), (std::array<int, 3>{0, 0, 0}));
    // Block 63 lies below, in the chunk that the bound fills whole.
    ChunkBuffer below = air({0, 3, 0});
    ASSERT_TRUE(fill_density_cells(below, surface_at(64.4f), below.seed(), kStone, c.detail).ok());
    // The margin lattice of this chunk reaches up to y 64, where the field is still 0.4, so even
    // the padded lower bound stays above zero.
    EXPECT_FALSE(below.is_expanded());
    EXPECT_EQ(block_at(below, 2, 15, 2), kStone);
  }
}

TEST(FillDensity, SecondFillOnlyWritesWhereItsFieldIsPositive) {
  ChunkBuffer b = air({0, 4, 0});
  ASSERT_TRUE(fill_density_cells(b, surface_at(66.4f), b.seed(), kStone, FillDetail::Sampled).ok());
  ASSERT_TRUE(fill_density_cells(b, surface_at(64.4f), b.seed(), kDirt, FillDetail::Sampled).ok());
  // The first fill made this block solid stone. In the second its layers have the values 0.4, 0.07
  // and -0.27, so dirt takes the lower two and the top one keeps its stone.
  EXPECT_EQ(layers(b, {0, 0, 0}, kDirt), (std::array<int, 3>{9, 9, 0}));
  EXPECT_EQ(layers(b, {0, 0, 0}, kStone), (std::array<int, 3>{0, 0, 9}));
  EXPECT_EQ(layers(b, {0, 2, 0}, kStone), (std::array<int, 3>{9, 9, 0}));
}

TEST(FillPalette, BandListsAreCheckedAndSorted) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<PaletteBand> twenty(20, PaletteBand{0, 1});
  for (size_t i = 0; i < 20; ++i) twenty[i].above = float(i);
  // With both too many bands and a NaN, the list must be refused for its count, which fixes the
  // order of the checks.
  twenty[3].above = nan;
  std::vector<PaletteBand> seventeen(17);
  for (size_t i = 0; i < 17; ++i) seventeen[i].above = float(i);
  struct Case {
    std::vector<PaletteBand> bands;
    std::string message;
  } cases[] = {
      {{}, "a palette needs at least one band"},
      {seventeen, "a palette may hold at most 16 bands, not 17"},
      {twenty, "a palette may hold at most 16 bands, not 20"},
      {{{0, 1}, {nan, 2}}, "a palette threshold is not a number"},
      {{{1.0f, 1}, {0, 2}, {1.0f, 3}}, "two palette bands share the threshold 1"},
      {{{-0.0f, 1}, {0.0f, 2}}, "two palette bands share the threshold -0"},
  };
  // The two thresholds of 1 are not neighbours in the given list, so the clash must be found
  // wherever they stand. -0 and 0 compare equal and therefore clash as well.
  for (const Case& c : cases) {
    auto r = check_palette(c.bands);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  auto sorted = check_palette({{5, 1}, {-2, 2}, {0.5f, 3}});
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ((std::vector<float>{(*sorted)[0].above, (*sorted)[1].above, (*sorted)[2].above}),
            (std::vector<float>{-2, 0.5f, 5}));
}

TEST(FillPalette, OneBandEqualsTheDensityFill) {
  const Density d = hills();
  for (FillDetail detail : {FillDetail::Block, FillDetail::Smooth, FillDetail::Sampled}) {
    for (ChunkPos pos : {ChunkPos{0, 0, 0}, ChunkPos{-3, 1, 2}, ChunkPos{1, -1, 0}}) {
      ChunkBuffer a = air(pos), b = air(pos);
      const PaletteBand band{0.0f, kStone};
      if (detail == FillDetail::Block) {
        ASSERT_TRUE(fill_density_blocks(a, d, 42, kStone).ok());
        ASSERT_TRUE(fill_palette_blocks(b, d, 42, {&band, 1}).ok());
      } else {
        ASSERT_TRUE(fill_density_cells(a, d, 42, kStone, detail).ok());
        ASSERT_TRUE(fill_palette_cells(b, d, 42, {&band, 1}, detail).ok());
      }
      // Equal materials are not enough: both fills must also agree on when a chunk stays coarse.
      EXPECT_EQ(a.is_expanded(), b.is_expanded());
      EXPECT_TRUE(std::ranges::equal(a.materials(), b.materials())) << int(detail) << " " << pos.y;
    }
  }
}

TEST(FillPalette, BandsByDepthAndThresholdEquality) {
  // 70 - y: depth 6 at world y 64. Grass above 0, dirt above 2, stone above 4.
  auto bands = check_palette({{2, kDirt}, {4, kStone}, {0, kGrass}});
  ASSERT_TRUE(bands.ok());
  ChunkBuffer b = air({0, 4, 0});
  ASSERT_TRUE(fill_palette_blocks(b, surface_at(70.0f), 42, *bands).ok());
  // The depths run 6, 5, 4, 3, 2, 1, 0, -1. A band needs a value strictly above its threshold, so
  // depth 4 is dirt and not stone, depth 2 is grass and not dirt, and depth 0 stays air.
  const MaterialId want[] = {kStone, kStone, kDirt, kDirt, kGrass, kGrass, 0, 0};
  for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(block_at(b, 0, y, 0), want[y]) << y;

  // A bound inside one band fills the chunk whole; one under the lowest band leaves it alone.
  ChunkBuffer deep = air({0, 0, 0});
  deep.set_cell({0, 0, 0}, kGrass);
  // With the margin, y runs from -1 to 16 and the depth from 71 down to 54, well above the highest
  // threshold of 4. The stray grass cell is overwritten with the rest.
  ASSERT_TRUE(fill_palette_cells(deep, surface_at(70.0f), 42, *bands, FillDetail::Smooth).ok());
  EXPECT_FALSE(deep.is_expanded());
  EXPECT_EQ(block_at(deep, 3, 3, 3), kStone);
  ChunkBuffer sky = air({0, 9, 0});
  sky.set_cell({0, 0, 0}, kGrass);
  ASSERT_TRUE(fill_palette_cells(sky, surface_at(70.0f), 42, *bands, FillDetail::Smooth).ok());
  // Below the lowest band the buffer is not touched, so it keeps both its grass cell and its
  // expanded storage.
  EXPECT_TRUE(sky.is_expanded());
  EXPECT_EQ(sky.block_cells({0, 0, 0})[0], kGrass);
}

TEST(FillPalette, OnlyCrossingBandsAreDrawnInCells) {
  // 65.4 - y, sampled. Block 64 (1.4 falling to 0.4) is crossed by the band at 1 only, so its cells
  // above that boundary still take the band at 0 from the block's own value; block 65 is crossed by both.
  auto bands = check_palette({{0, kDirt}, {1, kStone}});
  ASSERT_TRUE(bands.ok());
  ChunkBuffer b = air({0, 4, 0});
  ASSERT_TRUE(fill_palette_cells(b, surface_at(65.4f), 42, *bands, FillDetail::Sampled).ok());
  // The layers of block 64 have the values 1.4, 1.07 and 0.73: two lie above 1 and are stone, the
  // third falls to the band at 0. In block 65 they are 0.4, 0.07 and -0.27, which gives two layers
  // of dirt and one of air.
  EXPECT_EQ(layers(b, {1, 0, 1}, kStone), (std::array<int, 3>{9, 9, 0}));
  EXPECT_EQ(layers(b, {1, 0, 1}, kDirt), (std::array<int, 3>{0, 0, 9}));
  EXPECT_EQ(layers(b, {1, 1, 1}, kDirt), (std::array<int, 3>{9, 9, 0}));
  EXPECT_EQ(layers(b, {1, 1, 1}, kStone), (std::array<int, 3>{0, 0, 0}));
}

// The reference generator: hills of stone, with dirt and grass bands near the surface.
std::vector<MaterialId> generate(const Density& d, const std::vector<PaletteBand>& bands, ChunkPos pos) {
  ChunkBuffer b = air(pos, 0x9E3779B97F4A7C15ull);
  EXPECT_TRUE(fill_palette_cells(b, d, b.seed(), bands, FillDetail::Smooth).ok());
  // The materials are copied out because the buffer ends with this function.
  return {b.materials().begin(), b.materials().end()};
}

TEST(FillPalette, SameChunksOnAnyThreadInAnyOrder) {
  const Density d = hills();
  const auto bands = check_palette({{0, kGrass}, {1, kDirt}, {4, kStone}}).value();
  std::vector<ChunkPos> positions;
  // The three expressions turn 0 to 63 into 64 different chunks: x and z from -2 to 1, y from -1
  // to 2, which takes in layers above and below the hills' base height of 20.
  for (int32_t i = 0; i < 64; ++i) positions.push_back({i % 4 - 2, i / 16 - 1, i / 4 % 4 - 2});
  std::vector<std::vector<MaterialId>> forward(positions.size()), backward(positions.size());
  // The threads share the density and the bands, which they just read. Each writes to its own
  // list, sized beforehand, so no lock is needed.
  std::thread t1([&] {
    for (size_t i = 0; i < positions.size(); ++i) forward[i] = generate(d, bands, positions[i]);
  });
  std::thread t2([&] {
    // The index is tested before it is lowered, so the loop visits 63 down to 0 and stops without
    // the unsigned value wrapping inside the body.
    for (size_t i = positions.size(); i-- > 0;) backward[i] = generate(d, bands, positions[i]);
  });
  t1.join();
  t2.join();
  for (size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(forward[i], backward[i]) << i;
}

}  // namespace
}  // namespace varnok
