// The chat lines shown over the game: each stays for a few seconds, fading
// out over its last one, and a new line hurries the older ones off so that the
// latest is the one that stays.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // Who said it; empty for the server's and the mods' own lines.
  std::string speaker;
};

// Text from the network as the chat draws it: every control character (C0, DEL, C1), every
// mark that reorders text (the bidirectional embeddings, overrides, isolates and marks), the
// line and paragraph separators and every byte that is not UTF-8 become U+FFFD, so a line can
// neither break, recolour nor turn the rest of the screen around, and the player still sees
// that something was there.
std::string shown_chat_text(std::string_view text);

class ChatLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxLines = 200;
  static constexpr std::chrono::milliseconds kShown{5000};
  // A new line leaves the older ones at most this long.
  static constexpr std::chrono::milliseconds kPushedOff{900};

  // The line and its speaker are kept as `shown_chat_text` makes them.
  void push(std::string_view text, Clock::time_point now, std::string_view speaker = {});
  // The lines whose expiry lies after `now`, oldest first, each with its
  // opacity: min(1, seconds left). The texts are borrowed from the log.
  std::vector<std::pair<std::string_view, float>> visible_lines(Clock::time_point now) const;
  // The same lines themselves, with their speakers.
  std::vector<std::pair<const ChatLine*, float>> visible(Clock::time_point now) const;
  // Every line, oldest first, faded or not (the open chat lists them all).
  const std::deque<ChatLine>& lines() const { return lines_; }
  // What the lines keep: each line and its texts.
  uint64_t bytes() const { return bytes_; }

 private:
  std::deque<ChatLine> lines_;
  uint64_t bytes_ = 0;
};

}  // namespace varnok::client
