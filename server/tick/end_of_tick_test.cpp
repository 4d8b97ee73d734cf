#include "server/tick/end_of_tick.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace varnok::tick {
namespace {

TEST(TickBudget, OnlyATickPastFiftyMillisecondsIsReportedWithItsProfile) {
  EXPECT_FALSE(over_budget(Nanos(50'000'000)));
  ASSERT_TRUE(over_budget(Nanos(50'000'001)));
  log::Capture capture;
  warn_over_budget(over_budget_text("edits 51.0ms", ServingStats{}, 3, 4));
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "a tick ran over its budget \u2014 edits 51.0ms \u2014 world 3 chunks dirty, 4 summary rows");
  EXPECT_EQ(events[0].level, log::Level::Warn);
}

// The warning's first words say whether the operator should act: a slow tick now and then is
// harmless, many in one minute are not.
TEST(TickBudget, TheWarningOpensWithWhetherToAct) {
  EXPECT_EQ(over_budget_verdict(73'400, 1),
            "took 73 ms of its 50, 1 such tick this minute: no need to act unless this keeps happening \u2014 ");
  EXPECT_TRUE(over_budget_verdict(51'000, 19).ends_with("no need to act unless this keeps happening \u2014 "));
  EXPECT_EQ(over_budget_verdict(120'000, 20),
            "took 120 ms of its 50, 20 such ticks this minute: the world runs slow; act on what took the time \u2014 ");
}

}  // namespace
}  // namespace varnok::tick
