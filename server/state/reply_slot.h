// A one-shot answer from the simulation thread to one waiting connection task.
// The answering side fills the slot once or lets it go unanswered; a sender
// destroyed without answering closes the slot, so the asker never waits for an
// answer that cannot come.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace varnok {

namespace reply_detail {
template <typename T>
struct Slot {
  std::mutex mutex;
  std::optional<T> answer;
  bool closed = false;  // no answer will come, or it was already handed over
  // Set once the sender has answered or given up, so that a poll before
  // then needs no lock: the asker polls every step, the answer comes once.
  std::atomic<bool> settled{false};
  // Counted up after `settled` is set, when the asker gave one: an asker
  // with many slots open looks at the count instead of at each slot.
  std::shared_ptr<std::atomic<uint64_t>> settlements;

  // With `mutex` held.
  void settle() {
    settled.store(true, std::memory_order_release);
    if (settlements) settlements->fetch_add(1, std::memory_order_acq_rel);
  }
};
}  // namespace reply_detail

// What a poll of the receiving end finds.
enum class ReplyState : uint8_t { Pending, Answered, Closed };

template <typename T>
class ReplyReceiver;
template <typename T>
class ReplySender;

// A slot and its two ends. `settlements`, when given, is counted up each time
// the slot is answered or given up on.
template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_slot(std::shared_ptr<std::atomic<uint64_t>> settlements = {});

template <typename T>
class ReplySender {
 public:
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { close(); }

  // Answers once; false when the slot was already answered or closed.
  bool fill(T answer) {
    if (!slot_) return false;
    auto slot = std::move(slot_);
    std::lock_guard lock(slot->mutex);
    if (slot->closed) return false;
    slot->answer.emplace(std::move(answer));
    slot->settle();
    return true;
  }
  // Gives up without an answer.
  void close() {
    if (!slot_) return;
    auto slot = std::move(slot_);
    std::lock_guard lock(slot->mutex);
    slot->closed = true;
    slot->settle();
  }

 private:
  template <typename U>
  friend std::pair<ReplySender<U>, ReplyReceiver<U>> reply_slot(std::shared_ptr<std::atomic<uint64_t>>);
  explicit ReplySender(std::shared_ptr<reply_detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<reply_detail::Slot<T>> slot_;
};

template <typename T>
class ReplyReceiver {
 public:
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;

  // Never waits. `Answered` hands the answer over into `out`; after that, or
  // after `Closed`, every later poll answers `Closed`.
  ReplyState poll(std::optional<T>& out) {
    if (!slot_->settled.load(std::memory_order_acquire)) return ReplyState::Pending;
    std::lock_guard lock(slot_->mutex);
    if (slot_->answer) {
      out = std::move(slot_->answer);
      slot_->answer.reset();
      slot_->closed = true;
      return ReplyState::Answered;
    }
    return slot_->closed ? ReplyState::Closed : ReplyState::Pending;
  }

 private:
  template <typename U>
  friend std::pair<ReplySender<U>, ReplyReceiver<U>> reply_slot(std::shared_ptr<std::atomic<uint64_t>>);
  explicit ReplyReceiver(std::shared_ptr<reply_detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<reply_detail::Slot<T>> slot_;
};

template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_slot(std::shared_ptr<std::atomic<uint64_t>> settlements) {
  auto slot = std::make_shared<reply_detail::Slot<T>>();
  slot->settlements = std::move(settlements);
  return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

}  // namespace varnok
