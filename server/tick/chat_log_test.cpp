#include "server/tick/chat_log.h"

#include <gtest/gtest.h>

#include <array>

#include "core/identity/uuid.h"

namespace varnok::tick {
namespace {

PlayerUuid speaker(uint32_t n) {
  std::array<uint8_t, 32> bytes{};
  bytes[0] = static_cast<uint8_t>(n);
  bytes[1] = static_cast<uint8_t>(n >> 8);
  bytes[2] = 1;
  return PlayerUuid(bytes);
}

// Lines of `player` logged out of `count` said one a tick from `tick`.
size_t logged(ChatLogBound& bound, const PlayerUuid& player, size_t count, uint64_t& tick) {
  size_t out = 0;
  for (size_t i = 0; i < count; ++i) out += bound.admit(player, "p", 10, tick++) ? 1 : 0;
  return out;
}

// Leaving and coming back within the interval gives no fresh share: a
// flooder who rejoins after every few lines is logged no more than one who
// stays. What was left out is said at each leave, and the share is new once
// the interval is over.
TEST(ChatLogBound, ARejoiningSpeakerKeepsItsShareForTheInterval) {
  ChatLogShare share;
  share.interval_ticks = 600;
  share.lines = 40;
  ChatLogBound bound(share);
  const PlayerUuid flooder = speaker(1);
  uint64_t tick = 0;
  size_t total = 0;
  size_t said = 0;
  for (int visit = 0; visit < 18; ++visit) {
    total += logged(bound, flooder, 10, tick);
    if (auto line = bound.left(flooder)) said += line->lines;
    tick += 6;  // away a few ticks, then back
  }
  ASSERT_LT(tick, share.interval_ticks);
  EXPECT_EQ(total, share.lines);
  EXPECT_EQ(said, 18 * 10 - share.lines);
  EXPECT_TRUE(bound.due(tick).empty());
  EXPECT_EQ(logged(bound, flooder, 1, tick), 0u);
  EXPECT_EQ(bound.speakers(), 1u);
  tick = share.interval_ticks;
  ASSERT_EQ(bound.due(tick).size(), 1u) << "the line left out after the last leave";
  EXPECT_EQ(bound.speakers(), 0u);
  EXPECT_EQ(logged(bound, flooder, 50, tick), share.lines);
}

// Passing speakers cost a bounded record: past the bound the one remembered
// the longest is forgotten early, and its left-out lines are still said.
TEST(ChatLogBound, PassingSpeakersAreRememberedUpToTheBound) {
  ChatLogShare share;
  share.lines = 1;
  share.speakers = 64;
  ChatLogBound bound(share);
  uint64_t tick = 0;
  EXPECT_EQ(logged(bound, speaker(0), 3, tick), 1u);
  for (uint32_t n = 1; n < 1000; ++n) {
    EXPECT_EQ(logged(bound, speaker(n), 1, tick), 1u);
    (void)bound.left(speaker(n));
    EXPECT_LE(bound.speakers(), share.speakers);
  }
  const auto said = bound.due(tick);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].player, speaker(0));
  EXPECT_EQ(said[0].lines, 2u);
  // The most recent keep their share.
  EXPECT_EQ(logged(bound, speaker(999), 1, tick), 0u);
}

}  // namespace
}  // namespace varnok::tick
