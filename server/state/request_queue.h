// Requests that producers leave for the tick. A push never waits: past the
// bound, or on a poisoned lock, the request is refused and dropped, so a
// flooding client costs memory only up to the bound. The tick takes a whole
// queue at once, in arrival order, under one short hold of the lock.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/identity/uuid.h"
#include "core/panic.h"
#include "server/state/requests.h"

namespace varnok {

// The bound of every request queue of the shared state.
inline constexpr size_t kRequestQueueBound = 4096;

template <typename T>
class RequestQueue {
 public:
  RequestQueue(std::string name, size_t bound) : queue_(std::move(name)), bound_(bound) {}

  // False, dropping the request, when the queue is full or poisoned.
  bool push(T request) {
    auto q = queue_.lock();
    if (!q.ok() || (*q)->size() >= bound_) return false;
    (*q)->push_back(std::move(request));
    return true;
  }

  // Every queued request, oldest first; empty when poisoned.
  std::vector<T> take() {
    std::vector<T> out;
    auto q = queue_.lock();
    if (!q.ok()) return out;
    out.reserve((*q)->size());
    for (auto& r : **q) out.push_back(std::move(r));
    (*q)->clear();
    return out;
  }

  size_t size() {
    auto q = queue_.lock();
    return q.ok() ? (*q)->size() : 0;
  }

  Guarded<std::deque<T>>& guarded() { return queue_; }

 private:
  Guarded<std::deque<T>> queue_;
  size_t bound_;
};

// How many chat lines one speaker may have queued between two ticks. A
// client can write thousands of lines in a few milliseconds: without a share
// of its own, one speaker's burst fills the queue and every other player's
// lines of that tick are dropped. The share is above what one tick handles
// and keeps waiting, so only lines the tick would refuse anyway are lost here.
inline constexpr size_t kChatQueuedPerSpeaker = 64;

struct ChatIntake {
  // Every queued line, oldest first.
  std::vector<ChatRequest> lines;
  // The speakers whose lines were refused since the last take, and how many.
  std::map<PlayerUuid, size_t> refused;
};

class ChatQueue {
 public:
  // False, dropping the line, past the speaker's share or the queue's bound.
  bool push(const PlayerUuid& speaker, std::string text) {
    auto q = state_.lock();
    if (!q.ok()) return false;
    State& s = **q;
    size_t& queued = s.queued[speaker];
    if (queued >= kChatQueuedPerSpeaker || s.lines.size() >= kRequestQueueBound) {
      ++s.refused[speaker];
      return false;
    }
    ++queued;
    s.lines.push_back(ChatRequest{speaker, std::move(text)});
    return true;
  }

  // Empty when poisoned.
  ChatIntake take() {
    ChatIntake out;
    auto q = state_.lock();
    if (!q.ok()) return out;
    State& s = **q;
    out.lines = std::move(s.lines);
    out.refused = std::move(s.refused);
    s.lines.clear();
    s.refused.clear();
    s.queued.clear();
    return out;
  }

 private:
  struct State {
    std::vector<ChatRequest> lines;
    std::map<PlayerUuid, size_t> queued;
    std::map<PlayerUuid, size_t> refused;
  };
  Guarded<State> state_{"the chat queue"};
};

}  // namespace varnok
