#include "client/chat.h"

#include <algorithm>

namespace varnok::client {

namespace {

constexpr std::string_view kReplacement = "\uFFFD";

bool hidden_in_chat(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The code point at `at` and its length; a byte that does not start a well-formed, shortest
// sequence of a scalar value reads as nothing (0 length) and is replaced on its own.
std::pair<char32_t, size_t> next_code_point(std::string_view s, size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return {b, 1};
  const size_t n = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || at + n > s.size()) return {0, 0};
  char32_t c = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto cont = static_cast<unsigned char>(s[at + k]);
    if ((cont >> 6) != 0x2) return {0, 0};
    c = (c << 6) | (cont & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, n};
}

}  // namespace

std::string shown_chat_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto [c, n] = next_code_point(text, at);
    if (n == 0 || hidden_in_chat(c)) {
      out += kReplacement;
      at += n == 0 ? 1 : n;
      continue;
    }
    out.append(text.substr(at, n));
    at += n;
  }
  return out;
}

namespace {

uint64_t line_bytes(const ChatLine& line) {
  // A text short enough to keep in place has no block of its own.
  const auto heap = [](const std::string& s) -> uint64_t {
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
  };
  return sizeof line + heap(line.text) + heap(line.speaker);
}

}  // namespace

void ChatLog::push(std::string_view text, Clock::time_point now, std::string_view speaker) {
  const Clock::time_point cap = now + kPushedOff;
  // Never lengthens a line's life: one nearer its end keeps its instant.
  for (ChatLine& line : lines_) line.expires = std::min(line.expires, cap);
  lines_.push_back(ChatLine{shown_chat_text(text), now + kShown, shown_chat_text(speaker)});
  bytes_ += line_bytes(lines_.back());
  while (lines_.size() > kMaxLines) {
    bytes_ -= line_bytes(lines_.front());
    lines_.pop_front();
  }
}

std::vector<std::pair<const ChatLine*, float>> ChatLog::visible(Clock::time_point now) const {
  std::vector<std::pair<const ChatLine*, float>> out;
  for (const ChatLine& line : lines_) {
    if (line.expires <= now) continue;
    const auto left = line.expires - now;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole);
    const float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
    out.emplace_back(&line, std::min(1.0f, seconds));
  }
  return out;
}

std::vector<std::pair<std::string_view, float>> ChatLog::visible_lines(Clock::time_point now) const {
  std::vector<std::pair<std::string_view, float>> out;
  for (const auto& [line, fade] : visible(now)) out.emplace_back(line->text, fade);
  return out;
}

}  // namespace varnok::client
