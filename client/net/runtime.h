// The network runtime of one connection: two worker threads that run short
// tasks and timers, and a pool of blocking threads, grown on demand, for work
// that waits (a session reading its channels, decoding an asset). Every thread
// is named "varnok-client-net". Shutting down waits a bounded time, so a task
// stuck in a wait cannot hold the window thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "core/error.h"

namespace varnok::client::net {

namespace detail {
struct RuntimeState;
}

class Runtime {
 public:
  static constexpr std::size_t kWorkers = 2;
  // Beyond this many blocking threads, work waits for one to come free.
  static constexpr std::size_t kMaxBlockingThreads = 64;

  // Fails when the system refuses a thread.
  static Result<std::unique_ptr<Runtime>> start();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts down with the default limit when that has not happened yet.
  ~Runtime();

  // Runs `task` on a worker. It must not wait on anything.
  void spawn(std::function<void()> task);
  // Runs `task` on a worker once `delay` has passed.
  void spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> task);
  // Runs `task` on a blocking thread, starting one when none is idle.
  void spawn_blocking(std::function<void()> task);

  // Drops every task that has not started and waits at most `limit` for the
  // threads to finish the ones that have. A thread still busy after that is
  // left to finish on its own (and joined at exit). True when every thread
  // ended within the limit. Later calls do nothing and give true.
  bool shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

 private:
  Runtime() = default;
  std::shared_ptr<detail::RuntimeState> state_;
};

}  // namespace varnok::client::net
