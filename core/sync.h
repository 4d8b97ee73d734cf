// Channels between threads.
//
// `mpsc::channel` is a bounded queue with many senders and one receiver: a full
// queue makes `send` wait, so a slow consumer slows its producers instead of
// letting memory grow. `broadcast::channel` hands every item to every receiver
// through a fixed ring; a receiver that falls more than the ring's capacity
// behind loses the oldest items and is told how many, instead of holding the
// sender back.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/panic.h"

namespace varnok {

namespace mpsc {

// Why a receive gave no item.
struct RecvError {
  enum class Kind {
    Empty,    // nothing queued right now (try_recv)
    Timeout,  // nothing arrived in time (recv_for)
    Closed,   // every sender is gone and the queue is drained
  };
  Kind kind;

  std::string message() const {
    switch (kind) {
      case Kind::Empty: return "the channel is empty";
      case Kind::Timeout: return "nothing arrived on the channel in time";
      case Kind::Closed: return "the channel is closed";
    }
    return {};
  }
  Error to_error() const { return Error(message()); }
};

// The receiver is gone; the value comes back to the caller.
template <typename T>
struct SendError {
  T value;
  std::string message() const { return "the receiving side of the channel is gone"; }
  Error to_error() const { return Error(message()); }
};

template <typename T>
struct TrySendError {
  enum class Kind { Full, Closed };
  Kind kind;
  T value;
  std::string message() const {
    return kind == Kind::Full ? "the channel is full" : "the receiving side of the channel is gone";
  }
  Error to_error() const { return Error(message()); }
};

// How a channel bounded by size as well as count weighs its items, and
// whom it tells what it holds (called under the channel's lock, with the
// bytes taken and given back).
template <typename T>
struct Weighing {
  std::size_t byte_limit = SIZE_MAX;
  std::function<std::size_t(const T&)> weigh;
  std::function<void(std::size_t taken, std::size_t given)> held;
};

namespace detail {
template <typename T>
struct Shared {
  explicit Shared(std::size_t cap, Weighing<T> w = {}) : capacity(cap), weighing(std::move(w)) {}
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  // The weight of each queued item, front first, when the channel weighs them.
  std::deque<std::size_t> weights;
  std::size_t bytes = 0;
  const std::size_t capacity;
  const Weighing<T> weighing;
  std::size_t senders = 1;
  bool receiver_alive = true;

  // An item always fits an empty queue, however heavy: a limit smaller than
  // one item slows the sender to one at a time but never stops it.
  bool room_for(std::size_t weight) const {
    if (queue.size() >= capacity) return false;
    return queue.empty() || weight <= weighing.byte_limit - std::min(bytes, weighing.byte_limit);
  }
  std::size_t weight_of(const T& value) const { return weighing.weigh ? weighing.weigh(value) : 0; }
  void push(T value, std::size_t weight) {
    queue.push_back(std::move(value));
    if (!weighing.weigh) return;
    weights.push_back(weight);
    bytes += weight;
    if (weighing.held) weighing.held(weight, 0);
  }
  T pop() {
    T value = std::move(queue.front());
    queue.pop_front();
    if (weighing.weigh) {
      const std::size_t weight = weights.front();
      weights.pop_front();
      bytes -= weight;
      if (weighing.held) weighing.held(0, weight);
    }
    return value;
  }
  // Everything queued, taken out to be destroyed outside the lock.
  std::deque<T> drop_all() {
    std::deque<T> dropped;
    dropped.swap(queue);
    weights.clear();
    if (weighing.held && bytes > 0) weighing.held(0, bytes);
    bytes = 0;
    return dropped;
  }
};
}  // namespace detail

template <typename T>
class Receiver;

// Copying a sender adds a sender; the channel closes for the receiver once
// every copy is destroyed.
template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits while the queue is full.
  Result<void, SendError<T>> send(T value) {
    auto& s = live();
    const std::size_t weight = s.weight_of(value);
    std::unique_lock lock(s.mutex);
    s.not_full.wait(lock, [&] { return !s.receiver_alive || s.room_for(weight); });
    if (!s.receiver_alive) return SendError<T>{std::move(value)};
    s.push(std::move(value), weight);
    lock.unlock();
    s.not_empty.notify_one();
    return {};
  }

