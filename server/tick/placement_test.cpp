/*
 * Exercises the placement steps on small blocks built from bit masks, where cell i stands for x +
 * 3y + 9z. One shared set of tables makes the campfire a whole thing that fills its block, the
 * torch one that fills only part of it and never sweeps, and grass a card. The slab test runs the
 * chain from target to edits, while the others check single rules, several of them as tables whose
 * rows are named in the trace when they fail.
 */
#include "server/tick/placement.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace varnok::tick {
namespace {

constexpr MaterialId kStone = 2;
constexpr MaterialId kDirt = 3;
constexpr MaterialId kCampfire = 4;
constexpr MaterialId kTorch = 5;
constexpr MaterialId kGrass = 6;
// The nine cells with y = 0: 0 to 2, 9 to 11 and 18 to 20.
constexpr uint32_t kBottomLayer = 0x1C0E07;
constexpr uint32_t kTorchShape = 0x0002490;  // the middle column, cells 4, 13, 22

SharedTables tables() {
  SharedTables t;
  t.whole_materials = {{kCampfire, kOccupancyFull}, {kTorch, kTorchShape}};
  t.non_sweeping_materials = {kTorch};
  t.billboard_materials = {kGrass};
  return t;
}

BlockCells layer(MaterialId m, uint32_t mask) {
  BlockCells c;
  for (uint32_t i = 0; i < 27; ++i) {
    if (mask >> i & 1) c[i] = m;
  }
  return c;
}

// `block` with a grass card in cell `i` in place of what was there.
BlockCells with_card(BlockCells block, uint32_t i) {
  block[i] = kGrass;
  return block;
}

Stack plain(MaterialId m) { return Stack{m, std::nullopt, std::nullopt, 0}; }

// A position missing from the map reads as a block of air, not as an unreadable one, so these
// tests do not reach the branches for a failed read. The map is captured by copy, which lets the
// reader outlive the argument.
BlockReader world_of(std::map<std::array<int32_t, 3>, BlockCells> blocks) {
  return [blocks](BlockPos b) -> std::optional<BlockCells> {
    auto it = blocks.find({b.x, b.y, b.z});
    if (it == blocks.end()) return BlockCells{};
    return it->second;
  };
}

// Turns world coordinates back into cell indices and keeps the order of the edits, so callers can
// check the walk order as well as the set of cells. An edit that is not a single cell fails the
// test.
std::vector<uint32_t> cells_of(const std::vector<CellEdit>& edits, BlockPos b) {
  std::vector<uint32_t> out;
  for (const CellEdit& e : edits) {
    EXPECT_EQ(e.kind, CellEdit::Kind::Cell);
    out.push_back(static_cast<uint32_t>((e.x - 3 * b.x) + 3 * (e.y - 3 * b.y) + 9 * (e.z - 3 * b.z)));
  }
  return out;
}

constexpr Facing kTop{0, 1, 0};

TEST(PlacementGeometry, PlainBlockOnASlabFillsTheSlabsFreeCellsInWalkOrder) {
  const SharedTables t = tables();
  const BlockPos slab{0, 0, 0};
  // The top face of the slab's bottom layer: the request cell is its middle layer.
  const CellPos clicked{1, 1, 1};
  // A dirt floor would end up mixed with stone and so gets one edit per cell, while a stone floor
  // stays uniform and gets a single block edit.
  for (MaterialId floor : {kDirt, kStone}) {
    SCOPED_TRACE(floor);
    const BlockReader read = world_of({{{0, 0, 0}, layer(floor, kBottomLayer)}});
    const Target target = find_target(t, clicked, kTop, plain(kStone), 0, read);
    EXPECT_EQ(target.cell, clicked);
    EXPECT_FALSE(target.swept);
    const uint32_t ground = ground_mask(t, *read(slab));
    // The slab leaves 18 cells free: 18 units fill them exactly, 64 are capped at 18, and 5 fill
    // only part.
    for (uint32_t carried : {18u, 64u, 5u}) {
      auto plan = plan_placement(t, target.cell, plain(kStone), 0, carried, ground);
      ASSERT_TRUE(plan.ok());
      const uint32_t units = std::min(carried, 18u);
      EXPECT_EQ(plan->cost, units);
      auto groups = edit_groups(t, *plan, plan->cost, plain(kStone), ground, *read(slab));
      ASSERT_EQ(groups.size(), 1u);
      if (floor == kStone) {
        // Into a block of its own material: one edit, whole once it is full.
        const CellEdit one = units == 18 ? CellEdit{CellEdit::Kind::WholeBlock, kStone, 0, 0, 0, 0}
                                         : CellEdit{CellEdit::Kind::PartialBlock, kStone, 0, 0, 0,
                                                    kBottomLayer | block::first_cells(~kBottomLayer, units)};
        EXPECT_EQ(groups[0].edits, std::vector<CellEdit>{one});
        continue;
      }
      // The walk finishes the layer y = 1 across all z before it starts on y = 2. With 5 units it
      // stops after cells 3, 4, 5, 12 and 13.
      const std::vector<uint32_t> walk{3, 4, 5, 12, 13, 14, 21, 22, 23, 6, 7, 8, 15, 16, 17, 24, 25, 26};
      EXPECT_EQ(cells_of(groups[0].edits, slab), std::vector<uint32_t>(walk.begin(), walk.begin() + units));
    }
  }
}

TEST(PlacementGeometry, TargetRules) {
  const SharedTables t = tables();
  // The cell beneath is at y = 2, in the top layer of block (0, 0, 0), so each row's floor is the
  // block that find_target reads.
  const CellPos above{1, 3, 1};  // bottom layer of block (0, 1, 0)
  struct Case {
    const char* what;
    BlockCells below;
    Stack stack;
    uint8_t brush;
    Facing facing;
    CellPos target;
    bool swept;
  };
  // The thin floor has 9 + 3 = 12 ground cells, well under the limit of 21. In the last row the
  // card replaces cell 20, one of the 21, which leaves 20 and lets the floor be filled. Campfire
  // and torch aim at the same cell over a slab and differ only in the sweep.
  const Case cases[] = {
      {"plain on a full block stays", BlockCells::filled(kDirt), plain(kStone), 0, kTop, above, false},
      {"plain on a thin floor fills the floor", layer(kDirt, kBottomLayer | 0x38), plain(kStone), 0, kTop,
       {1, 2, 1}, false},
      {"subnode brush stays", layer(kDirt, kBottomLayer), plain(kStone), 1, kTop, above, false},
      {"a side face stays", layer(kDirt, kBottomLayer), plain(kStone), 0, {1, 0, 0}, above, false},
      {"campfire stands on a top layer", layer(kDirt, kTopLayer), plain(kCampfire), 0, kTop, {1, 3, 1}, false},
      {"campfire sweeps a slab", layer(kDirt, kBottomLayer), plain(kCampfire), 0, kTop, {1, 2, 1}, true},
      {"torch does not sweep", layer(kDirt, kBottomLayer), plain(kTorch), 0, kTop, {1, 2, 1}, false},
      {"whole thing by a side face", layer(kDirt, kBottomLayer), plain(kCampfire), 0, {0, 0, 1}, above, false},
      // 21 ground cells are a floor to stand on; 20 are filled.
      {"plain on 21 ground cells stays", layer(kDirt, 0x1FFFFF), plain(kStone), 0, kTop, above, false},
      {"plain on 20 ground cells fills them", layer(kDirt, 0xFFFFF), plain(kStone), 0, kTop, {1, 2, 1}, false},
      {"a card among 21 cells is no ground", with_card(layer(kDirt, 0x1FFFFF), 20), plain(kStone), 0, kTop,
       {1, 2, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Target got = find_target(t, above, c.facing, c.stack, c.brush, world_of({{{0, 0, 0}, c.below}}));
    EXPECT_EQ(got.cell, c.target);
    EXPECT_EQ(got.swept, c.swept);
  }
}

TEST(PlacementGeometry, PlansRefuseWithTheirKinds) {
  const SharedTables t = tables();
  // This is cell 1 + 3 + 9 = 13 of block (0, 0, 0), the single bit the subnode row expects.
  const CellPos at{1, 1, 1};
  using K = PlaceError::Kind;
  struct Case {
    const char* what;
    Stack stack;
    uint8_t brush;
    uint32_t carried;
    uint32_t ground;
    std::optional<K> refused;
    uint32_t mask;
    uint32_t cost;
  };
  // A whole thing is refused at 26 units, and with 30 it still costs 27 however few cells it
  // fills. The shaped row has three cells in its mask and only 2 units to pay for them. The
  // subnode row succeeds although the ground mask is full.
  const Case cases[] = {
      {"nothing carried", plain(kStone), 0, 0, 0, K::NotCarrying, 0, 0},
      {"full block", plain(kStone), 0, 27, kOccupancyFull, K::AlreadyFilled, 0, 0},
      {"subnode one cell", plain(kStone), 1, 9, kOccupancyFull, std::nullopt, 1u << 13, 1},
      {"whole thing short of a block", plain(kCampfire), 0, 26, 0, K::NotCarrying, 0, 0},
      {"whole thing costs a block", plain(kTorch), 0, 30, 0, std::nullopt, kTorchShape, 27},
      {"torch with no free shape cell", plain(kTorch), 0, 27, kTorchShape, K::NotFlat, 0, 0},
      {"shaped needs its cells", Stack{kStone, 0x7, std::nullopt, 0}, 0, 2, 0, K::NotCarrying, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto plan = plan_placement(t, at, c.stack, c.brush, c.carried, c.ground);
    if (c.refused) {
      ASSERT_FALSE(plan.ok());
      EXPECT_EQ(plan.error().kind, *c.refused);
      // A refused plan has no mask or cost to compare.
      continue;
    }
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->mask, c.mask);
    EXPECT_EQ(plan->cost, c.cost);
  }
}

TEST(PlacementGeometry, CardsOutsideTheNewCellsAreClearedFirst) {
  const SharedTables t = tables();
  BlockCells block = layer(kDirt, kBottomLayer);
  block[3] = kGrass;  // a card on the floor, covered by the new cells
  block[26] = kGrass;
  const uint32_t ground = ground_mask(t, block);
  // The cards at 3 and 26 add no bits, so cell 3 is still free to be filled.
  EXPECT_EQ(ground, kBottomLayer);
  // Two units fill cells 3 and 4, the first two free ones in the walk.
  auto plan = plan_placement(t, {1, 1, 1}, plain(kStone), 0, 2, ground);
  ASSERT_TRUE(plan.ok());
  auto groups = edit_groups(t, *plan, 2, plain(kStone), ground, block);
  ASSERT_EQ(groups.size(), 1u);
  // Only the card at cell 26, world cell (2, 2, 2), needs an air edit, and it comes first. The
  // card at cell 3 gets none because stone is written over it.
  const std::vector<CellEdit> want{{CellEdit::Kind::Cell, kAir, 2, 2, 2, 0},
                                   {CellEdit::Kind::Cell, kStone, 0, 1, 0, 0},
                                   {CellEdit::Kind::Cell, kStone, 1, 1, 0, 0}};
  EXPECT_EQ(groups[0].edits, want);
}

TEST(PlacementGeometry, TurnFollowsTheEyeAndNoFaceLeavesTheShape) {
  const uint32_t column = 0x7;  // the x row at y = 0, z = 0
  const Stack shaped{kStone, column, std::nullopt, 0};
  // Block 0 has its centre at 1.5 on both axes, so the vector is (30 - 1.5, 1.5 - 1.5) = (28.5,
  // 0).
  const Eye east{{0, 0, 0}, {30.0f, 0.0f, 1.5f}};  // far along +x from block 0
  EXPECT_EQ(facing_vector({0, 0, 0}, std::nullopt), (std::array<float, 2>{0, 1}));
  // An all-zero facing names no face, and the shape must come back unchanged even though the eye
  // is off to one side.
  EXPECT_EQ(turn_stack(shaped, {}, facing_vector({0, 0, 0}, east)).shape, column);
  // The expected shape comes from orient_mask itself, so this checks that the face and the vector
  // are passed on, not what the turn looks like.
  EXPECT_EQ(turn_stack(shaped, kTop, facing_vector({0, 0, 0}, east)).shape,
            block::orient_mask(column, kTop, 28.5f, 0.0f));
  EXPECT_EQ(turn_stack(plain(kStone), kTop, {1, 0}), plain(kStone));
}

}  // namespace
}  // namespace varnok::tick
