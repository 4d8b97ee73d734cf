#include "server/net/task_clock.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/panic.h"

namespace varnok {
namespace {

using Clock = RuntimeTask::Clock;
using std::chrono::milliseconds;

// Steps every `period` from its first due time, as a connection does, and
// records what it saw; `pump` also checks that it never runs twice at once.
class Stepper final : public RuntimeTask {
 public:
  Stepper(std::shared_ptr<TaskClock> clock, Clock::time_point first, Clock::duration period, int steps)
      : RuntimeTask(std::move(clock)), next_(first), period_(period), left_(steps) {}

  void start() { arm(next_); }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    disarm();
  }
  // Pumps after this many turns hand the worker on.
  void yield_every(int turns) { yield_every_ = turns; }

  std::atomic<int> steps{0};
  std::atomic<int> pumps{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> done{false};

 private:
  void pump() override {
    if (inside_.exchange(true)) overlapped = true;
    ++pumps;
    std::lock_guard lock(mutex_);
    if (!closed_ && left_ > 0) {
      const Clock::time_point now = Clock::now();
      if (now >= next_) {
        ++steps;
        --left_;
        // A late step does not shift the schedule unless it missed a whole period.
        next_ = now - next_ >= period_ ? now + period_ : next_ + period_;
      }
      if (yield_every_ > 0 && pumps % yield_every_ == 0) {
        yield();
      } else if (left_ > 0) {
        arm(next_);
      } else {
        done = true;
      }
    }
    inside_ = false;
  }

  std::mutex mutex_;
  Clock::time_point next_;
  const Clock::duration period_;
  int left_;
  bool closed_ = false;
  int yield_every_ = 0;
  std::atomic<bool> inside_{false};
};

// A runtime of three workers and its clock.
class TaskClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) workers.push_back(OwnedThread::spawn("varnok-net", [this] { runtime.run(); }));
  }
  void TearDown() override {
    clock->stop();
    work.reset();
    for (auto& worker : workers) EXPECT_FALSE(worker.join());
  }

  template <typename Done>
  static bool wait_for(Done done, milliseconds limit = milliseconds(5000)) {
    const auto until = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

  asio::io_context runtime;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(runtime)};
  std::shared_ptr<TaskClock> clock = TaskClock::create(runtime);
  std::vector<OwnedThread> workers;
};

TEST_F(TaskClockTest, ManyTasksDueTogetherEachStepOnceAndNotEarly) {
  // Armed for the same moment, and for moments spread over two grid points.
  const Clock::time_point at = Clock::now() + milliseconds(30);
  std::vector<std::shared_ptr<Stepper>> tasks;
  for (int i = 0; i < 300; ++i) {
    tasks.push_back(std::make_shared<Stepper>(clock, at + milliseconds(i % 3 == 0 ? 0 : i % 7), milliseconds(50), 1));
  }
  for (auto& task : tasks) task->start();
  ASSERT_TRUE(wait_for([&] {
    for (auto& task : tasks)
      if (!task->done) return false;
    return true;
  }));
  std::this_thread::sleep_for(milliseconds(20));
  for (const auto& task : tasks) {
    EXPECT_EQ(task->steps, 1);
    EXPECT_FALSE(task->overlapped);
  }
}

// Wakes from other threads at random moments neither skip nor double a step,
// and never run a task on two workers at once.
TEST_F(TaskClockTest, WakesBetweenStepsNeitherSkipNorDoubleOne) {
  constexpr int kSteps = 12;
  const auto period = milliseconds(20);
  const Clock::time_point first = Clock::now() + milliseconds(5);
  std::vector<std::shared_ptr<Stepper>> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(std::make_shared<Stepper>(clock, first, period, kSteps));
  tasks[1]->yield_every(3);
  for (auto& task : tasks) task->start();
  std::atomic<bool> stop{false};
  std::vector<std::thread> wakers;
  for (int w = 0; w < 2; ++w) {
    wakers.emplace_back([&, w] {
      for (size_t n = 0; !stop; ++n) {
        auto& task = tasks[(n + w) % tasks.size()];
        if (n % 2 == 0) task->wake(); else task->wake_in_batch();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  const bool finished = wait_for([&] {
    for (auto& task : tasks)
      if (task->steps < kSteps) return false;
    return true;
  });
  // Longer than a period more: a doubled step would show.
  std::this_thread::sleep_for(period * 2);
  stop = true;
  for (auto& waker : wakers) waker.join();
  ASSERT_TRUE(finished);
  for (const auto& task : tasks) {
    EXPECT_EQ(task->steps, kSteps);
    EXPECT_FALSE(task->overlapped);
  }
}

// A task closed while its step is due does not step; its neighbours in the
// batch do; a task dropped while armed is passed over.
TEST_F(TaskClockTest, ATaskClosedOrDroppedWhileDueDoesNotStep) {
  const Clock::time_point at = Clock::now() + milliseconds(40);
  std::vector<std::shared_ptr<Stepper>> tasks;
  for (int i = 0; i < 60; ++i) tasks.push_back(std::make_shared<Stepper>(clock, at, milliseconds(50), 1));
  for (auto& task : tasks) task->start();
  std::weak_ptr<Stepper> dropped = tasks[5];
  tasks[5].reset();
  for (size_t i = 0; i < tasks.size(); i += 4) tasks[i]->close();
  ASSERT_TRUE(wait_for([&] {
    for (size_t i = 1; i < tasks.size(); ++i)
      if (i % 4 != 0 && tasks[i] && !tasks[i]->done) return false;
    return true;
  }));
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_TRUE(dropped.expired());
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (!tasks[i]) continue;
    EXPECT_EQ(tasks[i]->steps, i % 4 == 0 ? 0 : 1) << i;
  }
}

// Stopping the clock forgets what was armed; wakes still run the task.
TEST_F(TaskClockTest, AStoppedClockRunsNoStepButWakesStillPump) {
  auto task = std::make_shared<Stepper>(clock, Clock::now() + milliseconds(20), milliseconds(50), 1);
  task->start();
  clock->stop();
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(task->pumps, 0);
  task->wake();
  ASSERT_TRUE(wait_for([&] { return task->pumps == 1; }));
  EXPECT_EQ(task->steps, 1) << "the wake found the step due";
}

}  // namespace
}  // namespace varnok
