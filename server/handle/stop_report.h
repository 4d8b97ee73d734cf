// What the simulation thread tells the stop about how it ended, without a lock.
#pragma once

#include <atomic>

namespace varnok {

struct StopReport {
  // Set once the loop has run its last tick, before the final save; a stop
  // that never sees it is waiting on a tick that does not end.
  std::atomic<bool> ticks_ended{false};
  // Set when the final save could not write everything it held.
  std::atomic<bool> save_incomplete{false};
};

}  // namespace varnok
