#include "client/chat.h"

#include <algorithm>

namespace varnok::client {

void ChatLog::push(std::string text, Clock::time_point now) {
  const Clock::time_point cap = now + kPushedOff;
  // Never lengthens a line's life: one nearer its end keeps its instant.
  for (ChatLine& line : lines_) line.expires = std::min(line.expires, cap);
  lines_.push_back(ChatLine{std::move(text), now + kShown});
  while (lines_.size() > kMaxLines) lines_.pop_front();
}

std::vector<std::pair<std::string_view, float>> ChatLog::visible_lines(Clock::time_point now) const {
  std::vector<std::pair<std::string_view, float>> out;
  for (const ChatLine& line : lines_) {
    if (line.expires <= now) continue;
    const auto left = line.expires - now;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole);
    const float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
    out.emplace_back(line.text, std::min(1.0f, seconds));
  }
  return out;
}

}  // namespace varnok::client
