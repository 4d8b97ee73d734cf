// The chat in the bottom-left corner of the in-game screen: the latest lines, fading once they
// expire, and, while the player has it open, the whole recent log at full strength with an input
// line under it. Enter sends the line, Escape drops it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/chat.h"
#include "client/ui/context.h"

namespace varnok::client {
class App;
}  // namespace varnok::client

namespace varnok::client::ingame {

struct ShownLine {
  std::string_view text;
  float opacity = 1.0f;
  // Who said it; empty for a line of the server's or a mod's.
  std::string_view speaker;
};

// Open: every line of the log at full opacity. Closed: the lines still drawn at `now` with their
// fade. Oldest first; the texts are borrowed from the log.
std::vector<ShownLine> shown_chat_lines(const ChatLog& log, bool open, ChatLog::Clock::time_point now);
// The index of the first line drawn of `count`: only the last 12 (open) or 5 (closed) are.
size_t first_drawn_line(size_t count, bool open);
// A line's alpha byte: opacity × 255 + 0.5, within 0..255, truncated.
uint8_t line_alpha(float opacity);

struct ChatResult {
  bool submit = false;
  bool cancel = false;
};

// The chat area ("chat", 8 points in from the bottom-left corner and `lift` points above it):
// the lines, each wrapped within the area's width under its speaker's name, and with the input
// open the field bound to `input` (asking for the keyboard focus when `focus`).
ChatResult chat_area(ui::UiContext& ui, const std::vector<ShownLine>& lines, bool open, std::string& input,
                     bool focus, float lift = 0.0f);

// The frame's chat step: nothing while the chat is closed and no line shows; else the area,
// above the band the HUD scripts keep at the bottom (which they draw over), then sending the
// line on Enter or closing and emptying it on Escape.

void chat_step(ui::UiContext& ui, App& app, ChatLog::Clock::time_point now);

}  // namespace varnok::client::ingame
