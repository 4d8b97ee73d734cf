/*
 * Checks the clock arithmetic on its own, then the broadcast rhythm through a subscriber to real
 * shared state.
 */
#include "server/tick/time_of_day.h"

#include <gtest/gtest.h>

#include <variant>

#include "server/state/test_support.h"

namespace varnok::tick {
namespace {

TEST(TimeOfDay, TheClockMovesOneTickAndWrapsAtTheDaysLength) {
  struct Case {
    uint32_t day;
    uint64_t time;
    uint64_t next;
    float fraction;
  };
  // In the last row the unsigned addition wraps to 0 before the remainder is taken. The fractions
  // can be compared exactly because they come from the same float division or are exact in binary,
  // as 6000 / 24000 = 0.25.
  const Case cases[] = {
      {24000, 23999, 0, 0.0f},
      {24000, 5999, 6000, 0.25f},
      {1200, 5000, 201, 201.0f / 1200.0f},  // a day shorter than the stored time
      {0, 77, 77, 0.0f},                    // no day: the clock stands still
      {1, UINT64_MAX, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    ClockStep step = next_time_of_day(c.time, c.day);
    EXPECT_EQ(step.time, c.next);
    EXPECT_EQ(step.fraction, c.fraction);
  }
}

TEST(TimeOfDay, EveryTwentiethTickTellsEveryClient) {
  auto shared = testing::make_state();
  auto sub = shared->subscribe();
  std::vector<uint64_t> told;
  // Ending at 41 takes in the broadcast at 40 and one silent tick after it.
  for (uint64_t tick = 0; tick <= 41; ++tick) {
    advance_time_of_day(*shared, tick);
    // Draining the queue after each tick ties a message to the tick that sent it.
    for (BroadcastEvent e = sub.try_next(); e.kind == BroadcastEvent::Kind::Item; e = sub.try_next()) {
      EXPECT_FALSE(e.item.domain.has_value());
      for (const auto& m : e.item.messages())
        if (std::holds_alternative<wire::ServerMessage::TimeOfDay>(m.value)) told.push_back(tick);
    }
  }
  EXPECT_EQ(told, (std::vector<uint64_t>{0, 20, 40}));
}

}  // namespace
}  // namespace varnok::tick
