// Every world-database call the simulation makes is timed under a short
// operation name, so the tick profiler can say how much of a tick went into
// the database and in which phase. A tick's log keeps at most 4096 calls; the
// time of any further calls is summed into one "unlisted" entry.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace varnok::world {

struct StoreCall {
  const char* name = "";
  std::chrono::steady_clock::time_point start;
  std::chrono::nanoseconds duration{0};
};

class StoreCallLog {
 public:
  static constexpr size_t kMaxCalls = 4096;

  void record(const char* name, std::chrono::steady_clock::time_point start,
              std::chrono::nanoseconds duration);
  // The calls since the last take, with the "unlisted" entry last when there
  // is one; the log starts over. A take during a record takes nothing.
  std::vector<StoreCall> take();

  // Runs `call` (a store call), records it under `name` whatever its outcome,
  // and gives its result unchanged.
  template <typename F>
  auto timed(const char* name, F&& call) -> decltype(call()) {
    auto start = std::chrono::steady_clock::now();
    auto result = call();
    auto end = std::chrono::steady_clock::now();
    record(name, start, end > start ? end - start : std::chrono::nanoseconds{0});
    return result;
  }

 private:
  // A re-entrancy check: the log is only touched by the simulation thread.
  bool borrowed_ = false;
  std::vector<StoreCall> calls_;
  std::optional<StoreCall> unlisted_;
};

}  // namespace varnok::world
