// The swarm in a process of its own, so that what the load tool reads of its
// own process (CPU time, resident memory) is the server's alone: the clients'
// threads, buffers and allocator arenas live in the child.
#pragma once

#include <sys/types.h>

#include <functional>

#include "bench/load/swarm.h"
#include "core/error.h"

namespace varnok::load {

class SwarmProcess {
 public:
  // Forks the child that will run the swarm. Call it while this process has
  // one thread, before the server starts: the child runs nothing of it.
  static Result<SwarmProcess> fork();

  SwarmProcess(SwarmProcess&& other) noexcept;
  SwarmProcess& operator=(SwarmProcess&&) = delete;
  SwarmProcess(const SwarmProcess&) = delete;
  SwarmProcess& operator=(const SwarmProcess&) = delete;
  // A child never started is told to go, and waited for.
  ~SwarmProcess();

  // Runs `options` in the child and waits for its report. The child's
  // `on_over` and `on_held` run here, and the child waits for them, so what
  // they measure still has every client connected; the options' own
  // callbacks are not carried over.
  Result<SwarmReport> run(const SwarmOptions& options, const std::function<void()>& on_over,
                          const std::function<void()>& on_held);

 private:
  SwarmProcess(pid_t child, int to_child, int from_child) : child_(child), to_child_(to_child), from_child_(from_child) {}
  // Closes the pipes and reaps the child; its exit status.
  int reap();

  pid_t child_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace varnok::load
