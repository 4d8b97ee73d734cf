// How the network runtime runs its tasks (one per connection). A task runs on
// one worker at a time, whichever is free, whenever something wakes it; the
// steps every task takes at its own pace fall due on one clock for the whole
// runtime, so one worker wakes for each batch of due tasks and runs them in
// turn, instead of a timer and a worker wake per task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace varnok {

class TaskClock;

// A task of the network runtime. `pump` never runs on two workers at once,
// and a wake that comes while it runs makes it run again after.
class RuntimeTask : public std::enable_shared_from_this<RuntimeTask> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RuntimeTask(std::shared_ptr<TaskClock> clock) : clock_(std::move(clock)) {}
  RuntimeTask(const RuntimeTask&) = delete;
  RuntimeTask& operator=(const RuntimeTask&) = delete;
  virtual ~RuntimeTask() = default;

  // From any thread: `pump` runs soon on a worker, once for any number of
  // wakes that come before it starts.
  void wake();
  // As `wake`, from a thread that must not pay for a post per task (a
  // channel's sender, which may wake hundreds of tasks with a lock held):
  // a worker collects the woken tasks and runs them in a batch.
  void wake_in_batch();

 protected:
  virtual void pump() = 0;
  // From `pump`: it runs again once the tasks waiting for a worker had a go.
  void yield() { yield_ = true; }
  // The clock wakes the task at `due`, or a little after as the clock's grid
  // rounds it; the latest arming replaces any earlier one.
  void arm(Clock::time_point due);
  void disarm();
  TaskClock& clock() { return *clock_; }

 private:
  friend class TaskClock;
  // Claims the right to run; true when the caller must drain.
  bool claim() { return pending_.fetch_add(1, std::memory_order_acq_rel) == 0; }
  // Pumps until no wake is left, on the calling worker.
  void drain();
  void post_drain();

  const std::shared_ptr<TaskClock> clock_;
  // Wakes not yet served: nonzero while the task is queued or running.
  std::atomic<uint32_t> pending_{0};
  bool yield_ = false;
  // The grid point the task's live entry on the clock is for; under the clock's lock.
  std::optional<Clock::time_point> armed_;
};

class TaskClock : public std::enable_shared_from_this<TaskClock> {
 public:
  using Clock = RuntimeTask::Clock;

  // Wake-ups end on a grid of `grain`: the steps of many tasks then fall due
  // together and one wake serves them all. A step comes at most `grain`
  // late, plus the time the tasks before it in its batch take.
  static std::shared_ptr<TaskClock> create(asio::io_context& runtime,
                                           Clock::duration grain = std::chrono::milliseconds(5));
  // Forgets every arming and lets the timer go; tasks that are woken later
  // still run. For the owner's end.
  void stop();

  Clock::time_point on_grid(Clock::time_point when) const;
  asio::io_context& runtime() { return runtime_; }

  // What one worker runs inline before it hands the rest of a batch to the
  // other workers.
  static constexpr auto kBatchSlice = std::chrono::milliseconds(1);

 private:
  friend class RuntimeTask;
  TaskClock(asio::io_context& runtime, Clock::duration grain);

  void arm(RuntimeTask& task, Clock::time_point due);
  void disarm(RuntimeTask& task);
  // With `mutex_` held: the timer expires at the earliest grid point armed.
  void set_timer();
  void on_timer();
  void add_woken(std::shared_ptr<RuntimeTask> task);
  // Drains claimed tasks in turn from `from`; after a slice, the rest go to
  // another worker.
  void run_batch(std::vector<std::shared_ptr<RuntimeTask>> tasks, std::size_t from);

  asio::io_context& runtime_;
  const Clock::duration grain_;
  std::mutex mutex_;
  asio::steady_timer timer_;
  std::optional<Clock::time_point> timer_at_;
  std::map<Clock::time_point, std::vector<std::weak_ptr<RuntimeTask>>> due_;
  // Lists of grid points that passed, kept for later ones with their room.
  static constexpr std::size_t kSpareSlots = 32;
  std::vector<std::vector<std::weak_ptr<RuntimeTask>>> spare_;
  bool stopped_ = false;

  std::mutex woken_mutex_;
  std::vector<std::shared_ptr<RuntimeTask>> woken_;
  bool woken_posted_ = false;
};

}  // namespace varnok
