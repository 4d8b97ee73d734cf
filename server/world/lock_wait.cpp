/*
 * Supplies the busy callback that sleeps in short steps until the lock frees, the patience runs
 * out or a shared deadline passes. Other threads steer it only through the atomics in `State`,
 * which the callback co-owns and so keeps alive after the `LockWait` is gone.
 */
#include "server/world/lock_wait.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace varnok::world {

struct LockWait::State {
  std::chrono::milliseconds patience;
  // Clock ticks since the clock's epoch; max: no deadline.
  std::atomic<Clock::rep> deadline{Clock::time_point::max().time_since_epoch().count()};
  std::atomic<bool> waiting{false};
  std::atomic<bool> ran_out{false};
  // Only the connection's thread touches this.
  Clock::time_point started;
};

namespace {

// Short enough that a released lock is taken soon after, long enough not to
// spin on it.
constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

LockWait::LockWait(std::chrono::milliseconds patience) : state_(std::make_shared<State>()) {
  state_->patience = patience;
}

sqlite::Connection::BusyWait LockWait::callback() const {
  return [state = state_](int tries) {
    const Clock::time_point now = Clock::now();
    // SQLite counts tries from 0 for each new wait, so each gets the full patience.
    if (tries == 0) state->started = now;
    const Clock::time_point deadline{Clock::duration(state->deadline.load(std::memory_order_acquire))};
    const Clock::time_point until = std::min(deadline, state->started + state->patience);
    if (now >= until) {
      state->waiting.store(false, std::memory_order_release);
      state->ran_out.store(true, std::memory_order_release);
      return false;
    }
    state->waiting.store(true, std::memory_order_release);
    // Never sleeps past the end: with 4 ms left it sleeps for 4, not 10.
    std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, until - now));
    return true;
  };
}

void LockWait::give_up() { give_up_at(Clock::time_point::min()); }

void LockWait::give_up_at(Clock::time_point at) {
  const Clock::rep ticks = at.time_since_epoch().count();
  Clock::rep current = state_->deadline.load(std::memory_order_relaxed);
  // The deadline only ever moves earlier. A failed exchange reloads `current`, so a later time
  // cannot overwrite an earlier one set meanwhile.
  while (ticks < current && !state_->deadline.compare_exchange_weak(current, ticks, std::memory_order_acq_rel)) {
  }
}

bool LockWait::waiting() const { return state_->waiting.load(std::memory_order_acquire); }

bool LockWait::ran_out() const { return state_->ran_out.load(std::memory_order_acquire); }

// The callback is not called once the lock is obtained, so `waiting` stays true until this clears
// it; `ran_out` is left as it is.
void LockWait::settled() { state_->waiting.store(false, std::memory_order_release); }

}  // namespace varnok::world
