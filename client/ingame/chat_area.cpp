/*
 * Turns the chat log into the lines to show this frame, draws them above an optional input field
 * and applies what the player did there. chat_step drives it: shown_chat_lines picks texts and
 * fades, chat_area measures and draws the tail that first_drawn_line selects, and the ChatResult
 * it returns becomes changes to App. line_height has to measure the way draw_line draws, or the
 * list's height will not fit its text. The shown texts are views into app.chat, so their last use
 * comes before submit_chat.
 */
#include "client/ingame/chat_area.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <utility>
#include <cmath>

#include "client/app/app.h"
#include "client/ui/style.h"
#include "client/ui/widgets.h"

namespace varnok::client::ingame {

namespace {

constexpr size_t kClosedLines = 5;
constexpr size_t kOpenLines = 12;
constexpr float kMaxWidth = 420.0f;
constexpr float kMaxHeight = 280.0f;
constexpr float kMaxLinesHeight = 220.0f;
constexpr float kMargin = 6.0f;

}  // namespace

std::vector<ShownLine> shown_chat_lines(const ChatLog& log, bool open, ChatLog::Clock::time_point now) {
  std::vector<ShownLine> out;
  if (open) {
    for (const ChatLine& line : log.lines()) out.push_back({line.text, 1.0f, line.speaker});
  } else {
    for (const auto& [line, fade] : log.visible(now)) out.push_back({line->text, fade, line->speaker});
  }
  return out;
}

size_t first_drawn_line(size_t count, bool open) {
  const size_t k = open ? kOpenLines : kClosedLines;
  // The comparison keeps the unsigned subtraction from wrapping: 3 lines give 0, while 20 lines
  // give 8 when open and 15 when closed.
  return count < k ? 0 : count - k;
}

uint8_t line_alpha(float opacity) {
  const float a = opacity * 255.0f + 0.5f;
  // Written as a negated test so that NaN also ends up as 0 and never reaches the cast. An opacity
  // of 0.5 gives 128, and anything above 1 is held at 255.
  if (!(a > 0.0f)) return 0;
  return static_cast<uint8_t>(std::min(a, 255.0f));
}

namespace {

// A speaker's name, set apart from what they said.
constexpr uint8_t kSpeakerColour[3] = {150, 200, 255};

std::string speaker_label(std::string_view speaker) { return std::string(speaker) + ":"; }

// The height of one line, its text wrapped beside its speaker's name as `draw_line` draws it.
float line_height(const ShownLine& line, float width) {
  float indent = 0.0f;
  if (!line.speaker.empty()) {
    const std::string label = speaker_label(line.speaker);
    indent = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().ItemSpacing.x;
  }
  // Kept at 1 or more because ImGui takes a wrap width of zero or less as no wrapping, which would
  // measure a long text as a single line.
  const float wrap = std::max(width - indent, 1.0f);
  const ImVec2 size = ImGui::CalcTextSize(line.text.data(), line.text.data() + line.text.size(), false, wrap);
  return std::max(size.y, ImGui::GetTextLineHeight());
}

void draw_line(const ShownLine& line) {
  const uint8_t a = line_alpha(line.opacity);
  if (!line.speaker.empty()) {
    const std::string label = speaker_label(line.speaker);
    // Scales the colour by the alpha with rounding, to match the (a, a, a, a) used for the text
    // below. At a = 128 the channel 150 becomes (19200 + 127) / 255 = 75.
    const auto part = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ui::rgba(part(kSpeakerColour[0]), part(kSpeakerColour[1]), part(kSpeakerColour[2]), a));
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::PopStyleColor();
    ImGui::SameLine();
  }
  // Wrapped within the area; the lines after the first stay under the text, not the name.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::rgba(a, a, a, a));
  ImGui::TextUnformatted(line.text.data(), line.text.data() + line.text.size());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}

}  // namespace

ChatResult chat_area(ui::UiContext& ui, const std::vector<ShownLine>& lines, bool open, std::string& input,
                     bool focus, float lift) {
  ChatResult result;
  // Lifted over a tall band on a low screen, the area gives up lines rather than its top.
  const float room = ImGui::GetMainViewport()->Size.y - 16.0f - lift;
  const float field = open ? ImGui::GetFrameHeightWithSpacing() : 0.0f;
  // On a screen 300 points high with a lift of 100, room is 184, so a closed chat gets 172 points
  // for its lines instead of 220. At least one text line's height remains however little room
  // there is.
  const float lines_room =
      std::max(ImGui::GetTextLineHeight(), std::min(kMaxLinesHeight, room - 2 * kMargin - field));
  ImGui::SetNextWindowSizeConstraints({0, 0}, {kMaxWidth + 2 * kMargin, kMaxHeight + 2 * kMargin});
  const ui::ChatResponse response = ui::chat_overlay(ui, [&](bool& submitted, bool& escaped) {
    const size_t first = first_drawn_line(lines.size(), open);
    const size_t drawn = lines.size() - first;
    if (drawn > 0) {
      float height = 0.0f;
      for (size_t i = first; i < lines.size(); ++i) {
        // Spacing is counted between lines only, so a single line gets none.
        if (i > first) height += ImGui::GetStyle().ItemSpacing.y;
        height += line_height(lines[i], kMaxWidth);
      }
      height = std::min(lines_room, height);
      if (ImGui::BeginChild("chat-lines", {kMaxWidth, height}, false)) {
        for (size_t i = first; i < lines.size(); ++i) draw_line(lines[i]);
        // Kept scrolled to the newest line.
        ImGui::SetScrollHereY(1.0f);
      }
      // ImGui wants EndChild whatever BeginChild returned, so it stands outside the condition.
      ImGui::EndChild();
    }
    if (open) {
      // Applies to the next widget, so it must come directly before the input field.
      if (focus) ImGui::SetKeyboardFocusHere();
      ImGui::SetNextItemWidth(kMaxWidth);
      // A one-line field gives up the focus on Enter and then reports it.
      if (ImGui::InputTextWithHint("##chat-input", "say something", &input, ImGuiInputTextFlags_EnterReturnsTrue)) {
        submitted = true;
      }
      // Key repeat is off, so holding Escape reports a single press.
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) escaped = true;
    }
  }, lift);
  result.submit = response.submitted;
  result.cancel = response.escaped;
  return result;
}

void chat_step(ui::UiContext& ui, App& app, ChatLog::Clock::time_point now) {
  const std::vector<ShownLine> lines = shown_chat_lines(app.chat, app.chat_open, now);
  if (!app.chat_open && lines.empty()) return;
  // Reads and clears the flag in one step, so the focus is requested in one frame only and not
  // taken again on each later one.
  const bool focus = std::exchange(app.chat_newly_opened, false);
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  const float lift = app.scaled_hud_size(screen->Size.x, screen->Size.y);
  const ChatResult result = chat_area(ui, lines, app.chat_open, app.chat_input, focus, lift);
  // Enter wins when both arrive in the same frame; the text is then sent rather than dropped.
  if (result.submit) {
    app.submit_chat();
  } else if (result.cancel) {
    app.chat_open = false;
    app.chat_newly_opened = false;
    app.chat_input.clear();
  }
}

}  // namespace varnok::client::ingame
