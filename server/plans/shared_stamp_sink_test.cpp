/*
 * Sends edits through a SharedStampSink and drains the shared state's queue to see what arrived,
 * covering each edit kind, the refusals and the shape lookup.
 */
#include "server/plans/shared_stamp_sink.h"

#include <gtest/gtest.h>

#include <variant>

#include "server/state/test_support.h"

namespace varnok::plans {
namespace {

using testing::make_state;

TEST(SharedStampSink, EditsLandInTheModEditQueueAsTheirOwnKind) {
  SharedTables tables;
  // Material 9 is whole, with cells 0 to 8 as its shape; material 4 is not listed and can be
  // written in part.
  tables.whole_materials = {{9, 0x1FF}};
  auto state = make_state(std::move(tables));
  SharedStampSink sink(state);

  struct Case {
    uint16_t kind;
    uint32_t mask;
    CellWriteKind queued_kind;
    uint32_t queued_mask;
  };
  for (const Case& c : {Case{world::WorldEdit::WholeBlock, 0, CellWriteKind::Block, 0},
                        Case{world::WorldEdit::Cell, 0, CellWriteKind::Cell, 0},
                        Case{world::WorldEdit::MaskedBlock, 0x3, CellWriteKind::Part, 0x3}}) {
    ASSERT_TRUE(sink.write("deep", world::WorldEdit{c.kind, 4, {1, -2, 3}, c.mask}));
    // Draining in each round leaves the queue empty for the next, so one edit is expected every
    // time.
    auto edits = state->take_mod_edits();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].domain, "deep");
    EXPECT_EQ(std::get<CellWrite>(edits[0].edit), (CellWrite{c.queued_kind, 4, {1, -2, 3}, c.queued_mask}));
  }

  // Kind 7 is no known edit kind; the next line asks for a single cell of a whole material.
  EXPECT_FALSE(sink.write("deep", world::WorldEdit{7, 4, {}, 0}));
  EXPECT_FALSE(sink.write("deep", world::WorldEdit{world::WorldEdit::Cell, 9, {}, 0}));
  EXPECT_TRUE(state->take_mod_edits().empty());

  EXPECT_TRUE(sink.merge("deep", {5, 6, 7}, 4, 0x10));
  // Bit 4 lies inside the shape 0x1FF, but it is only part of it, so the merge is refused.
  EXPECT_FALSE(sink.merge("deep", {5, 6, 7}, 9, 0x10));
  auto merged = state->take_mod_edits();
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(std::get<CellMerge>(merged[0].edit), (CellMerge{4, {5, 6, 7}, 0x10}));

  EXPECT_EQ(sink.whole_shape(9), 0x1FFu);
  EXPECT_FALSE(sink.is_whole(4));
}

}  // namespace
}  // namespace varnok::plans
