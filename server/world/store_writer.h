// The world store's writes, off the simulation thread: one thread with a store
// (and so a connection) of its own runs the writes the simulation hands it, one
// after the other in the order they came, and hands back each one's outcome
// for the simulation thread to act on. The simulation keeps answering reads of
// what it handed over from memory until the outcome is back, so a read never
// sees a row older than a write it already made.
//
// Without a thread (before `start`, after `stop`, or when the world cannot
// have a second connection) a write runs at once on the caller's store.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/persist/store.h"

namespace varnok::world {

class StoreWriter {
 public:
  // Runs over the writer's store; owns everything it writes (the simulation
  // goes on changing its own copies meanwhile).
  using Write = std::function<StoreResult<void>(WorldStore&)>;

  struct Finished {
    uint64_t id = 0;
    StoreResult<void> outcome;
    // Summary rows the write added (deleted, when negative).
    int64_t summary_rows = 0;
  };

  // Writes waiting beyond this make `submit` wait for room: memory stays
  // bounded when the disk cannot keep up.
  static constexpr size_t kMaxQueued = 512;

  StoreWriter();
  StoreWriter(StoreWriter&&) noexcept;
  StoreWriter& operator=(StoreWriter&&) noexcept;
  // Finishes what is queued, then ends the thread.
  ~StoreWriter();

  // Starts the thread over `own`, a twin of the simulation's store.
  void start(WorldStore own);
  bool running() const;

  // Queues the write; gives the id its outcome will carry. Ids rise by one.
  uint64_t submit(Write write);
  // Outcomes of the writes that ended since the last take, in submission order.
  std::vector<Finished> take_finished();
  // Blocks until every submitted write has ended.
  void wait_idle();
  // Blocks until a write ended since the last take, or every one has, or
  // `until` came; false when `until` came first.
  bool wait_progress(std::chrono::steady_clock::time_point until);
  // Whether the write running now is waiting for another holder of the
  // database's write lock.
  bool waiting_for_lock() const;
  // The writes still queued end unrun with a failure, the one running fails
  // at its next wait for the lock, and so does every write queued later.
  void give_up();
  // Waits for every write, then ends the thread and closes its store.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varnok::world
