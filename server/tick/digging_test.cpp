/*
 * Checks the digging rules as plain functions, with no world or tick behind them. Small tables of
 * cases cover the fallbacks for missing and unusable hardness, the blending of mixed blocks, and
 * the exact limits of reach and world.
 */
#include "server/tick/digging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnok::tick {
namespace {

constexpr MaterialId kStone = 2, kSand = 3, kBedrock = 4, kNoRule = 5;

// Bedrock carries a hardness of 0 and a negative dominance to exercise the clamp, and kNoRule is
// left out to reach the default of 0.75 s.
const BlockRules kRules{{kStone, {1.5f, 1.0f}}, {kSand, {0.5f, 1.0f}}, {kBedrock, {0.0f, -1.0f}}};

// Air cells count for nothing: stone with one cell missing still takes 1.5 s, and a mixed block of
// nothing but air takes 0.
TEST(DigTime, BlocksOfOneMaterialTakeItsHardnessAndMixesBlendByDominance) {
  BlockCells half = BlockCells::filled(kStone);
  for (int i = 0; i < 27; i += 2) half.cells[i] = kSand;  // 14 sand, 13 stone
  BlockCells stone_and_air = BlockCells::filled(kStone);
  stone_and_air.cells[0] = kAir;
  const BlockCells air = BlockCells::filled(kAir);
  struct Case {
    const char* name;
    BlockStateRef block;
    float seconds;
  };
  const Case cases[] = {
      {"uniform stone", BlockStateRef::uniform(kStone), 1.5f},
      {"partial counts as uniform", BlockStateRef::partial(kStone, 1), 1.5f},
      {"air", BlockStateRef::uniform(kAir), 0.0f},
      {"no rule", BlockStateRef::uniform(kNoRule), 0.75f},
      {"too soft", BlockStateRef::uniform(kBedrock), 0.0001f},
      {"mixed of stone and air", BlockStateRef::mixed(stone_and_air), 1.5f},
      {"mixed air", BlockStateRef::mixed(air), 0.0f},
      {"half sand", BlockStateRef::mixed(half), 27.0f / (14 / 0.5f + 13 / 1.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(sum_cell_properties(kRules, c.block), c.seconds);
  }
  // Exactly, whatever is left of the block: an ulp over 1.5 s would cost a tick.
  for (int left = 1; left <= 27; ++left) {
    BlockCells partly = BlockCells::filled(kAir);
    for (int i = 0; i < left; ++i) partly.cells[i] = kStone;
    // Compared with EXPECT_EQ because the tolerance of EXPECT_FLOAT_EQ would let the very drift
    // through that this loop looks for.
    EXPECT_EQ(sum_cell_properties(kRules, BlockStateRef::mixed(partly)), 1.5f) << left;
  }
}

TEST(DigTime, ACellIsTwoTwentySeventhsOfItsBlock) {
  EXPECT_FLOAT_EQ(subnode_seconds(kRules, kStone), 1.5f * 0.074074075f);
  EXPECT_FLOAT_EQ(subnode_seconds(kRules, kNoRule), 0.75f * 0.074074075f);
  // One stone cell with speed 1: 1.5 * 2/27 * 20 is 2.2, so 3 ticks.
  EXPECT_EQ(std::ceil(subnode_seconds(kRules, kStone) * 20), 3);
}

// Positions are split into chunk and offset: chunk -1 with offset 47.5 is -0.5, the centre of cell
// -1, so that distance is 0. From chunk 1 at 0.5 to cell 0 it is 48.
TEST(DigReach, EighteenAndAHalfCellsIsTheLimitAndNotANumberIsTooFar) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    ChunkPos chunk;
    std::array<float, 3> eye;
    std::array<int32_t, 3> cell;
    bool reach;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0.0f, 0.5f, 0.5f}, {18, 0, 0}, true},     // exactly 18.5
      {{0, 0, 0}, {-0.01f, 0.5f, 0.5f}, {18, 0, 0}, false},  // 18.51
      {{-1, 0, 0}, {47.5f, 0.5f, 0.5f}, {-1, 0, 0}, true},   // own cell across a chunk edge
      {{1, 0, 0}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, false},     // a chunk away
      {{0, 0, 0}, {nan, 0.5f, 0.5f}, {0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_reach(c.chunk, c.eye, c.cell), c.reach) << c.cell[0];
}

TEST(DigTarget, CellsBeyondTheWorldsEdgeAreOutside) {
  // Chunks -3750 to 3749 are inside, so the last valid cell is one short of 3750 * 48.
  constexpr int32_t kMin = -3750 * 48, kMax = 3750 * 48 - 1;
  const std::array<int32_t, 3> inside[] = {{0, 0, 0}, {kMin, 0, kMax}, {-1, kMax, kMin}};
  // One cell past either edge, then far values up to the ends of int32_t, since a client may send
  // any number.
  const std::array<int32_t, 3> outside[] = {{kMin - 1, 0, 0},
                                            {0, kMax + 1, 0},
                                            {0, 0, 10000 * 48},
                                            {std::numeric_limits<int32_t>::min(), 0, 0},
                                            {0, 0, std::numeric_limits<int32_t>::max()}};
  for (const auto& c : inside) EXPECT_TRUE(inside_world(c)) << c[0] << "," << c[1] << "," << c[2];
  for (const auto& c : outside) EXPECT_FALSE(inside_world(c)) << c[0] << "," << c[1] << "," << c[2];
}

}  // namespace
}  // namespace varnok::tick
