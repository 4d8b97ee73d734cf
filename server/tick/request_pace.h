// How many of a speaker's chat lines a tick handles. One client can write
// thousands of lines in a few milliseconds, and every line handled is one
// hook call and one message for every connection: each speaker gets a few
// lines a tick, a short run of further lines waits for the next ticks, and
// the rest are refused, the speaker alone told how many.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/identity/uuid.h"
#include "server/state/request_queue.h"
#include "server/state/requests.h"

namespace varnok::tick {

inline constexpr size_t kChatLinesPerTick = 4;
inline constexpr size_t kChatLinesWaiting = 32;

// What the speaker of refused lines is told.
std::string chat_refused_text(size_t refused);

class ChatPace {
 public:
  struct Turn {
    // This tick's lines: those that waited, then those that arrived, at most
    // `kChatLinesPerTick` of each speaker, each speaker's in the order written.
    std::vector<ChatRequest> lines;
    // The speakers with lines refused in this tick, and how many each.
    std::map<PlayerUuid, size_t> refused;
  };

  // `arrived`: the lines queued since the last tick, in arrival order, with
  // those the queue already refused, which count into the speakers' notices.
  Turn take(ChatIntake arrived);
  // Lines waiting for a later tick.
  size_t waiting() const;

 private:
  std::map<PlayerUuid, std::deque<std::string>> waiting_;
};

}  // namespace varnok::tick
