/*
 * Runs short tasks and timers on asio workers and waiting work on a pool that grows as jobs queue
 * up. Both kinds of thread share one state through a `shared_ptr`, so a thread can outlive its
 * `Runtime`. Shutdown marks the state as stopping, wakes the threads, waits up to the limit for
 * them to end, then joins them or parks them until the process exits.
 */
#include "client/net/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/panic.h"

namespace varnok::client::net {

namespace {

constexpr const char* kThreadName = "varnok-client-net";

// Threads that outlived their runtime's shutdown, joined when the process ends.
class ParkedThreads {
 public:
  // These joins have no limit, so a parked job must end for the process to exit.
  ~ParkedThreads() {
    for (OwnedThread& t : threads_) t.join();
  }
  void park(std::vector<OwnedThread> threads) {
    std::lock_guard lock(mutex_);
    for (OwnedThread& t : threads) threads_.push_back(std::move(t));
  }

 private:
  std::mutex mutex_;
  std::vector<OwnedThread> threads_;
};

ParkedThreads& parked() {
  static ParkedThreads lot;
  return lot;
}

}  // namespace

namespace detail {

struct RuntimeState {
  asio::io_context io{static_cast<int>(Runtime::kWorkers)};
  // Without this guard `io.run()` would return as soon as no task or timer was pending, and the
  // workers would end.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running{io.get_executor()};

  // Guards the fields below it.
  std::mutex mutex;
  std::condition_variable work;   // a job was queued, or stopping
  std::condition_variable ended;  // a thread's body returned
  std::deque<std::function<void()>> jobs;
  std::vector<OwnedThread> threads;  // workers and blocking threads alike
  // Raised before the thread starts and lowered only if starting fails.
  std::size_t blocking = 0;          // blocking threads started
  std::size_t idle = 0;              // blocking threads waiting for a job
  std::size_t running = 0;           // threads whose body has not returned
  bool stopping = false;
  bool shut = false;

  // Called by each thread as its body's last act.
  void thread_ended() {
    std::lock_guard lock(mutex);
    --running;
    ended.notify_all();
  }
};

namespace {

void blocking_loop(const std::shared_ptr<RuntimeState>& state) {
  for (;;) {
    // Declared inside the loop so that a finished job and its captures are destroyed before the
    // thread waits again.
    std::function<void()> job;
    {
      std::unique_lock lock(state->mutex);
      ++state->idle;
      state->work.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      --state->idle;
      // Checked before the queue, so stopping wins over jobs still waiting.
      if (state->stopping) return;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    // A panicking job ends its own work only, not the pool.
    if (auto panicked = catch_panic(job)) (void)panicked;
  }
}

// Starts a thread whose body reports its end to the state.
void start_thread(const std::shared_ptr<RuntimeState>& state, std::function<void(const std::shared_ptr<RuntimeState>&)> body) {
  {
    std::lock_guard lock(state->mutex);
    // Counted before the thread exists, so a shutdown in between does not see zero and stop
    // waiting too early.
    ++state->running;
  }
  try {
    OwnedThread thread = OwnedThread::spawn(kThreadName, [state, body = std::move(body)] {
      body(state);
      state->thread_ended();
    });
    std::lock_guard lock(state->mutex);
    state->threads.push_back(std::move(thread));
  } catch (...) {
    // When spawning throws, the body never runs, so the count is given back here.
    state->thread_ended();
    throw;
  }
}

}  // namespace
}  // namespace detail

Result<std::unique_ptr<Runtime>> Runtime::start() {
  std::unique_ptr<Runtime> runtime(new Runtime());
  runtime->state_ = std::make_shared<detail::RuntimeState>();
  try {
    for (std::size_t i = 0; i < kWorkers; ++i) {
      detail::start_thread(runtime->state_, [](const std::shared_ptr<detail::RuntimeState>& state) { state->io.run(); });
    }
  } catch (const std::system_error& e) {
    // Stops workers that did start; with a zero limit, one still ending is parked.
    runtime->shutdown(std::chrono::milliseconds(0));
    return Error(e.what());
  }
  return runtime;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  asio::post(state_->io, [task = std::move(task)] {
    if (auto panicked = catch_panic(task)) (void)panicked;
  });
}

void Runtime::spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  // The handler owns the timer, since destroying a timer cancels its wait.
  auto timer = std::make_shared<asio::steady_timer>(state_->io, delay);
  timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
    if (ec) return;
    if (auto panicked = catch_panic(task)) (void)panicked;
  });
}

void Runtime::spawn_blocking(std::function<void()> task) {
  bool grow = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(task));
    // An idle thread counts as idle until it wakes, so idle threads are compared with queued jobs.
    // With one idle, a first job gives 1 < 1 and no growth; a second queued before it wakes gives
    // 1 < 2 and a new thread.
    grow = state_->idle < state_->jobs.size() && state_->blocking < kMaxBlockingThreads;
    if (grow) ++state_->blocking;
  }
  state_->work.notify_one();
  if (!grow) return;
  try {
    // Called without the lock, because `start_thread` takes the same mutex.
    detail::start_thread(state_, detail::blocking_loop);
  } catch (const std::system_error&) {
    // The queued job waits for a thread that is already there; with none it
    // is dropped at shutdown.
    std::lock_guard lock(state_->mutex);
    --state_->blocking;
  }
}

bool Runtime::shutdown(std::chrono::milliseconds limit) {
  if (!state_) return true;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->shut) return true;
    state_->shut = true;
    state_->stopping = true;
    // Moved out so the jobs are destroyed after the lock is released: a capture's destructor may
    // call back into the runtime.
    dropped.swap(state_->jobs);
  }
  state_->work.notify_all();
  state_->keep_running.reset();
  // Makes the workers return without running the handlers still pending.
  state_->io.stop();
  dropped.clear();

  bool all_ended;
  std::vector<OwnedThread> threads;
  {
    std::unique_lock lock(state_->mutex);
    all_ended = state_->ended.wait_for(lock, limit, [&] { return state_->running == 0; });
    // Taken even after a timeout, since busy threads keep the state alive and it should not go on
    // owning their handles.
    threads.swap(state_->threads);
  }
  if (all_ended) {
    for (OwnedThread& t : threads) t.join();
  } else {
    parked().park(std::move(threads));
  }
  return all_ended;
}

}  // namespace varnok::client::net
