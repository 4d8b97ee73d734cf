// How a connection waits while another holds the database's write lock (an
// operator's shell, a backup): like SQLite's own busy timeout, a few seconds
// a statement, but it can be told from another thread to stop waiting, at
// once or from a deadline on, so that a stop never sits out the whole wait
// of every write still queued.
#pragma once

#include <chrono>
#include <memory>

#include "core/persist/sqlite.h"

namespace varnok::world {

class LockWait {
 public:
  using Clock = std::chrono::steady_clock;

  // The store's own busy timeout.
  static constexpr std::chrono::milliseconds kPatience{5000};

  explicit LockWait(std::chrono::milliseconds patience = kPatience);

  // For `Connection::set_busy_wait`; it shares this wait's state.
  sqlite::Connection::BusyWait callback() const;

  // From any thread: a statement waiting now fails at its next look, and so
  // does every later one that finds the database locked.
  void give_up();
  // From any thread: waits end at `at` at the latest.
  void give_up_at(Clock::time_point at);
  // Whether a statement waited for the lock and has not been `settled` since.
  bool waiting() const;
  // On the connection's thread: the statement that may have waited has ended.
  void settled();
  // Whether a statement gave up waiting because the lock stayed held.
  bool ran_out() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace varnok::world
