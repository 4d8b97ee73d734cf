/*
 * Drives a StampQueue into a RecordingSink and compares the recorded edits, the units answered and
 * the jobs left. The fixture registers three materials, and its write and merge helpers build the
 * expected records. The sink's capacity and whole shapes are set per test to provoke refusals and
 * skipped entries.
 */
#include "server/plans/stamping.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "server/plans/testing/recording_sink.h"

namespace varnok::plans {
namespace {

using testing::RecordingSink;
using testing::SinkEdit;
using world::WorldEdit;

class StampingTest : public ::testing::Test {
 protected:
  StampingTest() {
    auto registry = std::make_shared<MaterialRegistry>();
    stone = registry->intern("m:stone").value();
    glass = registry->intern("m:glass").value();
    slab = registry->intern("m:slab").value();
    queue = std::make_unique<StampQueue>(registry);
  }

  // Builds a plan through set_cell, which takes materials by name, so a plan can name one the
  // registry lacks.
  static std::shared_ptr<const Plan> plan_of(uint16_t sx, uint16_t sy, uint16_t sz,
                                             std::vector<std::tuple<uint16_t, uint16_t, uint16_t, const char*, uint32_t>> cells) {
    auto plan = std::make_shared<Plan>();
    plan->size_x = sx;
    plan->size_y = sy;
    plan->size_z = sz;
    for (auto [x, y, z, name, mask] : cells) EXPECT_TRUE(plan->set_cell(x, y, z, name, mask).ok());
    return plan;
  }

  // The default mask of 0 matches whole-block and single-cell edits, which carry none.
  static SinkEdit write(uint16_t kind, MaterialId m, std::array<int32_t, 3> at, uint32_t mask = 0) {
    return {"overworld", false, {kind, m, at, mask}};
  }
  static SinkEdit merge(MaterialId m, std::array<int32_t, 3> at, uint32_t mask) {
    return {"overworld", true, {WorldEdit::MaskedBlock, m, at, mask}};
  }

  MaterialId stone = 0, glass = 0, slab = 0;
  std::unique_ptr<StampQueue> queue;
  RecordingSink sink;
};

TEST_F(StampingTest, TheNinthStampIsRefused) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue->queue_stamp("overworld", {0, 0, 0}, Schematic{}));
  EXPECT_FALSE(queue->queue_stamp("overworld", {0, 0, 0}, Schematic{}));
  EXPECT_EQ(queue->len(), 8u);
  log::Capture logs;
  // Empty jobs cost nothing, so a single call clears all eight and still logs each as done.
  EXPECT_EQ(queue->stamp_plan(sink), 0u);
  EXPECT_EQ(queue->len(), 0u);
  auto done = logs.with_message("a stamp is fully queued");
  ASSERT_EQ(done.size(), 8u);
  EXPECT_EQ(done[0].field("blocks"), "0");
}

TEST_F(StampingTest, PlanEntriesWriteTheirBlockOnceThenMergeCellByCell) {
  // One full block at (0,0,0); at (1,0,0) glass in cells 0-1, then stone in cell 2.
  auto plan = plan_of(2, 1, 1, {{0, 0, 0, "m:stone", kOccupancyFull}, {1, 0, 0, "m:glass", 0b11},
                                {1, 0, 0, "m:stone", 0b100}, {1, 0, 0, "m:nothing", 0b1000}});
  ASSERT_TRUE(queue->queue_stamp("overworld", {10, -5, 3}, plan));
  // One unit each for the whole stone block, the masked glass block and the single stone cell;
  // `m:nothing` is not registered and costs nothing.
  EXPECT_EQ(queue->stamp_plan(sink), 3u);
  const std::vector<SinkEdit> want = {
      write(WorldEdit::WholeBlock, stone, {10, -5, 3}),
      write(WorldEdit::MaskedBlock, glass, {11, -5, 3}, 0b11),
      write(WorldEdit::Cell, stone, {35, -15, 9}),
  };
  EXPECT_EQ(sink.edits, want);
  EXPECT_EQ(queue->len(), 0u);
}

