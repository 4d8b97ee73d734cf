// The mods' log bound over time: what one mod may write to the server's log
// in a second of the log clock, however its lines are spread over ticks,
// chunks and VMs. The server hands the simulation VM's ledger to every
// generation worker's VM, so a generator writing from each worker shares one
// mod's bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace varnok::script {

inline constexpr uint32_t kModLogLinesPerSecond = 128;
inline constexpr size_t kModLogBytesPerSecond = 65536;

// The clock the seconds are counted on: the steady clock unless a test sets
// its own (null sets the steady clock back).
using ModLogClock = std::chrono::steady_clock::time_point (*)();
void set_mod_log_clock(ModLogClock clock);

class ModLogSeconds {
 public:
  enum class Verdict {
    Write,  // within the bound
    Cut,    // the first line past it: write the one line that says so instead
    Drop,   // past it, already said
  };

  // Counts a line of `bytes` for the mod in the current second (which begins
  // at the mod's first line after the last one ended). Safe from any thread.
  Verdict charge(std::string_view mod_id, size_t bytes);

 private:
  struct Count {
    std::chrono::steady_clock::time_point began;
    uint32_t lines = 0;
    size_t bytes = 0;
    bool cut = false;
  };
  std::mutex mutex_;
  std::map<std::string, Count, std::less<>> counts_;
};

}  // namespace varnok::script
