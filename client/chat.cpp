#include "client/chat.h"

#include <algorithm>

namespace varnok::client {

void ChatLog::push(std::string text, Clock::time_point now) {
  const Clock::time_point cap = now + kPushedOff;
  // Never lengthens a line's life: one already fading keeps its instant.
  for (ChatLine& line : lines_) line.expires = std::min(line.expires, cap);
  lines_.push_back(ChatLine{std::move(text), now + kShown});
  while (lines_.size() > kMaxLines) lines_.pop_front();
}

std::vector<std::pair<std::string_view, float>> ChatLog::visible_lines(Clock::time_point now) const {
  std::vector<std::pair<std::string_view, float>> out;
  for (const ChatLine& line : lines_) {
    float fade = 1.0f;
    if (now > line.expires) {
      const auto past = now - line.expires;
      const auto whole = std::chrono::duration_cast<std::chrono::seconds>(past);
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(past - whole);
      const float d = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
      fade = std::clamp(1.0f - d / kFadeSeconds, 0.0f, 1.0f);
    }
    if (fade > 0.0f) out.emplace_back(line.text, fade);
  }
  return out;
}

}  // namespace varnok::client
