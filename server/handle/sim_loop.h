// The simulation's fixed step: 20 ticks a second on thread "simulation". The
// loop never chases lost time: when it falls more than five steps behind, the
// backlog is dropped and counted rather than run in one long burst.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "server/state/sim_control.h"

namespace varnok::sim {

inline constexpr std::chrono::nanoseconds kStep = std::chrono::milliseconds(50);
inline constexpr uint32_t kMostStepsPerGrant = 5;
// The longest the loop sleeps between two looks at the clock (and the pause poll).
inline constexpr std::chrono::nanoseconds kLongestSleep = std::chrono::milliseconds(50);

struct TickGrant {
  uint32_t due = 0;      // steps to run now, 0 to 5
  uint32_t dropped = 0;  // steps given up by this grant
  std::chrono::nanoseconds wait{0};  // until the next step; zero whenever `due` is not
};

// Owned by the loop, never shared.
class TickClock {
 public:
  // Adds the elapsed time (a negative one counts as none) and grants the
  // whole steps it completes, at most five; beyond five the backlog is
  // forgotten in one go, sub-step remainder included.
  TickGrant advance(std::chrono::nanoseconds elapsed);

  uint64_t granted() const { return granted_; }
  uint64_t dropped() const { return dropped_; }
  std::chrono::nanoseconds backlog() const { return std::chrono::nanoseconds(backlog_ns_); }

 private:
  uint64_t granted_ = 0;
  uint64_t dropped_ = 0;
  uint64_t backlog_ns_ = 0;  // saturates rather than wraps
};

// Runs ticks until `control.stop` is seen, then logs "simulation stopped".
// `run_tick` gets the running tick number (the first is 0); an exception it
// throws is not caught here and ends the loop. Gives the number of ticks run.
uint64_t run_loop(SimControl& control, const std::function<void(uint64_t)>& run_tick);

}  // namespace varnok::sim
