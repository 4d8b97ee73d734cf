/*
 * Checks the block geometry functions with tables of named cases, properties that must hold for
 * sampled masks and cells, and a few pinned results. Expected values are worked out by hand from
 * the index rule x + 3y + 9z, so 0x1FF is the layer z = 0 and 0x1C0E07 the layer y = 0. The random
 * samples come from fixed seeds, which makes a failure repeatable. The pinned crumble orders and
 * tick blocks depend on the exact random streams, so a change in seeding or in the order of draws
 * shows up there.
 */
#include "core/block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/detgen/rng.h"

namespace varnok {
namespace {

// The ids ascend from dirt to stone to oak, and the tests on sorted pieces and stacks rely on that
// order.
constexpr MaterialId kDirt = 2;
constexpr MaterialId kStone = 5;
constexpr MaterialId kOak = 7;

uint32_t cells_mask(std::initializer_list<uint32_t> cells) {
  uint32_t m = 0;
  for (uint32_t c : cells) m |= 1u << c;
  return m;
}

// Masks drawn from a fixed stream, for properties that must hold for any mask.
std::vector<uint32_t> sample_masks() {
  RngStream r = RngStream::from_seed(17);
  std::vector<uint32_t> out = {0, kOccupancyFull, 1, 1u << 26, 0xFFFFFFFF};
  // The full 32 bits are kept, so many samples carry bits above 26 that the functions under test
  // must drop.
  for (int i = 0; i < 200; ++i) out.push_back(static_cast<uint32_t>(r.next_u64()));
  return out;
}

BlockCells sample_cells(uint64_t seed) {
  RngStream r = RngStream::from_seed(seed);
  BlockCells c;
  for (auto& m : c.cells) m = static_cast<MaterialId>(r.below(4));  // air and three materials
  return c;
}

TEST(OpenFaces, SetWhereAFaceHasAnAirCell) {
  BlockCells mixed_full = BlockCells::filled(kStone);
  // Cell 13 is the centre (1, 1, 1) and lies on no face. Cell 26 is the corner (2, 2, 2) and lies
  // on three, so emptying it opens x = 2, the top and z = 2.
  mixed_full[13] = kDirt;
  BlockCells mixed_corner = mixed_full;
  mixed_corner[26] = kAir;
  struct Case {
    const char* name;
    BlockStateRef state;
    uint8_t expected;
  };
  // Each slab closes just the face it fills: 0x1C0E07 closes the bottom and 0x1FF closes z = 0.
  // The other five faces have at least one air cell, because the slab covers only a strip of three
  // cells on its neighbours and nothing on the face opposite.
  const Case cases[] = {
      {"uniform air", BlockStateRef::uniform(kAir), 63},
      {"uniform stone", BlockStateRef::uniform(kStone), 0},
      {"partial of air", BlockStateRef::partial(kAir, 0x1FF), 63},
      {"partial with every cell", BlockStateRef::partial(kStone, kOccupancyFull), 0},
      {"centre missing", BlockStateRef::partial(kStone, kOccupancyFull & ~(1u << 13)), 0},
      {"cell 0 missing", BlockStateRef::partial(kStone, kOccupancyFull & ~1u), kFaceX0 | kFaceBottom | kFaceZ0},
      {"bottom slab", BlockStateRef::partial(kStone, 0x1C0E07), kFaceX0 | kFaceX2 | kFaceTop | kFaceZ0 | kFaceZ2},
      {"slab standing at z = 0", BlockStateRef::partial(kStone, 0x1FF),
       kFaceX0 | kFaceX2 | kFaceBottom | kFaceTop | kFaceZ2},
      {"mixed, full", BlockStateRef::mixed(mixed_full), 0},
      {"mixed, corner 26 empty", BlockStateRef::mixed(mixed_corner), kFaceX2 | kFaceTop | kFaceZ2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_faces(c.state), c.expected);
  }
}

TEST(Rotation, QuarterTurnsMoveCellsAboutTheVertical) {
  // Cell 0 at (0, 0, 0) moves to (0, 0, 2), index 18, and cell 2 at (2, 0, 0) moves to (0, 0, 0).
  // These fix the direction of the turn, which the round-trip properties below would also accept
  // reversed.
  EXPECT_EQ(block::rotate_mask(cells_mask({0}), 1), cells_mask({18}));
  EXPECT_EQ(block::rotate_mask(cells_mask({2}), 1), cells_mask({0}));
  EXPECT_EQ(block::rotate_mask(cells_mask({0, 4}), 2), cells_mask({20, 22}));  // (2 - x, y, 2 - z)
  EXPECT_EQ(block::rotate_mask(cells_mask({0}), 3), cells_mask({2}));          // (2 - z, y, x)
  for (uint32_t mask : sample_masks()) {
    SCOPED_TRACE(mask);
    const uint32_t low = mask & kOccupancyFull;
    EXPECT_EQ(block::rotate_mask(mask, 0), low);
    // Four turns must restore the mask, and one turn followed by three must do the same. The
    // comparison is with low because bits above 26 are lost on the way.
    EXPECT_EQ(block::rotate_mask(block::rotate_mask(block::rotate_mask(block::rotate_mask(mask, 1), 1), 1), 1), low);
    EXPECT_EQ(block::rotate_mask(block::rotate_mask(mask, 1), 3), low);
    EXPECT_EQ(block::rotate_mask(mask, 5), block::rotate_mask(mask, 1));
    // 0xFFFFFFFF % 4 is 3, so a caller can pass -1 converted to unsigned for a turn the other way.
    EXPECT_EQ(block::rotate_mask(mask, 0xFFFFFFFF), block::rotate_mask(mask, 3));  // a left turn as -1
    // Layers never change.
    for (uint32_t layer = 0; layer < 3; ++layer) {
      // 0x1C0E07 selects y = 0, and a shift by 3 bits moves it up one layer. Comparing counts per
      // layer shows that a turn moves no cell up or down.
      const uint32_t layer_cells = 0x1C0E07u << (3 * layer);
      EXPECT_EQ(std::popcount(block::rotate_mask(mask, 1) & layer_cells), std::popcount(low & layer_cells));
    }
  }
}

TEST(Rotation, CellsTurnLikeTheirMasks) {
  for (uint64_t seed = 0; seed < 20; ++seed) {
    const BlockCells cells = sample_cells(seed);
    for (uint32_t turns = 0; turns < 4; ++turns) {
      const BlockCells turned = rotated(cells, turns);
      // Air is compared as well as the three materials, so a cell lost or doubled by the turn
      // shows up in some mask.
      for (MaterialId m = 0; m < 4; ++m) {
        uint32_t before = 0, after = 0;
        for (uint32_t i = 0; i < 27; ++i) {
          // Builds the mask of the cells holding m before and after the turn. Both sides then go
          // through different code, permute_cells for one and permute_mask for the other, and must
          // agree.
          before |= (cells[i] == m ? 1u : 0u) << i;
          after |= (turned[i] == m ? 1u : 0u) << i;
        }
        EXPECT_EQ(after, block::rotate_mask(before, turns));
      }
    }
  }
}

TEST(Orientation, TurnsTowardThePlacerThenTipsForSideFaces) {
  const Facing none{0, 0, 0}, top{0, 1, 0}, bottom{0, -1, 0}, side{1, 0, 0}, other_side{0, 0, -1};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Facing face;
    float dx, dz;
    uint32_t from, to;  // where cell `from` ends up
  };
  // For a side face with the placer behind, (0.5, -0.7) lets dz win and gives two turns: cell 0
  // goes to 20 at (2, 0, 2), and the tip takes that to (2, 0, 0), index 2. With the placer in
  // front there is no turn and the tip alone takes cell 0 to (0, 2, 0), index 6.
  const Case cases[] = {
      {"no face: unturned", none, 0.5f, -0.7f, 0, 0},
      {"top, placer behind: two turns", top, 0.5f, -0.7f, 0, 20},
      {"side, placer behind: two turns and the tip", side, 0.5f, -0.7f, 0, 2},
      {"side, placer in front: the tip alone", other_side, 0.0f, 1.0f, 0, 6},
      {"bottom face stays upright", bottom, 0.0f, 1.0f, 0, 0},
      {"tie takes the dz rule, dz >= 0", top, 1.0f, 1.0f, 0, 0},
      {"tie takes the dz rule, dz < 0", top, -1.0f, -1.0f, 0, 20},
      {"dx dominant, positive: one turn", top, 1.0f, 0.5f, 0, 18},
      {"dx dominant, negative: three turns", top, -1.0f, 0.5f, 0, 2},
      {"NaN fails every comparison: three turns", top, nan, 0.0f, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs through both orient_mask and oriented, which repeat the same steps on a mask
    // and on cells and must stay in agreement.
    EXPECT_EQ(block::orient_mask(1u << c.from, c.face, c.dx, c.dz), 1u << c.to);
    BlockCells one;
    one[c.from] = kStone;
    BlockCells expected;
    expected[c.to] = kStone;
    EXPECT_EQ(oriented(one, c.face, c.dx, c.dz), expected);
  }
  // Without an aimed face nothing turns, but the bits above 26 must still be dropped.
  EXPECT_EQ(block::orient_mask(0xFFFFFFFF, none, 0, 0), kOccupancyFull);
}

TEST(FirstCells, TakesSetCellsInWalkOrder) {
  struct Case {
    uint32_t mask, n, expected;
  };
  // Cell 9 is (0, 0, 1) and cell 3 is (0, 1, 0), so the bottom layer puts 9 ahead of 3 although
  // its index is higher. In the last case bits 27 to 31 are not cells and must not use up the
  // count of 1.
  const Case cases[] = {
      {kOccupancyFull, 4, cells_mask({0, 1, 2, 9})},       {kOccupancyFull, 0, 0},
      {cells_mask({3, 9, 26}), 2, cells_mask({9, 3})},  // z before y
      {cells_mask({3, 9, 26}), 3, cells_mask({3, 9, 26})}, {cells_mask({3, 9, 26}), 1000, cells_mask({3, 9, 26})},
      {0xF8000000 | cells_mask({5}), 1, cells_mask({5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(block::first_cells(c.mask, c.n), c.expected);
  }
}

TEST(PlaceError, TextsAndBytes) {
  struct Case {
    PlaceError::Kind kind;
    uint8_t byte;
    const char* text;
  };
  // Both the byte and the text are pinned, so reordering the enumerators fails here even if the
  // messages still match.
  const Case cases[] = {
      {PlaceError::Kind::NotCarrying, 0, "you are not carrying any of that"},
      {PlaceError::Kind::AlreadyFilled, 1, "there is already something there"},
      {PlaceError::Kind::BodyInTheWay, 2, "someone is standing there"},
      {PlaceError::Kind::WholeOrNothing, 3, "that is one piece; it goes down whole or not at all"},
      {PlaceError::Kind::NotFlat, 4, "this is not flat ground"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint8_t>(c.kind), c.byte);
    EXPECT_EQ(PlaceError{c.kind}.message(), c.text);
    EXPECT_EQ(PlaceError{c.kind}.to_error().to_string(), c.text);
  }
}

TEST(BrushPlacement, PlansAndRefusals) {
  const uint32_t bottom_layer = 0x1C0E07;  // y = 0
  const uint32_t nine = 0x1FF;
  const CellPos cell{4, 1, 7};  // block (1, 0, 2), cell (1, 1, 1)
  struct Case {
    const char* name;
    CellPos cell;
    uint32_t units;
    bool shaped;
    uint32_t shape;
    bool single;
    uint32_t occupancy;
    Result<PlacePlan, PlaceError> expected;
  };
  auto refused = [](PlaceError::Kind k) { return Result<PlacePlan, PlaceError>(PlaceError{k}); };
  // With the bottom layer filled, 18 cells are free and the walk goes on at y = 1, so 5 units take
  // 3, 4, 5, 12 and 13. In the last case, cell (-1, 4, -7) rounds down to block (-1, 1, -3) and
  // leaves local cell (2, 1, 2), index 23.
  const Case cases[] = {
      {"nothing carried", cell, 0, true, nine, false, 0, refused(PlaceError::Kind::NotCarrying)},
      {"loose cells fill free cells in walk order", cell, 5, false, 0, false, bottom_layer,
       PlacePlan{1, 0, 2, cells_mask({3, 4, 5, 12, 13}), 5}},
      {"loose cells take no more than are free", cell, 1000, false, 0, false, bottom_layer,
       PlacePlan{1, 0, 2, kOccupancyFull & ~bottom_layer, 18}},
      {"loose cells into a full block", cell, 5, false, 0, false, kOccupancyFull,
       refused(PlaceError::Kind::AlreadyFilled)},
      {"shape costs its cells", cell, 8, true, nine, false, 0, refused(PlaceError::Kind::NotCarrying)},
      {"shape ignores what is there", cell, 9, true, nine, false, kOccupancyFull, PlacePlan{1, 0, 2, nine, 9}},
      {"a full shape is loose material", cell, 27, true, kOccupancyFull, false, bottom_layer,
       PlacePlan{1, 0, 2, kOccupancyFull & ~bottom_layer, 18}},
      {"single cell, negative position", CellPos{-1, 4, -7}, 3, false, 0, true, kOccupancyFull,
       PlacePlan{-1, 1, -3, cells_mask({2 + 3 * 1 + 9 * 2}), 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = brush_placement(c.cell, c.units, c.shaped, c.shape, c.single, c.occupancy);
    // The outcome is settled first, so that the value is read only from a success and the error
    // only from a refusal.
    ASSERT_EQ(got.ok(), c.expected.ok());
    if (got.ok()) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
  EXPECT_EQ(brush_placement(cell, 5, false, 0, false, kOccupancyFull).error().message(),
            "there is already something there");
  EXPECT_EQ(brush_placement(cell, 8, true, nine, false, 0).error().message(), "you are not carrying any of that");
}

TEST(WholeShapePlacement, CostsTheStacksCells) {
  BlockCells cut;
  // Two materials are mixed on purpose: the cost counts filled cells and does not care what they
  // hold.
  cut[0] = kStone;
  cut[13] = kOak;
  cut[26] = kStone;
  const CellPos cell{-3, 0, 2};
  auto plan = whole_shape_placement(cell, 3, cut);
  ASSERT_TRUE(plan.ok());
  // Cell (-3, 0, 2) lies in block (-1, 0, 0). Only the block matters, because the stack's own
  // cells decide which ones are filled.
  EXPECT_EQ(*plan, (PlacePlan{-1, 0, 0, cells_mask({0, 13, 26}), 3}));
  EXPECT_EQ(whole_shape_placement(cell, 2, cut).error(), PlaceError{PlaceError::Kind::NotCarrying});
  // 100 units do not help an empty stack; with no cells to place it is refused and not planned at
  // cost 0.
  EXPECT_EQ(whole_shape_placement(cell, 100, BlockCells{}).error(), PlaceError{PlaceError::Kind::NotCarrying});
}

TEST(TouchesBodies, BoxEdgesOnCellBoundariesDoNotReachOver) {
  const PlacePlan cell0{0, 0, 0, cells_mask({0}), 1};  // world cell (0, 0, 0)
  const PlacePlan west{-1, 0, 0, cells_mask({2}), 1};  // world cell (-1, 0, 0)
  const PlacePlan far{100, 0, 0, cells_mask({0}), 1};  // world cell (300, 0, 0), chunk 6
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    PlacePlan plan;
    std::vector<BodyBox> boxes;
    bool expected;
  };
  // In the far case chunk 6 starts at cell 288, so the box runs from 299.5 to 300.5 and covers
  // cells 299 and 300. In the negative chunk, 47 and 48 counted from -48 give the single cell -1.
  // The NaN box overlaps in y and z, so only the failed comparison on x keeps it from touching.
  const Case cases[] = {
      {"no boxes", cell0, {}, false},
      {"box over the cell", cell0, {{{0, 0, 0}, {0.2f, 0.5f, 0.5f}, {0.8f, 0.9f, 0.9f}}}, true},
      {"box ending on the cell's far side", cell0, {{{0, 0, 0}, {-2, -2, -2}, {1, 1, 1}}}, true},
      {"box starting on the cell's far side", cell0, {{{0, 0, 0}, {1, 0, 0}, {2, 1, 1}}}, false},
      {"box ending on the cell's near side", cell0, {{{0, 0, 0}, {-1, 0, 0}, {0, 1, 1}}}, false},
      {"box in a negative chunk", west, {{{-1, 0, 0}, {47, 0, 0}, {48, 1, 1}}}, true},
      {"box counted from its own chunk", far, {{{6, 0, 0}, {11.5f, 0, 0}, {12.5f, 0.5f, 0.5f}}}, true},
      {"second box hits", cell0, {{{0, 0, 0}, {5, 5, 5}, {6, 6, 6}}, {{0, 0, 0}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}}}, true},
      {"NaN box touches nothing", cell0, {{{0, 0, 0}, {nan, 0, 0}, {1, 1, 1}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plan.touches_bodies(c.boxes), c.expected);
  }
}

TEST(PlacementEdits, BlockEditsUnlessOtherMaterialsMustStay) {
  const BlockPos p{-1, 2, 3};
  using K = CellEdit::Kind;
  // Builds the expected Cell edit from absolute cell coordinates, with mask 0 because only
  // PartialBlock uses it.
  auto cell = [](int32_t x, int32_t y, int32_t z) { return CellEdit{K::Cell, kOak, x, y, z, 0}; };
  struct Case {
    const char* name;
    uint32_t mask, occupancy;
    bool only_this;
    std::vector<CellEdit> expected;
  };
  // Block (-1, 2, 3) starts at cell (-3, 6, 9). Cell 5 is (2, 1, 0) and so lands on (-1, 7, 9);
  // cells 9 and 3 land on (-3, 6, 10) and (-3, 7, 9), in that order because of the walk. The
  // single cell would complete its block but stays a Cell edit.
  const Case cases[] = {
      {"empty mask", 0, 0, true, {}},
      {"single cell", cells_mask({5}), kOccupancyFull & ~cells_mask({5}), false, {cell(-1, 7, 9)}},
      {"two cells into an empty block",
       cells_mask({3, 9}),
       0,
       true,
       {{K::PartialBlock, kOak, -1, 2, 3, cells_mask({3, 9})}}},
      {"two cells beside another material, in walk order",
       cells_mask({3, 9}),
       0x1,
       false,
       {cell(-3, 6, 10), cell(-3, 7, 9)}},
      {"completing a block of the same material",
       cells_mask({3, 9}),
       kOccupancyFull & ~cells_mask({3, 9}),
       true,
       {{K::WholeBlock, kOak, -1, 2, 3, 0}}},
      {"adding to a block of the same material",
       cells_mask({3, 9}),
       0x1,
       true,
       {{K::PartialBlock, kOak, -1, 2, 3, cells_mask({0, 3, 9})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(block::placement_edits(p, c.mask, kOak, c.occupancy, c.only_this), c.expected);
  }
}

TEST(MaterialPieces, LaterMaterialsSeeEarlierOnes) {
  const BlockPos p{0, 0, 0};
  using K = CellEdit::Kind;
  // Two materials with two cells each: a piece of one cell would become a Cell edit in any case
  // and hide the choice being tested.
  BlockCells place;
  place[0] = kOak;
  place[1] = kOak;
  place[2] = kDirt;
  place[3] = kDirt;
  // Dirt goes first (lower id) into an empty block as one block edit; oak then
  // finds dirt there and goes cell by cell.
  EXPECT_EQ(block::material_pieces(p, place, BlockCells{}),
            (std::vector<block::MaterialPiece>{
                {kDirt, {{K::PartialBlock, kDirt, 0, 0, 0, cells_mask({2, 3})}}},
                {kOak, {{K::Cell, kOak, 0, 0, 0, 0}, {K::Cell, kOak, 1, 0, 0, 0}}},
            }));

  // Into a block of oak: dirt keeps the oak by going cell by cell; the oak then
  // completes nothing and still sees the dirt.
  BlockCells current = BlockCells::filled(kOak);
  // The emptied cells are exactly those that place fills, so the block ends up full but of two
  // materials, and no WholeBlock edit may appear.
  for (uint32_t i : {0, 1, 2, 3}) current[i] = kAir;
  EXPECT_EQ(block::material_pieces(p, place, current),
            (std::vector<block::MaterialPiece>{
                {kDirt, {{K::Cell, kDirt, 2, 0, 0, 0}, {K::Cell, kDirt, 0, 1, 0, 0}}},
                {kOak, {{K::Cell, kOak, 0, 0, 0, 0}, {K::Cell, kOak, 1, 0, 0, 0}}},
            }));

  // Placing nothing but air gives no pieces at all, not one piece with an empty list of edits.
  EXPECT_TRUE(block::material_pieces(p, BlockCells{}, current).empty());
}

TEST(RemovedMaterials, CountsCellsThatLostTheirMaterial) {
  BlockCells dirt_and_stone = BlockCells::filled(kStone);
  dirt_and_stone[4] = kDirt;
  dirt_and_stone[5] = kDirt;
  BlockCells one_changed = dirt_and_stone;
  one_changed[4] = kStone;
  // The materials sit in cells 0 to 2 in descending id order, so a result listed in the order of
  // discovery would be oak, stone, dirt and fail.
  BlockCells three = BlockCells::filled(kAir);
  three[0] = kOak;
  three[1] = kStone;
  three[2] = kDirt;
  auto loose = [](MaterialId m, uint32_t units) { return Stack{m, std::nullopt, std::nullopt, units, std::nullopt}; };
  struct Case {
    const char* name;
    BlockStateRef before, after;
    std::vector<Stack> expected;
  };
  // Only the old material is counted. Three stone cells overwritten by dirt give 3 stone, and
  // filling air gives nothing. In the mixed case cell 4 turns from dirt to stone while cell 5
  // keeps its dirt, so just 1 dirt comes out.
  const Case cases[] = {
      {"whole block dug", BlockStateRef::uniform(kStone), BlockStateRef::uniform(kAir), {loose(kStone, 27)}},
      {"one mixed cell changed",
       BlockStateRef::mixed(dirt_and_stone),
       BlockStateRef::mixed(one_changed),
       {loose(kDirt, 1)}},
      {"air replaced", BlockStateRef::uniform(kAir), BlockStateRef::uniform(kStone), {}},
      {"unchanged", BlockStateRef::partial(kStone, 0x1FF), BlockStateRef::partial(kStone, 0x1FF), {}},
      {"partial overwritten", BlockStateRef::partial(kStone, 0b111), BlockStateRef::uniform(kDirt), {loose(kStone, 3)}},
      {"sorted by material",
       BlockStateRef::mixed(three),
       BlockStateRef::uniform(kAir),
       {loose(kDirt, 1), loose(kStone, 1), loose(kOak, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(block::removed_materials(c.before, c.after), c.expected);
  }
}

TEST(CrumbleOrder, GoldenOrders) {
  // Pins the shuffle (from the top, with rejection) and the stable layer sort.
  EXPECT_EQ(crumble_order(12345, {3, -7, 100}, 0, 1, 0),
            (std::array<uint8_t, 27>{16, 26, 7,  17, 24, 6,  8, 15, 25, 12, 21, 23, 13, 3,
                                     22, 5,  14, 4,  2,  11, 1, 10, 19, 20, 0,  18, 9}));
  // x dominates with -3, so the layer x = 0 leads and the first nine indices are all multiples of
  // 3.
  EXPECT_EQ(crumble_order(12345, {3, -7, 100}, -3, 1, 2),
            (std::array<uint8_t, 27>{12, 21, 3, 0,  24, 6,  18, 15, 9,  16, 1, 10, 19, 13,
                                     7,  22, 4, 25, 2,  26, 11, 23, 20, 17, 8, 5,  14}));
}

TEST(CrumbleOrder, TheLayerFacingTheDiggerGoesFirst) {
  struct Case {
    const char* name;
    double dx, dy, dz;
    int axis;         // 0 x, 1 y, 2 z
    int first_layer;  // its coordinate on that axis
  };
  // The ties pin the choice of axis: (2, -2, 1) goes to y, whose negative sign starts at the
  // bottom, and (2, 0, -2) goes to x, whose positive sign starts at x = 2. No direction at all
  // acts like a digger above.
  const Case cases[] = {
      {"digger above", 0, 1, 0, 1, 2},          {"digger below", 0, -1, 0, 1, 0},  {"no direction", 0, 0, 0, 1, 2},
      {"x dominant, negative", -3, 1, 2, 0, 0}, {"z dominant", 0.1, 0.2, 5, 2, 2}, {"x and y tie: y", 2, -2, 1, 1, 0},
      {"z ties x: x", 2, 0, -2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint64_t seed : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
      const auto order = crumble_order(seed, {-5, 64, 2}, c.dx, c.dy, c.dz);
      // 27 distinct entries mean that no cell is listed twice.
      EXPECT_EQ(std::set<uint8_t>(order.begin(), order.end()).size(), 27u);
      EXPECT_EQ(order, crumble_order(seed, {-5, 64, 2}, c.dx, c.dy, c.dz));
      for (int k = 0; k < 27; ++k) {
        const CellCoord cc = cell_coord_at(order[k]);
        const int v = c.axis == 0 ? cc.x : c.axis == 1 ? cc.y : cc.z;
        // Turned into a distance from the digger's side: 0 is the nearest layer, 2 the farthest.
        const int layer = c.first_layer == 2 ? 2 - v : v;
        // Each layer has nine cells, so positions 0 to 8 must be layer 0, 9 to 17 layer 1 and 18
        // to 26 layer 2.
        EXPECT_EQ(layer, k / 9) << "position " << k;
      }
    }
  }
  // Within a layer the shuffle stands, whichever side the digger is on.
  const auto up = crumble_order(9, {1, 2, 3}, 0, 1, 0);
  const auto down = crumble_order(9, {1, 2, 3}, 0, -1, 0);
  // The top layer comes first seen from above and last seen from below. Its nine cells must keep
  // the same order in both, which holds only if the shuffle ignores the direction and the sort is
  // stable.
  EXPECT_TRUE(std::equal(up.begin(), up.begin() + 9, down.begin() + 18));
  // Moving the block by one in z must give another shuffle.
  EXPECT_NE(up, crumble_order(9, {1, 2, 4}, 0, 1, 0));
}

TEST(RandomTickBlocks, ThreeBlocksInsideTheChunk) {
  // Chunk (-2, 5, 7) starts at block (-32, 80, 112), so the first result is local block (11, 4,
  // 12).
  EXPECT_EQ(random_tick_blocks(99, {-2, 5, 7}, 1000),
            (std::array<BlockPos, 3>{BlockPos{-21, 84, 124}, BlockPos{-29, 80, 125}, BlockPos{-26, 83, 119}}));
  // The tick adds to the seed with wrap-around.
  EXPECT_EQ(random_tick_blocks(0xFFFFFFFFFFFFFFFFull, {1, 1, 1}, 2), random_tick_blocks(1, {1, 1, 1}, 0));
  for (ChunkPos c : {ChunkPos{0, 0, 0}, ChunkPos{-1, -1, -1}, ChunkPos{1000, -3, 77}}) {
    for (uint64_t tick = 0; tick < 50; ++tick) {
      // Converting back must give the same chunk, which for negative chunks needs rounding down
      // and not toward zero.
      for (BlockPos b : random_tick_blocks(7, c, tick)) EXPECT_EQ(chunk_of(b), c);
    }
  }
}

TEST(Neighbourhood, NearestFirstThenByLayerAndPosition) {
  const ChunkPos c{10, 20, 30};
  EXPECT_EQ(neighbourhood(c, 0, 0), std::vector<ChunkPos>{c});
  // The diagonals are missing because 1 + 1 exceeds the squared radius of 1. The four neighbours
  // all have key 1 and the same |dy|, so their position decides the order.
  EXPECT_EQ(neighbourhood(c, 1, 0), (std::vector<ChunkPos>{c, {9, 20, 30}, {10, 20, 29}, {10, 20, 31}, {11, 20, 30}}));
  // Two layers up or down cost nothing; the third weighs 16.
  EXPECT_EQ(
      neighbourhood(c, 0, 3),
      (std::vector<ChunkPos>{c, {10, 19, 30}, {10, 21, 30}, {10, 18, 30}, {10, 22, 30}, {10, 17, 30}, {10, 23, 30}}));

  const auto wide = neighbourhood(c, 4, 3);
  EXPECT_EQ(wide.size(), 49u * 7u);  // 49 columns within radius 4
  // (dx, dz) = (4, 0) weighs 16 like |dy| = 3, and the smaller |dy| goes first.
  auto at = [&](ChunkPos p) { return std::find(wide.begin(), wide.end(), p) - wide.begin(); };
  EXPECT_LT(at({14, 20, 30}), at({10, 17, 30}));
  EXPECT_LT(at({12, 22, 30}), at({10, 17, 30}));  // 4 < 16
  EXPECT_LT(at({13, 20, 30}), at({10, 17, 30}));  // 9 < 16
  EXPECT_LT(at({10, 17, 30}), at({10, 16, 30}));  // 16 < 64
}

TEST(Neighbourhood, SaturatesAtTheEdgeWithoutWrapping) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // These centres put two coordinates at an edge at once, first at the top of the range and then
  // at the bottom.
  for (ChunkPos centre : {ChunkPos{kMax, kMax, 0}, ChunkPos{kMin, 0, kMin}}) {
    const auto list = neighbourhood(centre, 2, 2);
    // Many offsets fold onto the centre here. They get distance 0 from the position reached, so
    // the centre still leads the list.
    EXPECT_EQ(list.front(), centre);
    std::set<ChunkPos> seen(list.begin(), list.end());
    EXPECT_EQ(seen.size(), list.size()) << "a position is listed once";
    for (ChunkPos p : list) {
      // Computed in 64 bits, since the difference could overflow 32. A wrapped coordinate would
      // lie about 2^32 away and fail.
      EXPECT_LE(std::abs(int64_t{p.x} - centre.x), 2);
      EXPECT_LE(std::abs(int64_t{p.y} - centre.y), 2);
      EXPECT_LE(std::abs(int64_t{p.z} - centre.z), 2);
    }
  }
  // At x = max the columns east of the centre fold onto the edge.
  EXPECT_EQ(neighbourhood({kMax, 0, 0}, 1, 0),
            (std::vector<ChunkPos>{{kMax, 0, 0}, {kMax - 1, 0, 0}, {kMax, 0, -1}, {kMax, 0, 1}}));
}

}  // namespace
}  // namespace varnok
