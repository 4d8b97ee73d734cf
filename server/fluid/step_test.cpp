/*
 * Exercises the fluid step through small hand-built worlds, plus the hash behind its evaporation
 * dice. A typical case starts a world, lays air and stone, pours fluid, wakes one block and calls
 * step() with a chosen tick. It then compares the stored words, the returned change records and
 * the queues and counters kept in the solver. Only woken, scheduled, carried or evaporating blocks
 * are looked at, so fluid poured without a wake call serves as still scenery. Several expectations
 * depend on the order in which cells are popped and sides are visited.
 */
#include "server/fluid/step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/cells.h"
#include "server/fluid/test_fluid_world.h"

namespace varnok {
namespace {

using FluidStepTest = testing::FluidWorldTest;
using testing::fluid_def;
using testing::kSponge;
using testing::kStone;

// The row of zeros reduces the hash to splitmix64(0). The row with negative coordinates pins the
// sign extension to 64 bits, and its largest seed fills every bit of the final xor.
TEST(FluidHash, MatchesKnownValues) {
  struct Case {
    BlockPos p;
    uint64_t tick;
    uint64_t seed;
    uint64_t hash;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0, 0, 0xe220a8397b1dcdafull},
      {{1, 2, 3}, 5, 42, 0xfed83d107bf73cecull},
      {{-1, -2, -3}, 7, std::numeric_limits<uint64_t>::max(), 0xef3c2411267567f5ull},
  };
  // Streaming the x coordinate tells the rows apart when one fails, as each has a different x.
  for (const Case& c : cases) EXPECT_EQ(fluid::block_hash(c.p, c.tick, c.seed), c.hash) << c.p.x;
}

TEST_F(FluidStepTest, FullBlockLevelsIntoItsSidesInRotatedOrder) {
  struct Case {
    BlockPos p;
    std::vector<BlockPos> visited;  // the sides in the order they receive
  };
  const Case cases[] = {
      // x + y + z = 15: the rotation starts at the fourth side, +z.
      {{5, 5, 5}, {{5, 5, 6}, {4, 5, 5}, {6, 5, 5}, {5, 5, 4}}},
      // x + y + z = 12: no rotation.
      {{4, 4, 4}, {{3, 4, 4}, {5, 4, 4}, {4, 4, 3}, {4, 4, 5}}},
  };
  for (const Case& c : cases) {
    start();
    air_chunk({0, 0, 0});
    // Without a floor the block would empty itself downwards before it ever levelled with its
    // sides.
    stone(fluid::offset(c.p, fluid::kBelow));
    pour(c.p, 27);
    fluid().solver.wake(c.p);

    std::vector<FluidChange> changes = step(0);
    EXPECT_EQ(at(c.p), FluidWord::of(1, 2));
    // Four moves leave two records each, the giving block first and the receiving one second,
    // which is why the loop reads the odd entries.
    ASSERT_EQ(changes.size(), 8u);
    // Each side gets half of what is still there, rounded down: 27 gives 13 and keeps 14, then
    // gives 7 and keeps 7, gives 3 and keeps 4, gives 2 and keeps 2. The sides start out equally
    // dry, so the stable sort leaves their rotated order alone.
    const uint16_t given[] = {13, 7, 3, 2};
    for (size_t i = 0; i < 4; ++i) {
      const FluidChange& into = changes[2 * i + 1];
      EXPECT_EQ((BlockPos{into.x, into.y, into.z}), c.visited[i]) << i;
      EXPECT_EQ(into.after, FluidWord::of(1, given[i])) << i;
    }
    EXPECT_EQ(total_amount(), 27u);
    // Moved fluid is saved like written fluid, and what changed is looked at again.
    EXPECT_EQ(fluid().fluid_changed, (std::set<ChunkPos>{{0, 0, 0}}));
    EXPECT_TRUE(fluid().solver.woken().count(c.visited[3]));
  }
}

TEST_F(FluidStepTest, ThinFilmRunsOverALedgeAndFluidFalls) {
  start();
  air_chunk({0, 0, 0});
  const BlockPos p{5, 5, 5};
  // Levelling would move (1 - 0) / 2 = 0, so only the thin film rule can shift this fluid. Of the
  // four sides just +x is open, and the air under it makes it a ledge.
  for (BlockPos s : {BlockPos{5, 4, 5}, BlockPos{4, 5, 5}, BlockPos{5, 5, 4}, BlockPos{5, 5, 6}}) stone(s);
  pour(p, 1);
  fluid().solver.wake(p);
  step(0);
  EXPECT_EQ(at(p), FluidWord{});
  EXPECT_EQ(at({6, 5, 5}), FluidWord::of(1, 1));

  // Next step the film falls into the open block below.
  step(1);
  EXPECT_EQ(at({6, 5, 5}), FluidWord{});
  EXPECT_EQ(at({6, 4, 5}), FluidWord::of(1, 1));
}

TEST_F(FluidStepTest, ForeignFluidIsNeverEnteredAndRecordsFlowEvents) {
  start({fluid_def("m:water"), fluid_def("m:lava")});
  air_chunk({0, 0, 0});
  const BlockPos p{5, 5, 5};
  stone({4, 5, 5});
  pour(p, 5, 1);
  pour({6, 5, 5}, 5, 2);
  pour({5, 4, 5}, 27, 2);
  stone({5, 3, 5});
  // Only the first fluid's block is woken. The lava beside it has open sides too, but stays put
  // because nothing queued it.
  fluid().solver.wake(p);
  step(0);

  EXPECT_EQ(at({6, 5, 5}), FluidWord::of(2, 5));
  EXPECT_EQ(at({5, 4, 5}), FluidWord::of(2, 27));
  // Events follow the order of the sides, with the block below last. They are recorded before
  // anything flows, so each carries the full 5. The two z sides are dry and open and therefore add
  // none.
  const std::vector<FlowEvent> expected{
      {p, {4, 5, 5}, 5, 1, false, 0},  // a wall: dry and closed
      {p, {6, 5, 5}, 5, 1, true, 2},
      {p, {5, 4, 5}, 5, 1, true, 2},
  };
  EXPECT_EQ(fluid().solver.flow_events, expected);
}

TEST_F(FluidStepTest, TerrainDrinksAndPushesFluidOut) {
  {
    std::vector<AbsorbRule> absorb(8);
    absorb[kSponge] = AbsorbRule{AbsorbRule::Drinks, 0, 5, false, 0};
    start({fluid_def("m:water")}, absorb);
    air_chunk({0, 0, 0});
    const BlockPos p{5, 5, 5};
    put({5, 4, 5}, BlockState::uniform(kSponge));
    for (BlockPos s : {BlockPos{4, 5, 5}, BlockPos{6, 5, 5}, BlockPos{5, 5, 4}, BlockPos{5, 5, 6}}) stone(s);
    pour(p, 3);
    fluid().solver.wake(p);
    std::vector<FluidChange> changes = step(0);
    EXPECT_EQ(at(p), FluidWord{});
    // The drinking rate is 5 but only 3 is there, so min(3, 5) is taken. Drinking replaces the
    // word in place, hence one record and not the pair a move would leave.
    EXPECT_EQ(changes, (std::vector<FluidChange>{{5, 5, 5, FluidWord::of(1, 3), FluidWord{}}}));
    EXPECT_EQ(fluid().solver.soaks, (std::vector<SoakRecord>{{{5, 4, 5}, 3, 1}}));
  }
  {
    // Terrain filled 20 of the block's cells under 27 of water: 7 fit below,
    // 4 beside, and the 9 left over are gone.
    start();
    air_chunk({0, 0, 0});
    const BlockPos p{5, 5, 5};
    // The mask has its low 20 bits set, which leaves room for 27 - 20 = 7 and makes the excess 20.
    // The block below is served before the sides: 20 - 7 = 13, then 13 - 4 = 9.
    put(p, BlockState::partial(kStone, (1u << 20) - 1));
    pour(p, 27);
    pour({5, 4, 5}, 20);
    stone({5, 3, 5});
    pour({6, 5, 5}, 23);
    stone({6, 4, 5});
    for (BlockPos s : {BlockPos{4, 5, 5}, BlockPos{5, 5, 4}, BlockPos{5, 5, 6}}) stone(s);
    fluid().solver.wake(p);
    step(0);
    EXPECT_EQ(at(p), FluidWord::of(1, 7));
    EXPECT_EQ(at({5, 4, 5}), FluidWord::of(1, 27));
    EXPECT_EQ(at({6, 5, 5}), FluidWord::of(1, 27));
    EXPECT_EQ(fluid().solver.excess_removed, 9u);
  }
}

TEST_F(FluidStepTest, OpenFluidEvaporatesUntilDry) {
  // With the last argument 1 the hash is taken modulo 1, so the dice hit every time.
  start({fluid_def("m:mist", 1, 1)});
  air_chunk({0, 0, 0});
  const BlockPos p{5, 5, 5};
  for (BlockPos s : {BlockPos{5, 4, 5}, BlockPos{4, 5, 5}, BlockPos{6, 5, 5}, BlockPos{5, 5, 4}, BlockPos{5, 5, 6}})
    stone(s);
  pour(p, 5);
  fluid().solver.wake(p);
  uint32_t last = 5;
  for (uint64_t t = 0; t < 10 && at(p).is_wet(); ++t) {
    step(t);
    // A block can sit in both the woken set and the evaporation batch and be processed twice in
    // one step, so the test asks for a drop and not for exactly one unit.
    EXPECT_LT(at(p).amount(), last);
    last = at(p).amount();
  }
  EXPECT_EQ(at(p), FluidWord{});
  EXPECT_EQ(fluid().solver.evaporated, 5u);
  // Processing ends by updating the evaporation set, which removes the block once it is dry. The
  // chunk's layer goes with its last wet word.
  EXPECT_TRUE(fluid().solver.evaporating.empty());
  EXPECT_TRUE(fluid().layers.empty());
}

TEST_F(FluidStepTest, SlowFluidsAndDryCellsWaitForTheirTick) {
  const BlockPos p{5, 5, 5};
  {
    // Rates 2 and 3: nothing is due on fluid tick 7; on 8 the step runs, but
    // a dry cell waits for 12, the first tick on which both move.
    start({fluid_def("m:a", 2), fluid_def("m:b", 3)});
    air_chunk({0, 0, 0});
    fluid().solver.wake(p);
    EXPECT_TRUE(step(7).empty());
    // A step on which no fluid is due returns before it takes the woken set, so the wake is kept
    // for later.
    EXPECT_EQ(fluid().solver.woken().size(), 1u);
    step(8);
    EXPECT_TRUE(fluid().solver.woken().empty());
    ASSERT_EQ(fluid().solver.schedule().size(), 1u);
    EXPECT_EQ(fluid().solver.schedule().begin()->first, 12u);
    EXPECT_EQ(fluid().solver.schedule().begin()->second, (FluidSolver::Positions{p}));
  }
  {
    // Rates 1 and 4: a cell of the slow fluid popped on tick 9 waits for 12,
    // and moves then.
    start({fluid_def("m:a", 1), fluid_def("m:b", 4)});
    air_chunk({0, 0, 0});
    pour(p, 8, 2);
    fluid().solver.wake(p);
    EXPECT_TRUE(step(9).empty());
    ASSERT_EQ(fluid().solver.schedule().size(), 1u);
    // 9 % 4 = 1, so the cell is parked for 9 + 4 - 1 = 12. Step 11 does run, because the other
    // fluid has rate 1, but finds nothing scheduled for it.
    EXPECT_EQ(fluid().solver.schedule().begin()->first, 12u);
    EXPECT_TRUE(step(11).empty());
    EXPECT_FALSE(step(12).empty());
    EXPECT_EQ(at(p), FluidWord{});
    EXPECT_EQ(at({5, 4, 5}), FluidWord::of(2, 8));
  }
}

TEST_F(FluidStepTest, WorkPastTheCapsIsCarriedAndTakenFirst) {
  start();
  for (int32_t cx = 0; cx < 3; ++cx) stone_chunk({cx, 0, 0});
  // Pockets of 4 water beside an empty pocket, walled off from each other:
  // each one processed makes exactly one move.
  std::vector<BlockPos> pockets;
  for (int32_t x = 0; x < 48; x += 3)
    for (int32_t y = 0; y < 16; y += 2)
      for (int32_t z = 0; z < 16; z += 2) {
        put({x, y, z}, BlockState::uniform(0));
        put({x + 1, y, z}, BlockState::uniform(0));
        pockets.push_back({x, y, z});
      }
  // The queue pops the smallest position first, so after sorting, the index of a pocket is also
  // its place in the work order.
  std::sort(pockets.begin(), pockets.end());
  pockets.resize(600);
  for (BlockPos p : pockets) {
    pour(p, 4);
    fluid().solver.wake(p);
  }

  std::vector<FluidChange> first = step(0);
  EXPECT_EQ(first.size(), 2u * fluid::kMaxProcessed);
  // The limit on processed cells ends this step: 600 - 512 = 88 stay in the queue.
  EXPECT_EQ(fluid().solver.carried, 88u);
  EXPECT_EQ(at(pockets[511]), FluidWord::of(1, 2));
  EXPECT_EQ(at(pockets[512]), FluidWord::of(1, 4));

  std::vector<FluidChange> second = step(1);
  ASSERT_GE(second.size(), 2u * 88);
  // The carried set stays ahead of whatever the first step woke. One move per pocket means record
  // 2 * i is the giving side of the i-th carried pocket.
  for (size_t i = 0; i < 88; ++i) {
    const FluidChange& from = second[2 * i];
    EXPECT_EQ((BlockPos{from.x, from.y, from.z}), pockets[512 + i]) << i;
  }
  EXPECT_EQ(total_amount(), 4u * 600);
}

TEST_F(FluidStepTest, PopsStopAt4096) {
  // Dry cells that must wait are popped but not processed.
  start({fluid_def("m:a", 2), fluid_def("m:b", 3)});
  // No chunks are needed, since parking a dry cell reads only its fluid word and the tick.
  for (int32_t x = 0; x < 5000; ++x) fluid().solver.wake({x, 0, 0});
  step(8);
  EXPECT_EQ(fluid().solver.scheduled_count(), fluid::kMaxPops);
  EXPECT_EQ(fluid().solver.carried, 5000u - fluid::kMaxPops);
}

TEST_F(FluidStepTest, PendingWritesComeFirstAndAnIdleStepChangesNothing) {
  start();
  air_chunk({0, 0, 0});
  const FluidChange written{1, 2, 3, FluidWord{}, FluidWord::of(1, 9)};
  // The record is put in the pending list alone; no layer is written and no block woken, so the
  // step returns before it builds any work.
  fluid().pending.push_back(written);
  EXPECT_EQ(step(0), std::vector<FluidChange>{written});
  EXPECT_TRUE(fluid().pending.empty());
  EXPECT_TRUE(fluid().solver.work.empty());
  EXPECT_TRUE(fluid().solver.schedule().empty());

  floor({0, 0, 0}, 0);
  ASSERT_TRUE(fluid::set_fluid_cell(fluid(), {8, 1, 8}, FluidWord::of(1, 27)));
  std::vector<FluidChange> changes = step(1);
  ASSERT_GT(changes.size(), 1u);
  EXPECT_EQ(changes[0], (FluidChange{8, 1, 8, FluidWord{}, FluidWord::of(1, 27)}));
  EXPECT_EQ(changes[1].before, FluidWord::of(1, 27));
}

TEST_F(FluidStepTest, FluidInAChunkThatIsAwayWaitsForIt) {
  start();
  const BlockPos p{20, 5, 5};  // chunk (1, 0, 0), not resident
  // Fluid layers are kept apart from terrain chunks, so a block can hold fluid while its chunk is
  // not there.
  pour(p, 27);
  fluid().solver.wake(p);
  EXPECT_TRUE(step(0).empty());
  EXPECT_EQ(at(p), FluidWord::of(1, 27));
  EXPECT_EQ(fluid().solver.scheduled_count(), 1u);

  air_chunk({1, 0, 0});
  // The first step parked the block for the very next tick, so it moves without another wake.
  EXPECT_FALSE(step(1).empty());
  EXPECT_EQ(at({20, 4, 5}), FluidWord::of(1, 27));
}

}  // namespace
}  // namespace varnok
