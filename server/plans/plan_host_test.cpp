/*
 * Runs PlanHost against a world opened from the test store and lent through the fixture's lease.
 * The lease, the registry base and the stamp queue live in the fixture, so a host built by host()
 * sees whatever lend() put in place. Tests that capture or store plans call lend() first, since
 * those calls answer empty without a world; queueing stamps needs no world at all. Captured plans
 * are then compared cell by cell, saved, read back and forgotten.
 */
#include "server/plans/plan_host.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/persist/test_world.h"

namespace varnok {
namespace {

using CaptureError = script::PlanCaptureError;

class PlanHostTest : public testing::TestWorld {
 protected:
  // Chunks (0..4, 0, 0) resident: air, with a few blocks near the origin.
  void lend() {
    world::ServerWorld world(open({"m:stone", "m:glass"}), 1);
    for (int cx = 0; cx < 5; ++cx) {
      Chunk chunk = Chunk::uniform({cx, 0, 0}, kAir);
      if (cx == 0) {
        chunk.set_block({0, 0, 0}, BlockState::uniform(material("m:stone")));
        // The mask 0b111 fills cells 0 to 2 and leaves the other 24 empty.
        chunk.set_block({1, 0, 0}, BlockState::partial(material("m:glass"), 0b111));
        BlockCells mixed;
        // Even cells are stone and odd cells glass; clearing cell 26 below leaves 13 of each, so a
        // capture has to split this block into two entries with disjoint masks.
        for (uint32_t i = 0; i < kCellsPerBlock; ++i) mixed[i] = i % 2 ? material("m:glass") : material("m:stone");
        mixed[26] = kAir;
        chunk.set_block({2, 1, 0}, BlockState::mixed(mixed));
        chunk.set_block({3, 0, 0}, BlockState::uniform(999));  // a material nothing names
      }
      ASSERT_TRUE(world.adopt_generated_chunk("overworld", {cx, 0, 0}, {std::move(chunk), std::nullopt, false}).ok());
    }
    lease->lend(std::move(world));
  }

  // Builds the registry from registry_ as it stands at the call, so names opened later would not
  // be in it. Tests that look at names therefore call lend() before host().
  std::shared_ptr<const MaterialRegistry> names() {
    auto r = std::make_shared<MaterialRegistry>(registry_);
    return r;
  }

  PlanHost host() { return PlanHost(lease, names(), stamps); }

  std::shared_ptr<WorldLease> lease = std::make_shared<WorldLease>();
  // The queue gets an empty registry of its own: these tests count jobs and never stamp them.
  std::shared_ptr<plans::StampQueue> stamps =
      std::make_shared<plans::StampQueue>(std::make_shared<const MaterialRegistry>());
};

TEST_F(PlanHostTest, BoxesOver64BlocksAreRefusedBeforeAnythingIsRead) {
  lend();
  PlanHost h = host();
  struct Case {
    BlockPos a, b;
    std::optional<char> axis;
    uint32_t length;
  };
  // Lengths count both corners: 0 to 63 is 64 blocks and passes, 0 to 64 is 65. The last box spans
  // 2^32 blocks, one more than uint32_t holds, so its length is expected to stop at the maximum.
  const std::vector<Case> cases = {
      {{0, 0, 0}, {63, 0, 0}, std::nullopt, 0},
      {{63, 0, 0}, {0, 0, 0}, std::nullopt, 0},
      {{0, 0, 0}, {64, 0, 0}, 'x', 65},
      {{0, 0, 0}, {0, 64, 0}, 'y', 65},
      {{0, 0, -64}, {0, 0, 0}, 'z', 65},
      {{0, 0, 0}, {0, 0, 200}, 'z', 201},
      {{std::numeric_limits<int32_t>::min(), 0, 0}, {std::numeric_limits<int32_t>::max(), 0, 0}, 'x',
       std::numeric_limits<uint32_t>::max()},
  };
  for (const Case& c : cases) {
    auto plan = h.capture_box("overworld", c.a, c.b);
    if (!c.axis) {
      ASSERT_TRUE(plan.ok()) << plan.error().message();
      EXPECT_EQ((*plan)->size_x, 64u);
      continue;
    }
    ASSERT_FALSE(plan.ok());
    // Tall and deep boxes leave the resident chunks as well, so getting TooBig and not NotLoaded
    // shows that the size is judged first.
    EXPECT_EQ(plan.error().kind, CaptureError::Kind::TooBig);
    EXPECT_EQ(plan.error().axis, *c.axis);
    EXPECT_EQ(plan.error().length, c.length);
  }
}

TEST_F(PlanHostTest, CapturesWholePartialAndMixedBlocksTheSameFromEitherCorner) {
  lend();
  PlanHost h = host();
  auto one = h.capture_box("overworld", {0, 0, 0}, {3, 1, 0});
  auto other = h.capture_box("overworld", {3, 1, 0}, {0, 0, 0});
  ASSERT_TRUE(one.ok() && other.ok());
  EXPECT_EQ(**one, **other);
  const Plan& plan = **one;
  EXPECT_EQ(plan.size_x, 4u);
  EXPECT_EQ(plan.size_y, 2u);
  EXPECT_EQ(plan.size_z, 1u);
  EXPECT_EQ(plan.names, (std::vector<std::string>{"m:stone", "m:glass", "engine:unknown"}));
  uint32_t even = 0, odd = 0;
  // Stops before cell 26, which is air and belongs to neither mask.
  for (uint32_t i = 0; i < 26; ++i) (i % 2 ? odd : even) |= 1u << i;
  // The index is x + 4 * (y + 2 * z) for this 4 by 2 by 1 box, so the mixed block at (2, 1, 0)
  // gets 2 + 4 = 6.
  const std::vector<PlanCell> want = {
      {0, 0, kOccupancyFull},  // stone at (0, 0, 0)
      {1, 1, 0b111},           // glass in part
      {3, 2, kOccupancyFull},  // the unnamed material
      {6, 0, even},            // mixed at (2, 1, 0): stone first (cell 0), then glass
      {6, 1, odd},
  };
  EXPECT_EQ(plan.cells, want);
  EXPECT_EQ(even & odd, 0u);
}

TEST_F(PlanHostTest, ABoxReachingPastResidentChunksIsNotLoaded) {
  lend();
  PlanHost h = host();
  auto plan = h.capture_box("overworld", {70, 0, 0}, {80, 0, 0});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().kind, CaptureError::Kind::NotLoaded);
  // The error names the block that could not be read, not the corner where the box starts.
  EXPECT_EQ(plan.error().pos, (BlockPos{80, 0, 0}));
  // A domain without chunks counts as not loaded, which is a different answer from having no
  // world.
  auto elsewhere = h.capture_box("nether", {0, 0, 0}, {0, 0, 0});
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().kind, CaptureError::Kind::NotLoaded);
}

