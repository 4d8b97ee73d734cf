/*
 * Runs queued database writes on one thread and collects their outcomes. `submit` puts a write in
 * the queue, the thread takes it out and runs it outside the mutex, and its outcome waits in
 * `finished` until `take_finished`. Two condition variables carry the signals: `work` towards the
 * thread, `ended` back to those waiting on it. `start` must come before `submit`, and `stop` lets
 * the queue drain before joining.
 */
#include "server/world/store_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/panic.h"
#include "server/world/lock_wait.h"

namespace varnok::world {
namespace {

constexpr int kBusy = 5;  // SQLite's code for a database locked by another connection

}  // namespace

// Lives on the heap because the thread holds a reference to it: moving a StoreWriter moves only
// the pointer, and the running thread does not notice.
struct StoreWriter::State {
  // Guards the queue, the outcomes, the id counter and the flags while the thread runs. The store
  // is used outside it, by the thread alone until that has been joined.
  std::mutex mutex;
  std::condition_variable work;   // a write came in, or the thread is to end
  std::condition_variable ended;  // a write ended: room in the queue, maybe idle
  std::deque<std::pair<uint64_t, Write>> queue;
  std::vector<Finished> finished;
  uint64_t next_id = 1;
  bool busy = false;
  bool stopping = false;
  bool given_up = false;
  std::optional<WorldStore> store;
  LockWait lock_wait;
  OwnedThread thread;

  // Uses the busy code, so a write that was skipped reads as one that failed waiting for the lock.
  static Finished unrun(uint64_t id) {
    return Finished{id,
                    StoreError(sqlite::SqlError{sqlite::SqlError::Kind::Sqlite, kBusy,
                                                "not written: the stop gave up waiting for the database"}),
                    0};
  }

  void run() {
    for (;;) {
      std::pair<uint64_t, Write> next;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return !queue.empty() || stopping; });
        // An empty queue here means `stopping` is set; with writes left, the loop goes on until
        // they are done.
        if (queue.empty()) return;
        next = std::move(queue.front());
        queue.pop_front();
        // Skipped writes still produce an outcome under their own id, so the submitter hears about
        // each one.
        if (given_up) {
          finished.push_back(unrun(next.first));
          ended.notify_all();
          continue;
        }
        // Set under the same lock as the pop. Otherwise `wait_idle` could see an empty queue and
        // no busy thread while a write was about to run.
        busy = true;
      }
      lock_wait.settled();
      Finished done{next.first, {}, 0};
      const uint64_t rows_before = store->summary_rows();
      std::optional<StoreResult<void>> outcome;
      // A write that panics fails alone; the ones behind it still run.
      if (auto panicked = catch_panic([&] { outcome.emplace(next.second(*store)); })) {
        outcome.emplace(
            StoreError(sqlite::SqlError{sqlite::SqlError::Kind::Sqlite, 1, "the write panicked: " + *panicked}));
      }
      done.outcome = std::move(*outcome);
      // Signed, because a write may delete summaries: going from 10 rows to 8 gives -2.
      done.summary_rows = static_cast<int64_t>(store->summary_rows()) - static_cast<int64_t>(rows_before);
      next.second = nullptr;  // what it wrote goes before the simulation hears of it
      lock_wait.settled();
      {
        std::lock_guard lock(mutex);
        // The outcome appears and `busy` clears under one lock, so whoever sees the writer idle
        // also finds the last outcome.
        finished.push_back(std::move(done));
        busy = false;
      }
      // Wakes all waiters, since `submit`, `wait_idle` and `wait_progress` share this variable but
      // wait for different conditions.
      ended.notify_all();
    }
  }
};

StoreWriter::StoreWriter() : state_(std::make_unique<State>()) {}
StoreWriter::StoreWriter(StoreWriter&&) noexcept = default;
StoreWriter& StoreWriter::operator=(StoreWriter&& other) noexcept {
  if (this != &other) {
    // The old thread must end before its State is replaced, as it still refers to it.
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

StoreWriter::~StoreWriter() { stop(); }

void StoreWriter::start(WorldStore own) {
  if (running()) panic("the store writer is already running");
  State& s = *state_;
  s.store.emplace(std::move(own));
  s.lock_wait = LockWait();
  s.given_up = false;
  // If the wait callback cannot be installed, the writer starts all the same, after a warning.
  if (auto set = s.store->connection().set_busy_wait(s.lock_wait.callback()); !set.ok())
    log::warn("varnok_server::world", "the store writer waits for a locked database as SQLite does",
              {{"err", set.error().message}});
  s.stopping = false;
  s.thread = OwnedThread::spawn("world-writer", [&s] { s.run(); });
}

// The null check covers a moved-from writer, whose state is gone.
bool StoreWriter::running() const { return state_ != nullptr && state_->thread.joinable(); }

uint64_t StoreWriter::submit(Write write) {
  if (!running()) panic("a write was queued with no writer running");
  State& s = *state_;
  uint64_t id = 0;
  {
    std::unique_lock lock(s.mutex);
    s.ended.wait(lock, [&] { return s.queue.size() < kMaxQueued; });
    // The id is taken under the same lock as the push, so queue order and id order agree.
    id = s.next_id++;
    s.queue.emplace_back(id, std::move(write));
  }
  s.work.notify_one();
  return id;
}

std::vector<StoreWriter::Finished> StoreWriter::take_finished() {
  // Asks only for a state, not a running thread, so outcomes can still be collected after `stop`.
  if (state_ == nullptr) return {};
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->finished, {});
}

void StoreWriter::wait_idle() {
  if (!running()) return;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.ended.wait(lock, [&] { return s.queue.empty() && !s.busy; });
}

bool StoreWriter::wait_progress(std::chrono::steady_clock::time_point until) {
  // With no thread there is nothing to wait for, which counts as progress and not as a timeout.
  if (!running()) return true;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  // Outcomes not yet taken satisfy this at once, so a caller that loops must call `take_finished`
  // between waits.
  return s.ended.wait_until(lock, until, [&] { return !s.finished.empty() || (s.queue.empty() && !s.busy); });
}

bool StoreWriter::waiting_for_lock() const { return running() && state_->lock_wait.waiting(); }

void StoreWriter::give_up() {
  if (!running()) return;
  State& s = *state_;
  s.lock_wait.give_up();
  {
    std::lock_guard lock(s.mutex);
    // Stays set until the next `start`, which is why writes submitted later also end unrun.
    s.given_up = true;
  }
  s.work.notify_all();
}

void StoreWriter::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit `stop`.
  if (!running()) return;
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.work.notify_all();
  // The thread drains the queue before it looks at `stopping`.
  if (auto panicked = s.thread.join()) log::error("varnok_server::world", "the store writer panicked: " + *panicked);
  // Only after the join, because the thread uses the store until its last write ends.
  s.store.reset();
}

}  // namespace varnok::world
