// What the simulation loop shares with everyone else without a lock: the stop
// flag that shutdown and the console raise, the pause of an integrated
// server, the console's save request, and the loop's counters.
#pragma once

#include <atomic>
#include <cstdint>

namespace varnok {

struct SimControl {
  std::atomic<bool> stop{false};
  // While set no tick runs and no backlog builds up.
  std::atomic<bool> paused{false};
  // Taken (swapped back to false) by the loop, which hands it to the next tick.
  std::atomic<bool> save_requested{false};
  // The number of the tick being run, stored by the simulation thread before
  // each tick.
  std::atomic<uint64_t> tick{0};
  // Ticks run and ticks dropped so far, stored after every burst; readers may
  // lag by one burst.
  std::atomic<uint64_t> ticks{0};
  std::atomic<uint64_t> dropped{0};
  // The slowest tick so far, in whole microseconds.
  std::atomic<uint64_t> max_tick_micros{0};

  uint64_t current_tick() const { return tick.load(std::memory_order_acquire); }

  void raise_max_tick_micros(uint64_t micros) {
    uint64_t seen = max_tick_micros.load(std::memory_order_relaxed);
    while (micros > seen && !max_tick_micros.compare_exchange_weak(seen, micros, std::memory_order_relaxed)) {
    }
  }
};

}  // namespace varnok
