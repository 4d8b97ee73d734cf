/*
 * Checks what reaches the sink for each kind of edit, with a recording sink in place of the real
 * queue. The first test compares the recorded edits with the expected list, in order; the second
 * shows that a failed name lookup queues nothing and leaves a log line.
 */
#include "server/plans/block_edit_host.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "server/plans/testing/recording_sink.h"

namespace varnok {
namespace {

using plans::testing::RecordingSink;
using plans::testing::SinkEdit;

TEST(BlockEditHost, QueuesEditsOfRegisteredBlocksByKind) {
  auto sink = std::make_shared<RecordingSink>();
  BlockEditHost host(sink, {{"mod:stone", 2}, {"mod:glass", 3}});
  EXPECT_TRUE(host.set_block("overworld", {1, 2, 3}, "mod:stone"));
  EXPECT_TRUE(host.set_cells("caves", {-1, 0, 5}, "mod:glass", 0b101));
  EXPECT_TRUE(host.merge_cells("caves", {-1, 0, 5}, "mod:glass", 0b101));
  // The bool tells a merge from a write: the last two edits have the same domain, position,
  // material and mask and differ only there.
  const std::vector<SinkEdit> want = {
      {"overworld", false, {world::WorldEdit::WholeBlock, 2, {1, 2, 3}, 0}},
      {"caves", false, {world::WorldEdit::MaskedBlock, 3, {-1, 0, 5}, 0b101}},
      {"caves", true, {world::WorldEdit::MaskedBlock, 3, {-1, 0, 5}, 0b101}},
  };
  EXPECT_EQ(sink->edits, want);
}

TEST(BlockEditHost, AnUnregisteredBlockQueuesNothingAndIsLoggedEachTime) {
  auto sink = std::make_shared<RecordingSink>();
  BlockEditHost host(sink, {{"mod:stone", 2}});
  // Has to exist before the calls whose lines it collects.
  log::Capture logs;
  // Differs from the registered name only in case, which is enough to miss.
  EXPECT_FALSE(host.set_block("overworld", {0, 0, 0}, "mod:Stone"));
  EXPECT_FALSE(host.set_cells("overworld", {0, 0, 0}, "stone", 1));
  EXPECT_FALSE(host.merge_cells("overworld", {0, 0, 0}, "", 1));
  EXPECT_TRUE(sink->edits.empty());
  auto lines = logs.with_message("a mod asked to place a block nothing registered");
  // One line for each of the three calls; repeats are not folded together.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_EQ(lines[0].field("block"), "mod:Stone");
}

}  // namespace
}  // namespace varnok
