// What the simulation loop shares with everyone else without a lock: the stop
// flag that shutdown raises and the number of the tick being run.
#pragma once

#include <atomic>
#include <cstdint>

namespace varnok {

struct SimControl {
  std::atomic<bool> stop{false};
  // Stored by the simulation thread once per tick.
  std::atomic<uint64_t> tick{0};

  uint64_t current_tick() const { return tick.load(std::memory_order_acquire); }
};

}  // namespace varnok
