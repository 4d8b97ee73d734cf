#include "server/world/store_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/panic.h"

namespace varnok::world {

struct StoreWriter::State {
  std::mutex mutex;
  std::condition_variable work;   // a write came in, or the thread is to end
  std::condition_variable ended;  // a write ended: room in the queue, maybe idle
  std::deque<std::pair<uint64_t, Write>> queue;
  std::vector<Finished> finished;
  uint64_t next_id = 1;
  bool busy = false;
  bool stopping = false;
  std::optional<WorldStore> store;
  OwnedThread thread;

  void run() {
    for (;;) {
      std::pair<uint64_t, Write> next;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return !queue.empty() || stopping; });
        if (queue.empty()) return;
        next = std::move(queue.front());
        queue.pop_front();
        busy = true;
      }
      Finished done{next.first, {}, 0};
      const uint64_t rows_before = store->summary_rows();
      std::optional<StoreResult<void>> outcome;
      // A write that panics fails alone; the ones behind it still run.
      if (auto panicked = catch_panic([&] { outcome.emplace(next.second(*store)); })) {
        outcome.emplace(
            StoreError(sqlite::SqlError{sqlite::SqlError::Kind::Sqlite, 1, "the write panicked: " + *panicked}));
      }
      done.outcome = std::move(*outcome);
      done.summary_rows = static_cast<int64_t>(store->summary_rows()) - static_cast<int64_t>(rows_before);
      next.second = nullptr;  // what it wrote goes before the simulation hears of it
      {
        std::lock_guard lock(mutex);
        finished.push_back(std::move(done));
        busy = false;
      }
      ended.notify_all();
    }
  }
};

StoreWriter::StoreWriter() : state_(std::make_unique<State>()) {}
StoreWriter::StoreWriter(StoreWriter&&) noexcept = default;
StoreWriter& StoreWriter::operator=(StoreWriter&& other) noexcept {
  if (this != &other) {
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
  s.stopping = false;
  s.thread = OwnedThread::spawn("world-writer", [&s] { s.run(); });
}

bool StoreWriter::running() const { return state_ != nullptr && state_->thread.joinable(); }

uint64_t StoreWriter::submit(Write write) {
  if (!running()) panic("a write was queued with no writer running");
  State& s = *state_;
  uint64_t id = 0;
  {
    std::unique_lock lock(s.mutex);
    s.ended.wait(lock, [&] { return s.queue.size() < kMaxQueued; });
    id = s.next_id++;
    s.queue.emplace_back(id, std::move(write));
  }
  s.work.notify_one();
  return id;
}

std::vector<StoreWriter::Finished> StoreWriter::take_finished() {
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

void StoreWriter::stop() {
  if (!running()) return;
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.work.notify_all();
  // The thread drains the queue before it looks at `stopping`.
  if (auto panicked = s.thread.join()) log::error("varnok_server::world", "the store writer panicked: " + *panicked);
  s.store.reset();
}

}  // namespace varnok::world
