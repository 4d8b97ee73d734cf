#include "client/chat.h"

#include <gtest/gtest.h>

#include <string>

namespace varnok::client {
namespace {

using std::chrono::milliseconds;
const ChatLog::Clock::time_point t0{std::chrono::hours(1)};

TEST(ChatLog, ALineLivesFiveSecondsFadingOverItsLastOne) {
  ChatLog log;
  log.push("hello", t0);
  struct Case {
    int ms;
    std::size_t shown;
    float opacity;
  };
  for (const Case& c : {Case{0, 1, 1.0f}, Case{4000, 1, 1.0f}, Case{4500, 1, 0.5f}, Case{4750, 1, 0.25f},
                        Case{5000, 0, 0.0f}, Case{60000, 0, 0.0f}}) {
    auto lines = log.visible_lines(t0 + milliseconds(c.ms));
    ASSERT_EQ(lines.size(), c.shown) << c.ms;
    if (c.shown) {
      EXPECT_EQ(lines[0].first, "hello");
      EXPECT_NEAR(lines[0].second, c.opacity, 1e-6) << c.ms;
    }
  }
  EXPECT_EQ(log.lines().size(), 1u) << "a line gone from over the game stays in the log";
}

TEST(ChatLog, ANewLineHurriesTheOlderOnesOff) {
  ChatLog log;
  log.push("first", t0);
  log.push("second", t0 + milliseconds(1000));
  auto at = [&](int ms) { return log.visible_lines(t0 + milliseconds(1000 + ms)); };
  ASSERT_EQ(at(0).size(), 2u);
  EXPECT_NEAR(at(0)[0].second, 0.9f, 1e-6) << "0.9 s left";
  EXPECT_EQ(at(0)[1].second, 1.0f);
  ASSERT_EQ(at(899).size(), 2u);
  ASSERT_EQ(at(900).size(), 1u);
  EXPECT_EQ(at(900)[0].first, "second");
  EXPECT_EQ(at(4999).size(), 1u);
  EXPECT_EQ(at(5000).size(), 0u);
}

TEST(ChatLog, TheCapNeverLengthensALife) {
  ChatLog log;
  log.push("old", t0);
  // Less than the cap left when the new line comes.
  log.push("new", t0 + milliseconds(4500));
  EXPECT_EQ(log.lines().front().expires, t0 + milliseconds(5000));
}

TEST(ChatLog, KeepsTheNewestTwoHundredLines) {
  ChatLog log;
  for (int i = 0; i < 201; ++i) log.push(std::to_string(i), t0);
  ASSERT_EQ(log.lines().size(), 200u);
  EXPECT_EQ(log.lines().front().text, "1");
  EXPECT_EQ(log.lines().back().text, "200");
}

}  // namespace
}  // namespace varnok::client
