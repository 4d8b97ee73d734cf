#include "server/net/task_clock.h"

#include <asio/post.hpp>
#include <utility>

namespace varnok {

void RuntimeTask::wake() {
  if (claim()) post_drain();
}

void RuntimeTask::wake_in_batch() {
  if (claim()) clock_->add_woken(shared_from_this());
}

void RuntimeTask::post_drain() {
  asio::post(clock_->runtime(), [self = shared_from_this()] { self->drain(); });
}

void RuntimeTask::drain() {
  uint32_t served = pending_.load(std::memory_order_acquire);
  for (;;) {
    pump();
    if (yield_) {
      // The wakes stay counted: the posted drain owns the task now.
      yield_ = false;
      return post_drain();
    }
    const uint32_t left = pending_.fetch_sub(served, std::memory_order_acq_rel) - served;
    if (left == 0) return;
    served = left;
  }
}

void RuntimeTask::arm(Clock::time_point due) { clock_->arm(*this, due); }

void RuntimeTask::disarm() { clock_->disarm(*this); }

std::shared_ptr<TaskClock> TaskClock::create(asio::io_context& runtime, Clock::duration grain) {
  return std::shared_ptr<TaskClock>(new TaskClock(runtime, grain));
}

TaskClock::TaskClock(asio::io_context& runtime, Clock::duration grain)
    : runtime_(runtime), grain_(grain), timer_(runtime) {}

TaskClock::Clock::time_point TaskClock::on_grid(Clock::time_point when) const {
  const auto past = when.time_since_epoch() % grain_;
  return past == Clock::duration::zero() ? when : when + (grain_ - past);
}

void TaskClock::arm(RuntimeTask& task, Clock::time_point due) {
  const Clock::time_point when = on_grid(due);
  std::lock_guard lock(mutex_);
  if (stopped_ || task.armed_ == when) return;
  // An entry for an earlier arming stays where it is and is passed over.
  task.armed_ = when;
  auto [slot, fresh] = due_.try_emplace(when);
  if (fresh && !spare_.empty()) {
    slot->second = std::move(spare_.back());
    spare_.pop_back();
  }
  slot->second.push_back(task.weak_from_this());
  if (!timer_at_ || when < *timer_at_) set_timer();
}

void TaskClock::disarm(RuntimeTask& task) {
  std::lock_guard lock(mutex_);
  task.armed_.reset();
}

void TaskClock::set_timer() {
  if (due_.empty()) {
    timer_at_.reset();
    return;
  }
  timer_at_ = due_.begin()->first;
  // Setting the expiry cancels a wait for an earlier one; its handler sees the abort.
  timer_.expires_at(*timer_at_);
  // The wait does not keep the clock: a clock nobody holds has nothing to run.
  timer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer();
  });
}

void TaskClock::on_timer() {
  std::vector<std::shared_ptr<RuntimeTask>> batch;
  // Let go of outside the lock: one of them may be the last reference.
  std::vector<std::shared_ptr<RuntimeTask>> passed;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    const Clock::time_point now = Clock::now();
    auto it = due_.begin();
    for (; it != due_.end() && it->first <= now; ++it) {
      for (const std::weak_ptr<RuntimeTask>& weak : it->second) {
        std::shared_ptr<RuntimeTask> task = weak.lock();
        if (!task) continue;
        // Disarmed or armed again for another time since; a task that is
        // queued or running already runs again after.
        if (task->armed_ == it->first) {
          task->armed_.reset();
          if (task->claim()) {
            batch.push_back(std::move(task));
            continue;
          }
        }
        passed.push_back(std::move(task));
      }
    }
    for (auto done = due_.begin(); done != it; ++done) {
      if (spare_.size() == kSpareSlots) break;
      done->second.clear();
      spare_.push_back(std::move(done->second));
    }
    due_.erase(due_.begin(), it);
    set_timer();
  }
  run_batch(std::move(batch), 0);
}

void TaskClock::add_woken(std::shared_ptr<RuntimeTask> task) {
  bool post = false;
  {
    std::lock_guard lock(woken_mutex_);
    woken_.push_back(std::move(task));
    post = !std::exchange(woken_posted_, true);
  }
  if (!post) return;
  asio::post(runtime_, [self = shared_from_this()] {
    std::vector<std::shared_ptr<RuntimeTask>> woken;
    {
      std::lock_guard lock(self->woken_mutex_);
      woken.swap(self->woken_);
      self->woken_posted_ = false;
    }
    self->run_batch(std::move(woken), 0);
  });
}

void TaskClock::run_batch(std::vector<std::shared_ptr<RuntimeTask>> tasks, std::size_t from) {
  const Clock::time_point until = Clock::now() + kBatchSlice;
  for (std::size_t i = from; i < tasks.size(); ++i) {
    if (i > from && Clock::now() >= until) {
      asio::post(runtime_, [self = shared_from_this(), rest = std::move(tasks), i]() mutable {
        self->run_batch(std::move(rest), i);
      });
      return;
    }
    tasks[i]->drain();
  }
}

void TaskClock::stop() {
  std::vector<std::shared_ptr<RuntimeTask>> woken;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    due_.clear();
    timer_at_.reset();
    timer_.cancel();
  }
  // Tasks a stopped runtime never ran: they hold the clock.
  std::lock_guard lock(woken_mutex_);
  woken.swap(woken_);
}

}  // namespace varnok
