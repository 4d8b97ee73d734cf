// Test helper: a console clock that moves only when the test moves it.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/post.hpp>

#include "server/rcon/clock.h"

namespace varnok::testing {

class ManualRconClock final : public rcon::RconClock {
 public:
  Clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  std::unique_ptr<Alarm> arm(const asio::any_io_executor& executor, Clock::duration after,
                             std::function<void()> due) override {
    auto entry = std::make_shared<Entry>(executor, after, std::move(due));
    std::vector<std::shared_ptr<Entry>> fire;
    {
      std::lock_guard lock(mutex_);
      entry->at = now_ + after;
      armed_.push_back(entry);
      fire = take_due();
    }
    post(fire);
    return std::make_unique<Handle>(entry->cancelled);
  }

  // Moves the clock on; the alarms that fall due are posted to their executors.
  void advance(Clock::duration by) {
    std::vector<std::shared_ptr<Entry>> fire;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      fire = take_due();
    }
    post(fire);
  }

  // Alarms of this length armed and neither due nor cancelled yet: the
  // connections waiting on a deadline, the tokens waiting on their pause.
  size_t pending(Clock::duration after) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(armed_.begin(), armed_.end(), [&](const auto& entry) {
      return entry->after == after && !entry->cancelled->load();
    }));
  }

  // Lets go of every alarm, so none holds on to an executor of a runtime
  // about to be destroyed.
  void forget() {
    std::lock_guard lock(mutex_);
    armed_.clear();
  }

 private:
  struct Entry {
    Entry(const asio::any_io_executor& e, Clock::duration a, std::function<void()> d)
        : executor(e), after(a), due(std::move(d)) {}
    asio::any_io_executor executor;
    Clock::duration after;
    std::function<void()> due;
    Clock::time_point at;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  };

  class Handle final : public Alarm {
   public:
    explicit Handle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    ~Handle() override { cancel(); }
    // Also stops a call already posted but not yet run.
    void cancel() override { cancelled_->store(true); }

   private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
  };

  // With `mutex_` held.
  std::vector<std::shared_ptr<Entry>> take_due() {
    std::vector<std::shared_ptr<Entry>> due;
    std::erase_if(armed_, [&](const std::shared_ptr<Entry>& entry) {
      if (entry->cancelled->load()) return true;
      if (entry->at > now_) return false;
      due.push_back(entry);
      return true;
    });
    return due;
  }

  static void post(const std::vector<std::shared_ptr<Entry>>& entries) {
    for (const auto& entry : entries) {
      asio::post(entry->executor, [cancelled = entry->cancelled, due = entry->due] {
        if (!cancelled->load()) due();
      });
    }
  }

  std::mutex mutex_;
  // Far from the epoch, like a steady clock that has run a while.
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1000);
  std::vector<std::shared_ptr<Entry>> armed_;
};

}  // namespace varnok::testing
