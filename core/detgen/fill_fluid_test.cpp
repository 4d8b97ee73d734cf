#include "core/detgen/fill_fluid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace varnok {
namespace {

using K = DensityKind;
constexpr MaterialId kStone = 1, kLip = 6;
constexpr uint8_t kWater = 1, kLava = 2;

Density compiled(std::vector<DensityOp> ops) {
  auto d = Density::compile(std::move(ops));
  EXPECT_TRUE(d.ok());
  return std::move(d).value();
}

ChunkBuffer air(ChunkPos pos) { return ChunkBuffer(pos, 3, kAir, {}, {}, {}); }

// The highest layer of column (x, z) holding fluid, plus one; 0 when dry.
int wet_top(const ChunkBuffer& b, int x, int z) {
  int top = 0;
  for (int y = 0; y < 16; ++y)
    if (b.fluid().get(x, y, z).is_wet()) top = y + 1;
  return top;
}

TEST(FillFluidBelow, FillsTheLayersBelowTheLevel) {
  struct Case {
    int32_t cy, level, layers;
  } cases[] = {{0, 5, 5}, {0, 0, 0}, {-1, 0, 16}, {1, 5, 0}, {1, 20, 4}, {-134217728, 2147483647, 16}};
  for (const Case& c : cases) {
    ChunkBuffer b = air({0, c.cy, 0});
    fill_fluid_below(b, c.level, kWater);
    EXPECT_EQ(b.fluid().wet_count(), uint32_t(c.layers) * 256) << c.cy << " " << c.level;
    EXPECT_EQ(wet_top(b, 4, 9), c.layers) << c.cy << " " << c.level;
  }
}

TEST(FillFluidBelow, TakesTheRoomTheTerrainLeaves) {
  ChunkBuffer b = air({0, 0, 0});
  b.set_block({1, 0, 0}, kStone);
  b.fluid().set(1, 0, 0, FluidWord::of(kLava, 3));
  fill_fluid_below(b, 4, kWater);
  EXPECT_EQ(b.fluid().get(0, 0, 0), FluidWord::of(kWater, 27));
  EXPECT_EQ(b.fluid().get(1, 0, 0), FluidWord::of(kLava, 3));  // whole blocks keep what they had
  for (int y = 0; y < 9; ++y) b.set_cell({6, y, 0}, kStone);   // 9 cells of block (2, 0..2, 0)
  fill_fluid_below(b, 4, kLava);
  EXPECT_EQ(b.fluid().get(2, 0, 0), FluidWord::of(kLava, 24));
  EXPECT_EQ(b.fluid().get(0, 3, 0), FluidWord::of(kLava, 27));  // the last fill wins
  EXPECT_EQ(b.fluid().get(0, 4, 0), FluidWord{});
}

TEST(FillFluidTerraced, LevelPoolsWithLips) {
  // A flat level of 10.7: layers 0 to 9 in every column, no lips.
  const Density flat = compiled({DensityOp::constant(10.7f)});
  ChunkBuffer b = air({0, 0, 0});
  auto lips = fill_fluid_terraced(b, 3, {&flat, nullptr, kWater, kLip});
  ASSERT_TRUE(lips.ok());
  EXPECT_EQ(*lips, 0u);
  EXPECT_EQ(b.fluid().wet_count(), 10u * 256);

  // Top 3 for x <= 6, top 6 from x = 7 on: column 6 gets lips at y 3, 4, 5.
  const Density step = compiled({DensityOp::coord(0), DensityOp::constant(7.0f), DensityOp::binary(K::Sub),
                                 DensityOp::constant(1000), DensityOp::binary(K::Mul), DensityOp::clamp(0, 3),
                                 DensityOp::constant(3.5f), DensityOp::binary(K::Add)});
  ChunkBuffer s = air({0, 0, 0});
  s.set_block({6, 4, 2}, kStone);  // a whole block is left alone and not counted
  lips = fill_fluid_terraced(s, 3, {&step, nullptr, kWater, kLip});
  ASSERT_TRUE(lips.ok());
  EXPECT_EQ(*lips, 16u * 3 - 1);
  EXPECT_EQ(wet_top(s, 6, 0), 3);
  EXPECT_EQ(wet_top(s, 7, 0), 6);
  for (int y = 3; y < 6; ++y) EXPECT_EQ(s.block_cells({6, y, 0})[0], kLip) << y;
  EXPECT_EQ(s.block_cells({6, 4, 2})[0], kStone);
  EXPECT_EQ(s.block_cells({5, 3, 0})[0], kAir);

  // Without a lip material the same field lays no blocks.
  ChunkBuffer plain = air({0, 0, 0});
  lips = fill_fluid_terraced(plain, 3, {&step, nullptr, kWater, std::nullopt});
  ASSERT_TRUE(lips.ok());
  EXPECT_EQ(*lips, 0u);
}

TEST(FillFluidTerraced, ColumnsWithoutAFiniteLevelAreDry) {
  // 10.7 + 0 / (x - 6.5): NaN in column 6 only.
  const Density holed = compiled({DensityOp::constant(10.7f), DensityOp::constant(0), DensityOp::coord(0),
                                  DensityOp::constant(6.5f), DensityOp::binary(K::Sub), DensityOp::binary(K::Div),
                                  DensityOp::binary(K::Add)});
  ChunkBuffer b = air({0, 0, 0});
  auto lips = fill_fluid_terraced(b, 3, {&holed, nullptr, kWater, kLip});
  ASSERT_TRUE(lips.ok());
  EXPECT_EQ(*lips, 0u);
  EXPECT_EQ(wet_top(b, 6, 3), 0);
  EXPECT_EQ(wet_top(b, 5, 3), 10);
}

TEST(FillFluidTerraced, WithinAndTheBoundRejections) {
  const Density level = compiled({DensityOp::constant(10.7f)});
  // -1 - y is empty on the plane y = 0.5 but not over the chunk at y -16..0.
  const Density by_height = compiled({DensityOp::constant(-1), DensityOp::coord(1), DensityOp::binary(K::Sub)});
  ChunkBuffer b = air({0, -1, 0});
  auto r = fill_fluid_terraced(b, 3, {&level, &by_height, kWater, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "fill_fluid_terraced reads `within` on the world plane y = 0.5, and this field answers differently there "
            "than it does over the chunk at y = -16 \xE2\x80\x94 so it reads height, and the fill would lay nothing "
            "anywhere. Give `within` a field that does not read y.");
  EXPECT_TRUE(b.fluid().is_dry());

  const Density nowhere = compiled({DensityOp::constant(-1)});
  r = fill_fluid_terraced(b, 3, {&level, &nowhere, kWater, std::nullopt});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(b.fluid().is_dry());

  // Inside x < 4 only.
  const Density west = compiled({DensityOp::constant(4), DensityOp::coord(0), DensityOp::binary(K::Sub)});
  ChunkBuffer w = air({0, 0, 0});
  ASSERT_TRUE(fill_fluid_terraced(w, 3, {&level, &west, kWater, std::nullopt}).ok());
  EXPECT_EQ(wet_top(w, 3, 0), 10);
  EXPECT_EQ(wet_top(w, 4, 0), 0);

  // A level below the chunk's floor: nothing.
  ChunkBuffer above = air({0, 1, 0});
  ASSERT_TRUE(fill_fluid_terraced(above, 3, {&level, nullptr, kWater, kLip}).ok());
  EXPECT_TRUE(above.fluid().is_dry());
}

TEST(FillFluidTerraced, HeightReadingLevelsSettleOnTheirOwnHeight) {
  // level = 12 - 0.5·y: the surface where level equals height is y = 8.
  const Density sloped = compiled({DensityOp::constant(12), DensityOp::coord(1), DensityOp::constant(0.5f),
                                   DensityOp::binary(K::Mul), DensityOp::binary(K::Sub)});
  EXPECT_TRUE(reads_height(sloped));
  EXPECT_FALSE(reads_height(compiled({DensityOp::coord(0)})));
  ChunkBuffer b = air({0, 0, 0});
  ASSERT_TRUE(fill_fluid_terraced(b, 3, {&sloped, nullptr, kWater, std::nullopt}).ok());
  EXPECT_EQ(wet_top(b, 0, 0), 8);
}

}  // namespace
}  // namespace varnok