  Result<void, TrySendError<T>> try_send(T value) {
    auto& s = live();
    const std::size_t weight = s.weight_of(value);
    std::unique_lock lock(s.mutex);
    if (!s.receiver_alive) return TrySendError<T>{TrySendError<T>::Kind::Closed, std::move(value)};
    if (!s.room_for(weight)) return TrySendError<T>{TrySendError<T>::Kind::Full, std::move(value)};
    s.push(std::move(value), weight);
    lock.unlock();
    s.not_empty.notify_one();
    return {};
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity, Weighing<U> weighing);
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  detail::Shared<T>& live() {
    if (!shared_) panic("a moved-from channel sender was used");
    return *shared_;
  }
  void release() {
    if (!shared_) return;
    bool last;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->not_empty.notify_all();
    shared_.reset();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Waits for an item; `Closed` once every sender is gone and the queue drained.
  Result<T, RecvError> recv() {
    auto& s = live();
    std::unique_lock lock(s.mutex);
    s.not_empty.wait(lock, [&] { return !s.queue.empty() || s.senders == 0; });
    return take(lock);
  }

  Result<T, RecvError> try_recv() {
    auto& s = live();
    std::unique_lock lock(s.mutex);
    if (s.queue.empty() && s.senders > 0) return RecvError{RecvError::Kind::Empty};
    return take(lock);
  }

  template <typename Rep, typename Period>
  Result<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    auto& s = live();
    std::unique_lock lock(s.mutex);
    if (!s.not_empty.wait_for(lock, timeout, [&] { return !s.queue.empty() || s.senders == 0; }))
      return RecvError{RecvError::Kind::Timeout};
    return take(lock);
  }

  // Items waiting right now.
  std::size_t queued() {
    auto& s = live();
    std::lock_guard lock(s.mutex);
    return s.queue.size();
  }
  // The weight of what waits right now (zero for a channel that weighs nothing).
  std::size_t queued_bytes() {
    auto& s = live();
    std::lock_guard lock(s.mutex);
    return s.bytes;
  }

