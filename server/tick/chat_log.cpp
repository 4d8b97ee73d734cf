/*
 * Decides line by line whether a player's chat may be logged and counts what may not. The map and
 * the order queue hold the same identities, so a speaker enters and leaves both together, and the
 * queue's front is looked up in the map without a check.
 */
#include "server/tick/chat_log.h"

#include <algorithm>

#include "core/log.h"

namespace varnok::tick {

bool ChatLogBound::admit(const PlayerUuid& player, std::string_view name, size_t bytes, uint64_t tick) {
  auto [it, fresh] = speakers_.try_emplace(player);
  Speaker& speaker = it->second;
  if (fresh) {
    speaker.since = tick;
    order_.push_back(player);
    // The floor of 1 means at least two speakers are present here, so the front is never the
    // newcomer and `speaker` stays valid after the erase.
    while (speakers_.size() > std::max<size_t>(share_.speakers, 1)) {
      auto oldest = speakers_.find(order_.front());
      order_.pop_front();
      if (auto line = left_out(oldest->first, oldest->second)) early_.push_back(std::move(*line));
      speakers_.erase(oldest);
    }
  }
  if (speaker.name != name) speaker.name = name;
  // A line too long for the bytes left does not close the share: with 100 left, 150 are refused
  // and a later 80 still logged.
  if (speaker.lines < share_.lines && speaker.bytes + bytes <= share_.bytes) {
    ++speaker.lines;
    speaker.bytes += bytes;
    return true;
  }
  ++speaker.left_lines;
  speaker.left_bytes += bytes;
  return false;
}

// Moves the name out, so callers erase the speaker or zero its counts; admit sets the name again
// at the next line.
std::optional<ChatLogBound::LeftOut> ChatLogBound::left_out(const PlayerUuid& player, Speaker& speaker) {
  if (speaker.left_lines == 0) return std::nullopt;
  return LeftOut{player, std::move(speaker.name), speaker.left_lines, speaker.left_bytes};
}

std::vector<ChatLogBound::LeftOut> ChatLogBound::due(uint64_t tick) {
  std::vector<LeftOut> out = std::move(early_);
  early_.clear();
  // Intervals are all one length and begin in the order remembered: the due
  // ones are at the front.
  while (!order_.empty()) {
    auto it = speakers_.find(order_.front());
    if (tick < it->second.since + share_.interval_ticks) break;
    order_.pop_front();
    if (auto line = left_out(it->first, it->second)) out.push_back(std::move(*line));
    speakers_.erase(it);
  }
  return out;
}

std::optional<ChatLogBound::LeftOut> ChatLogBound::left(const PlayerUuid& player) {
  auto it = speakers_.find(player);
  if (it == speakers_.end()) return std::nullopt;
  std::optional<LeftOut> line = left_out(it->first, it->second);
  it->second.left_lines = 0;
  it->second.left_bytes = 0;
  return line;
}

void ChatLogBound::say(std::string_view target, const LeftOut& line) {
  log::warn(target, kChatLeftOutText,
            {{"count", line.lines}, {"bytes", line.bytes}, {"player", line.name}, {"uuid", line.player.short_form()}});
}

}  // namespace varnok::tick
