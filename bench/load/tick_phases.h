// The server's ticks as a load run sees them through the tick's phase
// callback: each tick's length, from the start of its first phase to the
// start of its last (which only saves fluid), and each phase's share, from
// its start to the next phase's start. Only ticks that begin while the
// window is open count.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "server/tick/tick.h"

namespace varnok::load {

inline constexpr std::size_t kPhaseCount = static_cast<std::size_t>(tick::Phase::SaveFluid) + 1;

struct TickSamples {
  std::vector<std::chrono::steady_clock::duration> ticks;
  // Per phase, one sample for every counted tick that ran the phase.
  std::array<std::vector<std::chrono::steady_clock::duration>, kPhaseCount> phases;
};

class TickRecorder {
 public:
  // Called by the simulation thread at the start of every phase.
  void on_phase(tick::Phase phase);
  void open();
  // The samples so far; the window stays open and counts afresh.
  TickSamples split();
  TickSamples close();

 private:
  using Clock = std::chrono::steady_clock;
  void close_tick();

  std::mutex mutex_;
  bool open_ = false;
  bool counted_ = false;
  std::optional<Clock::time_point> tick_start_;
  std::optional<tick::Phase> last_;
  Clock::time_point last_start_;
  TickSamples samples_;
};

std::chrono::steady_clock::duration percentile(std::vector<std::chrono::steady_clock::duration> samples, double p);

// Tick p50/p90/p99/max, then the phases that took the most time in all;
// `while_what` names the window ("while serving").
void print_ticks(std::FILE* out, const TickSamples& samples, const char* while_what);

}  // namespace varnok::load
