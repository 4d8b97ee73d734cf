// How much of what one player says reaches the server log. Operators read
// chat there, but a flooder's accepted lines would fill the disk: each
// player's lines are logged up to a share of lines and bytes an interval,
// the rest counted and said in one line when the interval ends or the
// player leaves. The share is the identity's for the whole interval, left
// and back again: a reconnect does not give a flooder a fresh one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/uuid.h"

namespace varnok::tick {

inline constexpr std::string_view kChatLeftOutText = "chat lines left out of the log";

struct ChatLogShare {
  uint64_t interval_ticks = 600;  // 30 s
  size_t lines = 40;
  // Counted as the log writes the text, escapes included.
  size_t bytes = 16 * 1024;
  // Speakers remembered at once. Past them the one remembered the longest
  // is forgotten early, its left-out lines said: a crowd of passing
  // identities costs a bounded record, and each of them still gets no more
  // than its share.
  size_t speakers = 4096;
};

class ChatLogBound {
 public:
  using Share = ChatLogShare;

  ChatLogBound() = default;
  explicit ChatLogBound(Share share) : share_(share) {}

  // Whether a line of `bytes` from `player` may be logged in `tick`; one
  // that may not is counted as left out.
  bool admit(const PlayerUuid& player, std::string_view name, size_t bytes, uint64_t tick);

  struct LeftOut {
    PlayerUuid player;
    std::string name;
    uint64_t lines = 0;
    uint64_t bytes = 0;
  };
  // The speakers whose interval is over by `tick` are forgotten; those with
  // lines left out are returned, to be said, with those forgotten early.
  std::vector<LeftOut> due(uint64_t tick);
  // A player who left: what was left out of theirs so far, if anything. What
  // they used of their share is kept to the end of the interval.
  std::optional<LeftOut> left(const PlayerUuid& player);
  // Speakers remembered now.
  size_t speakers() const { return speakers_.size(); }

  // Says one speaker's left-out lines in the log under `target`.
  static void say(std::string_view target, const LeftOut& line);

 private:
  struct Speaker {
    uint64_t since = 0;
    size_t lines = 0;
    size_t bytes = 0;
    std::string name;
    uint64_t left_lines = 0;
    uint64_t left_bytes = 0;
  };
  static std::optional<LeftOut> left_out(const PlayerUuid& player, Speaker& speaker);

  Share share_;
  std::map<PlayerUuid, Speaker> speakers_;
  // Every speaker in the order remembered, the oldest interval first.
  std::deque<PlayerUuid> order_;
  // Forgotten early, not said yet.
  std::vector<LeftOut> early_;
};

}  // namespace varnok::tick
