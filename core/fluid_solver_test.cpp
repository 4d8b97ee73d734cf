/*
 * Checks how the fluid solver collects positions and hands them out. wake_neighbours puts
 * positions in the woken set at once, while schedule_at files a position under a tick until
 * take_due removes the groups up to a given tick. The tests read both stores back through the
 * solver, so the order of calls within a test matters.
 */
#include "core/fluid_solver.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnok {
namespace {

using fluid::solver::take_due;
using fluid::solver::wake_neighbours;
using Positions = FluidSolver::Positions;

TEST(FluidSolver, WakingKeepsEachPositionOnce) {
  FluidSolver s;
  wake_neighbours(s, {0, 0, 0});
  wake_neighbours(s, {0, 0, 0});
  // Seven is the block itself and its six face neighbours; the second call adds none.
  EXPECT_EQ(s.woken().size(), 7u);
  wake_neighbours(s, {1, 0, 0});
  // The two woken blocks are neighbours and share two positions, themselves, so 7 + 7 - 2 leaves
  // 12.
  EXPECT_EQ(s.woken(), (Positions{{-1, 0, 0},
                                  {0, -1, 0},
                                  {0, 0, -1},
                                  {0, 0, 0},
                                  {0, 0, 1},
                                  {0, 1, 0},
                                  {1, -1, 0},
                                  {1, 0, -1},
                                  {1, 0, 0},
                                  {1, 0, 1},
                                  {1, 1, 0},
                                  {2, 0, 0}}));

  EXPECT_EQ(s.take_woken().size(), 12u);
  EXPECT_TRUE(s.woken().empty());
}

TEST(FluidSolver, WakingAtTheEdgeOfTheRangeWraps) {
  FluidSolver s;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  wake_neighbours(s, {kMax, 0, 0});
  EXPECT_TRUE(s.woken().contains({std::numeric_limits<int32_t>::min(), 0, 0}));
}

TEST(FluidSolver, TakeDueReturnsEveryTickUpToNowOldestFirst) {
  FluidSolver s;
  s.schedule_at(11, {5, 5, 5});
  s.schedule_at(10, {2, 0, 0});
  s.schedule_at(10, {1, 0, 0});
  // A repeat under one tick gives false and is not counted, so five calls leave four entries.
  EXPECT_FALSE(s.schedule_at(10, {1, 0, 0}));  // already due then
  s.schedule_at(4, {9, 9, 9});
  ASSERT_EQ(s.scheduled_count(), 4u);

  const std::vector<Positions> due = take_due(s, 10);
  // Tick 4 forms the first group although it was scheduled last, and within tick 10 the smaller x
  // comes first.
  EXPECT_EQ(due, (std::vector<Positions>{{{9, 9, 9}}, {{1, 0, 0}, {2, 0, 0}}}));
  EXPECT_EQ(s.scheduled_count(), 1u);
  ASSERT_EQ(s.schedule().size(), 1u);
  EXPECT_EQ(s.schedule().begin()->first, 11u);

  // A tick the server never ran is handed out by the next later step.
  EXPECT_TRUE(take_due(s, 10).empty());
  EXPECT_EQ(take_due(s, 20), (std::vector<Positions>{{{5, 5, 5}}}));
  EXPECT_EQ(s.scheduled_count(), 0u);
}

TEST(FluidSolver, TakeDueOnAnEmptyScheduleChangesNothing) {
  FluidSolver s;
  wake_neighbours(s, {0, 0, 0});
  EXPECT_TRUE(take_due(s, 100).empty());
  EXPECT_EQ(s.scheduled_count(), 0u);
  EXPECT_EQ(s.woken().size(), 7u);
}

TEST(FluidSolver, TakeDueAtTheLastTickTakesEverything) {
  // Splitting at now + 1 would wrap to 0 here and take nothing.
  FluidSolver s;
  constexpr uint64_t kLast = std::numeric_limits<uint64_t>::max();
  s.schedule_at(0, {0, 0, 0});
  s.schedule_at(kLast, {1, 1, 1});
  // Ticks 0 and kLast give one group each.
  EXPECT_EQ(take_due(s, kLast).size(), 2u);
  EXPECT_EQ(s.scheduled_count(), 0u);
  EXPECT_TRUE(s.schedule().empty());
}

}  // namespace
}  // namespace varnok
