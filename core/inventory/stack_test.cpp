/*
 * Checks stacks as a kind (material, shape, cells, detail) plus a unit count. Tables of named
 * cases pin how a kind is picked from block cells, ordered and matched, and when a merge is
 * refused. The later tests cover splitting, limits and grains, and consolidation, whose output
 * follows the same order of kinds. Bit i of a shape mask stands for cell i, so expected masks can
 * be read off the filled cells.
 */
#include "core/inventory/stack.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace varnok {
namespace {

// Oak's id must stay below stone's: the expected orderings, and oak as the material of mixed
// stacks, depend on it.
constexpr MaterialId kOak = 3;
constexpr MaterialId kStone = 5;
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

Stack loose(MaterialId m, uint32_t units) { return Stack{m, std::nullopt, std::nullopt, units, std::nullopt}; }
Stack cut(MaterialId m, uint32_t shape, uint32_t units) { return Stack{m, shape, std::nullopt, units, std::nullopt}; }
Stack with_detail(Stack s, std::string d) {
  s.detail = std::move(d);
  return s;
}
// Cell 13 is the centre of the 3x3x3 block. The mask 0x7FFDFFF used below has just bit 13 clear,
// so it selects the 26 stone cells.
BlockCells stone_and_one_oak() {
  BlockCells c = BlockCells::filled(kStone);
  c[13] = kOak;
  return c;
}
Stack multi(std::optional<uint32_t> shape, uint32_t units) {
  return Stack{kOak, shape, stone_and_one_oak(), units, std::nullopt};
}

TEST(Stack, FromCellsPicksTheKind) {
  BlockCells first_nine;  // the layer z = 0
  for (int i = 0; i < 9; ++i) first_nine[i] = kStone;
  BlockCells two_cells;
  two_cells[0] = kStone;
  two_cells[1] = kOak;
  struct Case {
    const char* name;
    BlockCells cells;
    uint32_t units;
    std::optional<Stack> expected;
  };
  // A full block of one material has no shape, while nine cells give bits 0 to 8, 0x1FF. Mixed
  // stacks keep their cells and are expected to be oak, the lower id, even where stone holds 26 of
  // the 27 cells.
  const Case cases[] = {
      {"all empty", BlockCells{}, 10, std::nullopt},
      {"no units", BlockCells::filled(kStone), 0, std::nullopt},
      {"nine cells of stone", first_nine, 9, cut(kStone, 0x1FF, 9)},
      {"full block of stone", BlockCells::filled(kStone), 27, loose(kStone, 27)},
      {"26 stone and one oak", stone_and_one_oak(), 27, Stack{kOak, std::nullopt, stone_and_one_oak(), 27, {}}},
      {"two materials in part", two_cells, 2, Stack{kOak, 0b11, two_cells, 2, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Stack::from_cells(c.cells, c.units), c.expected);
  }
}

TEST(Stack, KindsOrderFieldByFieldAbsentFirst) {
  BlockCells low_cells = stone_and_one_oak();
  BlockCells high_cells = stone_and_one_oak();
  high_cells[26] = 9;
  struct Case {
    const char* name;
    Stack a, b;
    std::strong_ordering expected;
  };
  // Masks compare by value, so 0x100 with one cell sorts above 0x0FF with eight. The byte 0x80 is
  // 128 and must sort above 'z', which is 122; compared as signed chars the result would flip.
  const Case cases[] = {
      {"units play no part", loose(kStone, 1), loose(kStone, 900), std::strong_ordering::equal},
      {"material first", cut(kOak, 1, 1), loose(kStone, 1), std::strong_ordering::less},
      {"absent shape first", loose(kStone, 1), cut(kStone, 1, 1), std::strong_ordering::less},
      {"shapes as numbers", cut(kStone, 0x100, 1), cut(kStone, 0x0FF, 1), std::strong_ordering::greater},
      {"absent cells first", cut(kOak, 7, 1), Stack{kOak, 7, low_cells, 1, {}}, std::strong_ordering::less},
      {"cells in index order", Stack{kOak, {}, high_cells, 1, {}}, Stack{kOak, {}, low_cells, 1, {}},
       std::strong_ordering::greater},
      {"absent detail before empty", loose(kStone, 1), with_detail(loose(kStone, 1), ""), std::strong_ordering::less},
      {"detail bytes unsigned", with_detail(loose(kStone, 1), "\x80"), with_detail(loose(kStone, 1), "z"),
       std::strong_ordering::greater},
      {"shorter detail first", with_detail(loose(kStone, 1), "ab"), with_detail(loose(kStone, 1), "abc"),
       std::strong_ordering::less},
      {"equal details", with_detail(loose(kStone, 1), "ab"), with_detail(loose(kStone, 2), "ab"),
       std::strong_ordering::equal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.cmp(c.b.key()), c.expected);
    EXPECT_EQ(c.a.same_kind(c.b.key()), c.expected == 0);
  }
}

TEST(Stack, MergeRefusesAnotherKindOrAnOverflowAndChangesNothing) {
  struct Case {
    const char* name;
    Stack self, other;
    StackError expected;
  };
  // The two stacks of a case differ only in the field its error names, and errors that carry
  // values give self's first. In the overflow case the kinds match, but kMax + 1 does not fit.
  const Case cases[] = {
      {"material", loose(kStone, 1), loose(kOak, 1), StackError::material_mismatch(kStone, kOak)},
      {"shape", loose(kStone, 1), cut(kStone, 0x1FF, 1), StackError::shape_mismatch(std::nullopt, 0x1FF)},
      {"cells", multi(std::nullopt, 27), Stack{kOak, std::nullopt, BlockCells::filled(kOak), 27, {}},
       StackError::cells_mismatch()},
      {"empty detail against none", loose(kStone, 1), with_detail(loose(kStone, 1), ""), StackError::detail_mismatch()},
      {"overflow", loose(kStone, kMax), loose(kStone, 1), StackError::overflow(kMax, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Merging into a copy keeps the case intact, so the last check can show that a refusal changed
    // nothing.
    Stack self = c.self;
    auto r = self.merge(c.other);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(self, c.self);
  }

  // The sum lands exactly on kMax, the largest that is still accepted.
  Stack a = with_detail(cut(kStone, 0x1FF, kMax - 1), "x");
  ASSERT_TRUE(a.merge(with_detail(cut(kStone, 0x1FF, 1), "x")).ok());
  EXPECT_EQ(a.units, kMax);
}

TEST(Stack, SplitCopiesTheKind) {
  Stack four = loose(kStone, 4);
  auto r = four.split_units(5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), StackError::not_enough(5, 4));
  EXPECT_EQ(four.units, 4u);

  Stack source = with_detail(multi(0x7FFDFFF, 30), "tag");
  auto zero = source.split_units(0);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->units, 0u);
  EXPECT_EQ(source.units, 30u);

  // Taking every unit is allowed and leaves the source as a stack of 0 units.
  auto all = source.split_units(30);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, with_detail(multi(0x7FFDFFF, 30), "tag"));
  EXPECT_EQ(source.units, 0u);
}

TEST(Stack, LimitAndGrainFollowTheUnitsPerItem) {
  const ItemSet none;
  const ItemSet items{kStone};
  struct Case {
    const char* name;
    Stack stack;
    uint32_t limit, grain_plain, grain_item;
  };
  // The limits are 90 times the cell count: 27 * 90 = 2430, 13 * 90 = 1170, 26 * 90 = 2340. An
  // empty shape gives limit 0, yet its grain stays at 1.
  const Case cases[] = {
      {"loose", loose(kStone, 1), 2430, 1, 27},
      {"cut of 13 cells", cut(kStone, 0x1FFF, 1), 1170, 1, 13},
      {"cut of several filling the block", multi(std::nullopt, 1), 2430, 27, 27},
      {"cut of several, 26 cells", multi(0x7FFDFFF, 1), 2340, 26, 26},
      {"empty shape never gives grain 0", Stack{kOak, 0u, stone_and_one_oak(), 1, {}}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stack.limit(), c.limit);
    EXPECT_EQ(c.stack.grain(none), c.grain_plain);
    // The mixed stacks are oak, so the material is replaced to bring them into the item set as
    // well.
    Stack as_item = c.stack;
    as_item.material = kStone;
    EXPECT_EQ(as_item.grain(items), c.grain_item);
  }
}

TEST(Consolidate, OneEntryPerKindInKindOrder) {
  auto out = inventory::consolidate_owned(
      {loose(kStone, 10), cut(kStone, 0x1FF, 3), loose(kStone, 20), loose(kAir, 5), loose(kStone, 0)});
  EXPECT_EQ(out, (std::vector<Stack>{loose(kStone, 30), cut(kStone, 0x1FF, 3)}));

  // An empty detail is a kind of its own: 1 + 8 make 9 there, apart from the 4 units without a
  // detail.
  out = inventory::consolidate_owned(
      {with_detail(loose(kStone, 1), ""), loose(kOak, 2), loose(kStone, 4), with_detail(loose(kStone, 8), "")});
  EXPECT_EQ(out, (std::vector<Stack>{loose(kOak, 2), loose(kStone, 4), with_detail(loose(kStone, 9), "")}));
}

TEST(Consolidate, SumsPastTheUnitRangeContinueInANewEntry) {
  // Adding 10 to kMax - 5 would overflow, so the 10 units stand alone, while the 3 still fit and
  // give kMax - 2. No stack is split to fill an entry up to kMax.
  auto out = inventory::consolidate_owned(
      {loose(kStone, kMax - 5), loose(kOak, 1), loose(kStone, 10), loose(kStone, 3), cut(kStone, 1, 1)});
  EXPECT_EQ(out, (std::vector<Stack>{loose(kOak, 1), loose(kStone, kMax - 2), loose(kStone, 10), cut(kStone, 1, 1)}));
}

}  // namespace
}  // namespace varnok
