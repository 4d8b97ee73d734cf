// How many of a player's requests of one kind a tick handles. One client can
// send thousands of requests in a few milliseconds, and every request handled
// costs the tick a hook call or more (a chat line also a message for every
// connection): each player gets a few requests a tick, a short run of further
// ones waits for the next ticks, and the rest are refused, the player alone
// told how many. Every request queue of the shared state is taken through one.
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

// What a chat speaker, and what a player whose other requests were refused,
// is told.
std::string chat_refused_text(size_t refused);
std::string requests_refused_text(size_t refused);

template <typename T>
class RequestPace {
 public:
  explicit RequestPace(RequestShare share) : share_(share) {}

  struct Turn {
    // This tick's requests: those that waited, then those that arrived, at
    // most `per_tick` of each player, each player's in the order sent.
    std::vector<T> requests;
    // The players with requests refused in this tick, and how many each.
    std::map<PlayerUuid, size_t> refused;
  };

  // `arrived`: the requests queued since the last tick, in arrival order,
  // with those the queue already refused, which count into the notices.
  Turn take(Intake<T> arrived) {
    Turn turn;
    turn.refused = std::move(arrived.refused);
    std::map<PlayerUuid, size_t> handled;
    for (auto& [player, requests] : waiting_) {
      size_t& count = handled[player];
      for (; !requests.empty() && count < share_.per_tick; ++count) {
        turn.requests.push_back(std::move(requests.front()));
        requests.pop_front();
      }
    }
    for (T& request : arrived.requests) {
      std::deque<T>& waiting = waiting_[request.player];
      size_t& count = handled[request.player];
      if (waiting.empty() && count < share_.per_tick) {
        ++count;
        turn.requests.push_back(std::move(request));
      } else if (waiting.size() < share_.waiting) {
        waiting.push_back(std::move(request));
      } else {
        ++turn.refused[request.player];
      }
    }
    std::erase_if(waiting_, [](const auto& entry) { return entry.second.empty(); });
    return turn;
  }

  // Requests waiting for a later tick.
  size_t waiting() const {
    size_t total = 0;
    for (const auto& [player, requests] : waiting_) total += requests.size();
    return total;
  }

  // A player who left: what waited for them is dropped.
  void forget(const PlayerUuid& player) { waiting_.erase(player); }

 private:
  RequestShare share_;
  std::map<PlayerUuid, std::deque<T>> waiting_;
};

}  // namespace varnok::tick
