#include "core/inventory/dig.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace varnok {
namespace {

// The cells taken on each tick until the dig is done.
std::vector<uint32_t> dig_out(DigProgress& dig, float hardness, float speed, uint32_t cells) {
  std::vector<uint32_t> taken;
  for (int tick = 0; tick < 100 && dig.done < cells; ++tick) taken.push_back(dig.advance(hardness, speed, cells));
  return taken;
}

TEST(DigProgress, CellsComeOffInProportionToTheTicks) {
  DigProgress dig = DigProgress::start({0, 0, 0}, kBrushBlock);
  std::vector<uint32_t> taken = dig_out(dig, 0.75f, 1.0f, 27);
  EXPECT_EQ(dig.needed, 15u);
  EXPECT_EQ(taken, (std::vector<uint32_t>{1, 2, 2, 2, 2, 1, 2, 2, 2, 2, 1, 2, 2, 2, 2}));
  EXPECT_EQ(dig.done, 27u);
  EXPECT_EQ(dig.advance(0.75f, 1.0f, 27), 0u);
}

TEST(DigProgress, TicksNeededFollowHardnessSpeedAndFullness) {
  struct Case {
    float hardness;
    float speed;
    uint32_t cells;
    uint8_t brush;
    uint32_t needed;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.75f, 1.0f, 13, kBrushBlock, 8},     // 0.75 × 13/27 × 20 = 7.2
      {0.75f, 1.0f, 13, kBrushSubnode, 15},  // other brushes are not scaled
      {0.75f, 4.5f, 27, kBrushBlock, 4},
      {0.04f, 1.0f, 27, kBrushBlock, 1},
      {0.75f, 0.0f, 27, kBrushBlock, 1},  // no speed: not finite, one tick
      {-1.0f, 1.0f, 27, kBrushBlock, 1},
      {inf, 1.0f, 27, kBrushWhole, 1},
      {1e30f, 1.0f, 27, kBrushWhole, 2147483647},
  };
  for (const Case& c : cases) {
    DigProgress dig = DigProgress::start({0, 0, 0}, c.brush);
    dig.advance(c.hardness, c.speed, c.cells);
    EXPECT_EQ(dig.needed, c.needed) << c.hardness << " " << c.speed << " " << c.cells;
  }
  // The first tick of a one-tick dig takes everything.
  DigProgress quick = DigProgress::start({0, 0, 0}, kBrushBlock);
  EXPECT_EQ(quick.advance(0.04f, 1.0f, 27), 27u);
}

TEST(DigProgress, ACountOfZeroNeverAdvancesAndTheFirstCountSticks) {
  DigProgress dig = DigProgress::start({0, 0, 0}, kBrushBlock);
  EXPECT_EQ(dig.advance(0.75f, 1.0f, 0), 0u);
  EXPECT_EQ(dig.needed, 15u);
  EXPECT_EQ(dig.ticks, 0u);
  EXPECT_EQ(dig.total, 0u);
  dig.advance(0.75f, 1.0f, 9);
  dig.advance(0.75f, 1.0f, 27);
  EXPECT_EQ(dig.total, 9u);
}

TEST(DigProgress, RetargetingResetsADigElsewhere) {
  struct Case {
    uint8_t brush;
    std::array<int32_t, 3> to;
    uint8_t new_brush;
    bool reset;  // the answer, with one tick counted
    bool kept;   // the progress stayed
  };
  const Case cases[] = {
      {kBrushBlock, {4, 5, 6}, kBrushBlock, false, true},   // same cell, same brush
      {kBrushBlock, {4, 5, 7}, kBrushBlock, true, false},   // another cell
      {kBrushBlock, {4, 5, 6}, kBrushWhole, true, false},   // another brush
      {kBrushWhole, {3, 4, 8}, kBrushWhole, false, true},   // same block (3..5, 3..5, 6..8)
      {kBrushWhole, {3, 4, 8}, kBrushBlock, false, true},   // the whole brush keeps its block whatever comes
      {kBrushWhole, {6, 5, 6}, kBrushWhole, true, false},   // the next block
      {kBrushWhole, {-1, 5, 6}, kBrushWhole, true, false},  // floor division: -1 is block -1
  };
  for (const Case& c : cases) {
    DigProgress dig = DigProgress::start({4, 5, 6}, c.brush);
    dig.advance(0.75f, 1.0f, 27);
    DigProgress before = dig;
    EXPECT_EQ(dig.retarget(c.to, c.new_brush), c.reset);
    EXPECT_EQ(dig == before, c.kept);
    if (!c.kept) {
      EXPECT_EQ(dig.target, c.to);
      EXPECT_EQ(dig.ticks + dig.done + dig.total, 0u);
      EXPECT_EQ(dig.needed, before.needed);
    }
  }
  // A dig that had not begun reports no loss.
  DigProgress fresh = DigProgress::start({0, 0, 0}, kBrushBlock);
  EXPECT_FALSE(fresh.retarget({1, 0, 0}, kBrushBlock));
  EXPECT_EQ(fresh.target, (std::array<int32_t, 3>{1, 0, 0}));
}

}  // namespace
}  // namespace varnok