TEST_F(StampingTest, SchematicEntriesByMaskAndMaterial) {
  struct Case {
    const char* name;
    script::SchematicBlock entry;
    std::vector<SinkEdit> edits;
    BlockPos origin{};
  };
  // Materials 2 and 3 must be ids the fixture registered, or their entries would be passed over as
  // 77 is. The first mask has bits beyond the 27 cells; they are cut off, and it still counts as
  // full.
  const std::vector<Case> cases = {
      {"a full mask writes the whole block", {1, 2, 3, 0xFFFFFFFF, 2}, {write(WorldEdit::WholeBlock, 2, {1, 2, 3})}},
      {"air in part clears cell by cell", {0, 0, 0, 0b101, kAir},
       {write(WorldEdit::Cell, kAir, {0, 0, 0}), write(WorldEdit::Cell, kAir, {2, 0, 0})}},
      {"a material in part merges", {0, -1, 0, 0b110, 3}, {merge(3, {0, -1, 0}, 0b110)}},
      {"mask 0 is passed over", {0, 0, 0, 0, 2}, {}},
      {"an unregistered material is passed over", {0, 0, 0, 1, 77}, {}},
      {"an offset past the coordinate range is passed over", {std::numeric_limits<int32_t>::max(), 0, 0, 1, 2}, {}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    sink.edits.clear();
    ASSERT_TRUE(queue->queue_stamp("overworld", c.origin, Schematic{c.entry})) << c.name;
    queue->stamp_plan(sink);
    EXPECT_EQ(sink.edits, c.edits) << c.name;
    // An entry that is passed over still finishes its job, so nothing stays queued.
    EXPECT_EQ(queue->len(), 0u) << c.name;
  }
}

TEST_F(StampingTest, ADearEntryWaitsForAFreshBudgetUnlessItComesFirst) {
  const uint32_t all_but_one = kOccupancyFull & ~1u;  // 26 cells, cost 26
  Schematic entries;
  // Each entry merges one cell and so costs one unit.
  for (int i = 0; i < 236; ++i) entries.push_back({i, 0, 0, 1, stone});  // 236 units
  entries.push_back({0, 1, 0, all_but_one, stone});
  ASSERT_TRUE(queue->queue_stamp("overworld", {0, 0, 0}, entries));
  EXPECT_EQ(queue->stamp_plan(sink), 236u);  // 20 left: the merge waits
  EXPECT_EQ(queue->len(), 1u);
  // The waiting merge goes out at the start of the next call, with the full 256 units at hand.
  EXPECT_EQ(queue->stamp_plan(sink), 26u);
  EXPECT_EQ(sink.edits.back(), merge(stone, {0, 1, 0}, all_but_one));
  EXPECT_EQ(queue->len(), 0u);

  // Nine merges fit in a call (234 units); the tenth waits with 22 left.
  Schematic dear(11, script::SchematicBlock{0, 0, 0, all_but_one, stone});
  ASSERT_TRUE(queue->queue_stamp("overworld", {0, 0, 0}, dear));
  EXPECT_EQ(queue->stamp_plan(sink), 26u * 9);
  // The two merges left of the eleven.
  EXPECT_EQ(queue->stamp_plan(sink), 26u * 2);
}

TEST_F(StampingTest, AFullEditQueueKeepsTheCursorForTheNextTick) {
  sink.capacity = 1;
  // The first entry is two edits, for cells 0 and 2, so a sink with room for one refuses it
  // halfway.
  ASSERT_TRUE(queue->queue_stamp("overworld", {0, 0, 0}, Schematic{{0, 0, 0, 0b101, kAir}, {5, 0, 0, 1, stone}}));
  EXPECT_EQ(queue->stamp_plan(sink), 1u);  // the first cell of the first entry, then a refusal
  // With no room at all the first edit is refused, the call makes no progress and the job stays
  // queued.
  sink.capacity = 0;
  sink.edits.clear();
  EXPECT_EQ(queue->stamp_plan(sink), 0u);
  EXPECT_EQ(queue->len(), 1u);
  sink.capacity = 4096;
  // Two cells for the repeated entry and one for the merge; the cell accepted in the first call is
  // sent a second time.
  EXPECT_EQ(queue->stamp_plan(sink), 3u);  // the entry again from its first cell, then the next
  EXPECT_EQ(sink.edits.size(), 3u);
  EXPECT_EQ(queue->len(), 0u);
}

TEST_F(StampingTest, AnEntryThatCanNeverBeWrittenIsSkippedAndTheStampsBehindItGoOn) {
  sink.set_whole(slab, 0x1FF);  // the bottom third
  // The slab entries fail in two different ways: the first has a mask that is not the slab's
  // shape, the last falls on a block the stone entry has already placed. Both are passed over with
  // the same warning.
  auto plan = plan_of(2, 1, 1, {{0, 0, 0, "m:slab", 0b1}, {1, 0, 0, "m:stone", kOccupancyFull},
                                {1, 0, 0, "m:slab", 0b10}});
  ASSERT_TRUE(queue->queue_stamp("overworld", {0, 0, 0}, plan));
  ASSERT_TRUE(queue->queue_stamp("overworld", {0, 0, 0}, Schematic{{0, 0, 0, 0b1, slab}, {7, 7, 7, 1, stone}}));
  log::Capture logs;
  // One unit for the whole stone block and one for the single-cell merge of the schematic behind
  // it.
  EXPECT_EQ(queue->stamp_plan(sink), 2u);
  EXPECT_EQ(queue->len(), 0u);
  EXPECT_EQ(sink.edits, (std::vector<SinkEdit>{write(WorldEdit::WholeBlock, stone, {1, 0, 0}),
                                               merge(stone, {7, 7, 7}, 1)}));
  EXPECT_EQ(logs.with_message("a stamped plan writes part of a whole material, which is only ever written in its "
                              "own shape; the entry is skipped")
                .size(),
            2u);
  EXPECT_EQ(logs.with_message("a stamped schematic names part of a whole material; a whole material is written "
                              "as its own shape, with a full mask (see \"Whole blocks\" in the mod guide)")
                .size(),
            1u);
}

TEST_F(StampingTest, PlansWithoutABoxOrPastTheCoordinateRangePlaceNothing) {
  // Filled in by hand to get entries in a plan whose sizes are all 0. They must be passed over
  // before the index is divided by those sizes.
  auto flat = std::make_shared<Plan>();
  flat->names = {"m:stone"};
  flat->cells = {{0, 0, kOccupancyFull}, {3, 0, kOccupancyFull}, {0, 5, kOccupancyFull}};  // size 0
  ASSERT_TRUE(queue->queue_stamp("overworld", {0, 0, 0}, flat));
  auto edge = plan_of(2, 1, 1, {{0, 0, 0, "m:stone", kOccupancyFull}, {1, 0, 0, "m:stone", kOccupancyFull}});
  ASSERT_TRUE(queue->queue_stamp("overworld", {std::numeric_limits<int32_t>::max(), 0, 0}, edge));
  // Only the edge plan's first block fits: its offset 0 lands on the largest x, and offset 1 would
  // pass it.
  EXPECT_EQ(queue->stamp_plan(sink), 1u);
  EXPECT_EQ(sink.edits, std::vector<SinkEdit>{write(WorldEdit::WholeBlock, stone, {std::numeric_limits<int32_t>::max(), 0, 0})});
  EXPECT_EQ(queue->len(), 0u);
}

}  // namespace
}  // namespace varnok::plans
