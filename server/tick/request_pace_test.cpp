#include "server/tick/request_pace.h"

#include <gtest/gtest.h>

#include "server/state/test_support.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

std::vector<std::string> texts(const std::vector<ChatRequest>& requests) {
  std::vector<std::string> out;
  for (const ChatRequest& r : requests) out.push_back(r.player.short_form().substr(0, 2) + r.text);
  return out;
}

Intake<ChatRequest> arriving(std::vector<std::pair<uint8_t, std::string>> lines,
                             std::map<PlayerUuid, size_t> refused = {}) {
  Intake<ChatRequest> in;
  for (auto& [p, text] : lines) in.requests.push_back({player(p), std::move(text)});
  in.refused = std::move(refused);
  return in;
}

// Each player's requests go in their order, those that waited first, a share
// a tick; other players are not held up; what is beyond the waiting room is
// refused and counted with what the queue refused already.
TEST(RequestPace, ASharePerPlayerATickTheWaitingFirstTheRestRefused) {
  RequestPace<ChatRequest> pace(RequestShare{2, 3, 6});
  auto first = pace.take(arriving({{1, "a"}, {1, "b"}, {2, "x"}, {1, "c"}, {1, "d"}, {1, "e"}, {1, "f"}, {1, "g"}},
                                  {{player(1), 10}}));
  EXPECT_EQ(texts(first.requests), (std::vector<std::string>{"01a", "01b", "02x"}));
  EXPECT_EQ(first.refused, (std::map<PlayerUuid, size_t>{{player(1), 12}}));
  EXPECT_EQ(pace.waiting(), 3u);

  auto second = pace.take(arriving({{2, "y"}, {1, "h"}, {2, "z"}, {2, "w"}}));
  EXPECT_EQ(texts(second.requests), (std::vector<std::string>{"01c", "01d", "02y", "02z"}));
  EXPECT_EQ(second.refused, (std::map<PlayerUuid, size_t>{}));
  auto third = pace.take({});
  EXPECT_EQ(texts(third.requests), (std::vector<std::string>{"01e", "01h", "02w"}));
  EXPECT_TRUE(pace.take({}).requests.empty());
  EXPECT_EQ(pace.waiting(), 0u);
}

TEST(RequestPace, WhatWaitedForAPlayerWhoLeftIsDropped) {
  RequestPace<ChatRequest> pace(RequestShare{1, 4, 8});
  pace.take(arriving({{1, "a"}, {1, "b"}, {1, "c"}, {2, "x"}, {2, "y"}}));
  pace.forget(player(1));
  EXPECT_EQ(texts(pace.take({}).requests), (std::vector<std::string>{"02y"}));
}

}  // namespace
}  // namespace varnok::tick
