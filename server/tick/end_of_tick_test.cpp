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

}  // namespace
}  // namespace varnok::tick
