/*
 * Runs the cell search to its end over small hand-made chunks and compares the whole list of
 * matches, order included. One test covers filters, layers and resuming, the other covers cells
 * that fall outside the chunk and empty ranges.
 */
#include "client/app/cell_scan.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnok::client {
namespace {

constexpr MaterialId kStone = 1;
constexpr MaterialId kOre = 2;

// Block (1, 1, 1) of chunk 0 holds stone and ore cells in its bottom layer.
Chunk sample() {
  Chunk c = Chunk::uniform({0, 0, 0}, 0);
  BlockCells cells;
  // The index is x + 3 * y + 9 * z within the block, whose lowest cell is (3, 3, 3) in the chunk.
  cells[0 + 3 * 0 + 9 * 0] = kStone;
  cells[2 + 3 * 0 + 9 * 1] = kOre;
  cells[1 + 3 * 0 + 9 * 2] = kStone;
  cells[0 + 3 * 1 + 9 * 0] = kOre;  // second layer
  c.set_block({1, 1, 1}, BlockState::mixed(cells));
  return c;
}

// The scan is taken by value, so each call starts from the state it is given and leaves the
// caller's untouched.
std::vector<CellPos> all(const Chunk& c, const CellFilter& f, CellPos base, CellScan scan) {
  std::vector<CellPos> out;
  while (auto cell = find_cell_in_set(c, f, base, scan)) out.push_back(*cell);
  return out;
}

TEST(FindCellInSet, WalksOneLayerResumingAfterEachMatch) {
  const Chunk c = sample();
  const CellPos base{3, 3, 3};
  const std::set<MaterialId> none;
  const std::set<MaterialId> stone{kStone};
  // The braces are first, last, k and next. Matches come in order of z, then x, because a is the
  // outer step.
  EXPECT_EQ(all(c, CellFilter::outside(none), base, {0, 3, 0, 0}),
            (std::vector<CellPos>{{3, 3, 3}, {5, 3, 4}, {4, 3, 5}}));
  EXPECT_EQ(all(c, CellFilter::outside(stone), base, {0, 3, 0, 0}), (std::vector<CellPos>{{5, 3, 4}}));
  EXPECT_EQ(all(c, CellFilter::only(kStone), base, {0, 3, 0, 0}), (std::vector<CellPos>{{3, 3, 3}, {4, 3, 5}}));
  EXPECT_EQ(all(c, CellFilter::only(kOre), base, {0, 3, 1, 0}), (std::vector<CellPos>{{3, 4, 3}}));
  // The second layer's only cell has a = 0, outside this range.
  EXPECT_TRUE(all(c, CellFilter::outside(none), base, {1, 2, 1, 0}).empty()) << "k = 1, a = 1 only";
}

TEST(FindCellInSet, CellsOutsideTheChunkNeverMatch) {
  const Chunk c = Chunk::uniform({0, 0, 0}, kStone);
  const std::set<MaterialId> none;
  CellScan scan{0, 3, 0, 0};
  // The layer runs from x = 47 into the next chunk.
  EXPECT_EQ(all(c, CellFilter::outside(none), {47, 0, 0}, scan),
            (std::vector<CellPos>{{47, 0, 0}, {47, 0, 1}, {47, 0, 2}}));
  // At d = 2 the sum wraps round to INT32_MIN, which is outside the chunk as well.
  EXPECT_TRUE(all(c, CellFilter::outside(none), {INT32_MAX - 1, 0, 0}, scan).empty());
  EXPECT_TRUE(all(c, CellFilter::outside(none), {0, 0, 0}, {3, 0, 0, 0}).empty()) << "empty range";
}

}  // namespace
}  // namespace varnok::client
