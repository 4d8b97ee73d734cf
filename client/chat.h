// The chat lines shown over the game: each stays for a few seconds, fading
// out over its last one, and a new line hurries the older ones off so that the
// latest is the one that stays.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnok::client {

struct ChatLine {
  std::string text;
  // When the line is gone from over the game.
  std::chrono::steady_clock::time_point expires;
};

class ChatLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxLines = 200;
  static constexpr std::chrono::milliseconds kShown{5000};
  // A new line leaves the older ones at most this long.
  static constexpr std::chrono::milliseconds kPushedOff{900};

  void push(std::string text, Clock::time_point now);
  // The lines whose expiry lies after `now`, oldest first, each with its
  // opacity: min(1, seconds left). The texts are borrowed from the log.
  std::vector<std::pair<std::string_view, float>> visible_lines(Clock::time_point now) const;
  // Every line, oldest first, faded or not (the open chat lists them all).
  const std::deque<ChatLine>& lines() const { return lines_; }

 private:
  std::deque<ChatLine> lines_;
};

}  // namespace varnok::client
