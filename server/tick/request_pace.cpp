#include "server/tick/chat_pace.h"

namespace varnok::tick {

std::string chat_refused_text(size_t refused) {
  return "you are sending messages too fast; " + std::to_string(refused) + (refused == 1 ? " was" : " were") +
         " not sent";
}

ChatPace::Turn ChatPace::take(ChatIntake arrived) {
  Turn turn;
  turn.refused = std::move(arrived.refused);
  std::map<PlayerUuid, size_t> handled;
  for (auto& [speaker, lines] : waiting_) {
    size_t& count = handled[speaker];
    for (; !lines.empty() && count < kChatLinesPerTick; ++count) {
      turn.lines.push_back(ChatRequest{speaker, std::move(lines.front())});
      lines.pop_front();
    }
  }
  for (ChatRequest& line : arrived.lines) {
    std::deque<std::string>& waiting = waiting_[line.player];
    size_t& count = handled[line.player];
    if (waiting.empty() && count < kChatLinesPerTick) {
      ++count;
      turn.lines.push_back(std::move(line));
    } else if (waiting.size() < kChatLinesWaiting) {
      waiting.push_back(std::move(line.text));
    } else {
      ++turn.refused[line.player];
    }
  }
  std::erase_if(waiting_, [](const auto& entry) { return entry.second.empty(); });
  return turn;
}

size_t ChatPace::waiting() const {
  size_t total = 0;
  for (const auto& [speaker, lines] : waiting_) total += lines.size();
  return total;
}

}  // namespace varnok::tick