  // Stops taking items while the receiver itself stays usable: what is queued
  // is dropped, senders waiting for room wake to a refusal, and later sends
  // are refused. A receive then finds nothing.
  void close() {
    auto& s = live();
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(s.mutex);
      s.receiver_alive = false;
      dropped = s.drop_all();
    }
    s.not_full.notify_all();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity, Weighing<U> weighing);
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  detail::Shared<T>& live() {
    if (!shared_) panic("a moved-from channel receiver was used");
    return *shared_;
  }
  // Called with the lock held and either an item queued or no sender left.
  Result<T, RecvError> take(std::unique_lock<std::mutex>& lock) {
    auto& s = *shared_;
    if (s.queue.empty()) return RecvError{RecvError::Kind::Closed};
    T value = s.pop();
    lock.unlock();
    // A light item leaving may make room for a heavy one only once several
    // have left, and a waiting sender may be waiting for either.
    if (s.weighing.weigh) {
      s.not_full.notify_all();
    } else {
      s.not_full.notify_one();
    }
    return value;
  }
  void release() {
    if (!shared_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped = shared_->drop_all();
    }
    shared_->not_full.notify_all();
    shared_.reset();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

// A channel holding at most `capacity` (at least 1) items and, when
// `weighing` weighs them, at most its byte limit of them beyond the first.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity, Weighing<T> weighing = {}) {
  if (capacity == 0) panic("a bounded channel needs room for at least one item");
  auto shared = std::make_shared<detail::Shared<T>>(capacity, std::move(weighing));
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace mpsc

namespace broadcast {

struct RecvError {
  enum class Kind {
    Empty,    // no new item right now (try_recv)
    Timeout,  // no new item in time (recv_for)
    Lagged,   // `missed` items were overwritten before this receiver read them
    Closed,   // every sender is gone and this receiver has read everything kept
  };
  Kind kind;
  uint64_t missed = 0;
  // Lagged: the position of the first item missed; the channel numbers its
  // items from 0 in the order they were sent.
  uint64_t first_missed = 0;

  std::string message() const {
    switch (kind) {
      case Kind::Empty: return "the channel is empty";
      case Kind::Timeout: return "nothing arrived on the channel in time";
      case Kind::Lagged: return "the receiver fell behind and missed " + std::to_string(missed) + " items";
      case Kind::Closed: return "the channel is closed";
    }
    return {};
  }
  Error to_error() const { return Error(message()); }
};

namespace detail {
template <typename T>
struct Shared {
  explicit Shared(std::size_t cap) : ring(cap) {}
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::optional<T>> ring;
  uint64_t tail = 0;  // position of the next item sent; item p lives in ring[p % size]
  std::size_t senders = 1;
  std::size_t receivers = 1;
  // Receivers that are woken instead of waiting, by their id.
  std::vector<std::pair<uint64_t, std::function<void()>>> wakers;
  uint64_t last_waker = 0;

  // With the lock held.
  void wake_all() {
    for (auto& [id, wake] : wakers) wake();
  }

  uint64_t oldest() const { return tail > ring.size() ? tail - ring.size() : 0; }
};
}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Never waits. Returns how many receivers will see the item; with none, the
  // item is dropped at once and 0 comes back. `position`, when given, is set
  // to the item's position once it is kept.
  std::size_t send(T value, uint64_t* position = nullptr) {
    auto& s = live();
    std::size_t receivers;
    std::optional<T> overwritten;  // destroyed outside the lock
    {
      std::lock_guard lock(s.mutex);
      receivers = s.receivers;
      if (receivers == 0) return 0;
      auto& slot = s.ring[s.tail % s.ring.size()];
      overwritten.swap(slot);
      slot.emplace(std::move(value));
      if (position != nullptr) *position = s.tail;
      ++s.tail;
      s.wake_all();
    }
    s.arrived.notify_all();
    return receivers;
  }

  // A receiver that sees the items sent from now on.
  Receiver<T> subscribe() {
    auto& s = live();
    std::lock_guard lock(s.mutex);
    ++s.receivers;
    return Receiver<T>(shared_, s.tail);
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  detail::Shared<T>& live() {
    if (!shared_) panic("a moved-from broadcast sender was used");
    return *shared_;
  }
  void release() {
    if (!shared_) return;
    bool last;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
      if (last) shared_->wake_all();
    }
    if (last) shared_->arrived.notify_all();
    shared_.reset();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept
      : shared_(std::move(other.shared_)), next_(other.next_), waker_(std::exchange(other.waker_, 0)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
      next_ = other.next_;
      waker_ = std::exchange(other.waker_, 0);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Waits for the next item. After `Lagged` the receiver continues from the
  // oldest item still kept.
  Result<T, RecvError> recv() {
    auto& s = live();
    std::unique_lock lock(s.mutex);
    s.arrived.wait(lock, [&] { return next_ < s.tail || s.senders == 0; });
    return take(s);
  }

  Result<T, RecvError> try_recv() {
    auto& s = live();
    std::unique_lock lock(s.mutex);
    if (next_ >= s.tail && s.senders > 0) return RecvError{RecvError::Kind::Empty};
    return take(s);
  }

  template <typename Rep, typename Period>
  Result<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    auto& s = live();
    std::unique_lock lock(s.mutex);
    if (!s.arrived.wait_for(lock, timeout, [&] { return next_ < s.tail || s.senders == 0; }))
      return RecvError{RecvError::Kind::Timeout};
    return take(s);
  }

  // For receivers driven by events rather than waits: `wake` is called, with
  // the channel's lock held, after every send and when the last sender goes.
  // It must be quick and must not use the channel. Replaces an earlier one.
  void set_waker(std::function<void()> wake) {
    auto& s = live();
    std::lock_guard lock(s.mutex);
    drop_waker(s);
    waker_ = ++s.last_waker;
    s.wakers.emplace_back(waker_, std::move(wake));
  }

 private:
  friend class Sender<T>;
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
  Receiver(std::shared_ptr<detail::Shared<T>> shared, uint64_t next) : shared_(std::move(shared)), next_(next) {}

  detail::Shared<T>& live() {
    if (!shared_) panic("a moved-from broadcast receiver was used");
    return *shared_;
  }
  // Called with the lock held and either an item pending or no sender left.
  Result<T, RecvError> take(detail::Shared<T>& s) {
    const uint64_t oldest = s.oldest();
    if (next_ < oldest) {
      RecvError lagged{RecvError::Kind::Lagged, oldest - next_, next_};
      next_ = oldest;
      return lagged;
    }
    if (next_ == s.tail) return RecvError{RecvError::Kind::Closed};
    T value = *s.ring[next_ % s.ring.size()];
    ++next_;
    return value;
  }
  void release() {
    if (!shared_) return;
    // The local reference outlives the lock, so the mutex is never destroyed
    // while held.
    auto shared = std::move(shared_);
    std::lock_guard lock(shared->mutex);
    --shared->receivers;
    drop_waker(*shared);
  }
  // With the lock held.
  void drop_waker(detail::Shared<T>& s) {
    if (waker_ == 0) return;
    std::erase_if(s.wakers, [&](const auto& w) { return w.first == waker_; });
    waker_ = 0;
  }

  std::shared_ptr<detail::Shared<T>> shared_;
  uint64_t next_ = 0;
  uint64_t waker_ = 0;  // 0: none
};

// A broadcast channel keeping the last `capacity` (at least 1) items.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  if (capacity == 0) panic("a broadcast channel needs room for at least one item");
  auto shared = std::make_shared<detail::Shared<T>>(capacity);
  return {Sender<T>(shared), Receiver<T>(shared, 0)};
}

}  // namespace broadcast

}  // namespace varnok
