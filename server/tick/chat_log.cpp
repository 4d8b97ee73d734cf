#include "server/tick/chat_log.h"

#include "core/log.h"

namespace varnok::tick {

bool ChatLogBound::admit(const PlayerUuid& player, std::string_view name, size_t bytes, uint64_t tick) {
  auto [it, fresh] = speakers_.try_emplace(player);
  Speaker& speaker = it->second;
  if (fresh) speaker.since = tick;
  if (speaker.name != name) speaker.name = name;
  if (speaker.lines < share_.lines && speaker.bytes + bytes <= share_.bytes) {
    ++speaker.lines;
    speaker.bytes += bytes;
    return true;
  }
  ++speaker.left_lines;
  speaker.left_bytes += bytes;
  return false;
}

std::optional<ChatLogBound::LeftOut> ChatLogBound::left_out(const PlayerUuid& player, Speaker& speaker) {
  if (speaker.left_lines == 0) return std::nullopt;
  return LeftOut{player, std::move(speaker.name), speaker.left_lines, speaker.left_bytes};
}

std::vector<ChatLogBound::LeftOut> ChatLogBound::due(uint64_t tick) {
  std::vector<LeftOut> out;
  for (auto it = speakers_.begin(); it != speakers_.end();) {
    if (tick < it->second.since + share_.interval_ticks) {
      ++it;
      continue;
    }
    if (auto line = left_out(it->first, it->second)) out.push_back(std::move(*line));
    it = speakers_.erase(it);
  }
  return out;
}

std::optional<ChatLogBound::LeftOut> ChatLogBound::forget(const PlayerUuid& player) {
  auto it = speakers_.find(player);
  if (it == speakers_.end()) return std::nullopt;
  std::optional<LeftOut> line = left_out(it->first, it->second);
  speakers_.erase(it);
  return line;
}

void ChatLogBound::say(std::string_view target, const LeftOut& line) {
  log::warn(target, kChatLeftOutText,
            {{"count", line.lines}, {"bytes", line.bytes}, {"player", line.name}, {"uuid", line.player.short_form()}});
}

}  // namespace varnok::tick
