// Requests that producers leave for the tick. A push never waits: past the
// bound, or on a poisoned lock, the request is refused and dropped, so a
// flooding client costs memory only up to the bound. The tick takes a whole
// queue at once, in arrival order, under one short hold of the lock.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/panic.h"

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

}  // namespace varnok