TEST_F(PlanHostTest, WithoutALentWorldEveryStoreCallGivesItsEmptyAnswer) {
  // Opens the store but lends nothing, so the lease stays empty.
  open({"m:stone"});
  PlanHost h = host();
  auto captured = h.capture_box("overworld", {0, 0, 0}, {0, 0, 0});
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.error().kind, CaptureError::Kind::NoWorld);
  EXPECT_FALSE(h.save_plan("mod", "p", Plan{}));
  EXPECT_EQ(h.load_plan("mod", "p"), nullptr);
  EXPECT_TRUE(h.plan_names("mod").empty());
  EXPECT_FALSE(h.forget_plan("mod", "p"));
}

TEST_F(PlanHostTest, PlansAreKeptPerModAndReplacedByName) {
  lend();
  PlanHost h = host();
  auto plan = h.capture_box("overworld", {0, 0, 0}, {1, 0, 0});
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(h.save_plan("builder", "hut", **plan));
  EXPECT_TRUE(h.save_plan("builder", "hut", **plan));
  EXPECT_TRUE(h.save_plan("builder", "arch", **plan));
  // The second save of `hut` adds no second name, and the list is sorted by name: `arch` was saved
  // last but comes first.
  EXPECT_EQ(h.plan_names("builder"), (std::vector<std::string>{"arch", "hut"}));
  EXPECT_TRUE(h.plan_names("other").empty());
  auto loaded = h.load_plan("builder", "hut");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(*loaded, **plan);
  EXPECT_EQ(h.load_plan("other", "hut"), nullptr);
  EXPECT_TRUE(h.forget_plan("builder", "hut"));
  EXPECT_FALSE(h.forget_plan("builder", "hut"));

  // Makes each later insert into the table fail. It has to come after the saves above, which must
  // succeed.
  exec("CREATE TRIGGER no_plans BEFORE INSERT ON mod_plans BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  log::Capture logs;
  EXPECT_FALSE(h.save_plan("builder", "tower", **plan));
  // The error, then its cause on a line of its own.
  ASSERT_EQ(logs.events().size(), 2u);
  // rfind with position 0 tests for a prefix, so the text after the colon is left open.
  EXPECT_EQ(logs.events()[0].message.rfind("could not save plan `tower` for mod `builder`: ", 0), 0u);
  EXPECT_EQ(logs.events()[1].message, "  caused by: disk says no");
}

// Plans and schematics share one queue: four of each reach its limit of 8, and the ninth is
// refused. Empty bodies take a place like any other.
TEST_F(PlanHostTest, StampsQueueWithoutTheWorldUpToEight) {
  PlanHost h = host();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(h.stamp_plan("overworld", {0, 0, 0}, Plan{}));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(h.stamp_schematic("overworld", {0, 0, 0}, {}));
  EXPECT_FALSE(h.stamp_plan("overworld", {0, 0, 0}, Plan{}));
  EXPECT_EQ(stamps->len(), 8u);
}

}  // namespace
}  // namespace varnok
