/*
 * Turns elapsed time into numbered ticks. `run_loop` passes the time since its last clock reading
 * to `TickClock::advance`, runs the granted steps back to back, and sleeps when none is due. Time
 * not yet spent stays in the clock's backlog. Stop and pause come in through `SimControl`, and the
 * tick, drop and slowest-tick figures go out the same way.
 */
#include "server/handle/sim_loop.h"

#include <limits>
#include <thread>

#include "core/log.h"

namespace varnok::sim {
namespace {

constexpr std::string_view kTarget = "varnok_server::sim";
constexpr uint64_t kStepNs = static_cast<uint64_t>(kStep.count());

uint64_t non_negative(std::chrono::nanoseconds d) { return d.count() < 0 ? 0 : static_cast<uint64_t>(d.count()); }

}  // namespace

TickGrant TickClock::advance(std::chrono::nanoseconds elapsed) {
  const uint64_t add = non_negative(elapsed);
  // The room left is tested before adding, since an unsigned sum would wrap to a small backlog.
  backlog_ns_ = add > std::numeric_limits<uint64_t>::max() - backlog_ns_ ? std::numeric_limits<uint64_t>::max()
                                                                          : backlog_ns_ + add;
  const uint64_t whole = backlog_ns_ / kStepNs;
  const uint32_t steps = whole > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                      : static_cast<uint32_t>(whole);
  if (steps == 0) return TickGrant{0, 0, std::chrono::nanoseconds(kStepNs - backlog_ns_)};

  TickGrant grant;
  grant.due = steps < kMostStepsPerGrant ? steps : kMostStepsPerGrant;
  // Pays for the granted steps alone: 275 ms grants five and keeps 25 ms.
  backlog_ns_ -= uint64_t{grant.due} * kStepNs;
  grant.dropped = steps - grant.due;
  // Tests the uncapped count: 300 ms is six steps, so one is dropped and nothing is kept.
  if (steps > kMostStepsPerGrant) backlog_ns_ = 0;
  granted_ += grant.due;
  dropped_ += grant.dropped;
  return grant;
}

uint64_t run_loop(SimControl& control, const std::function<void(uint64_t)>& run_tick) {
  using Clock = std::chrono::steady_clock;
  TickClock clock;
  uint64_t tick = 0;
  Clock::time_point previous = Clock::now();

  while (!control.stop.load()) {
    if (control.paused.load()) {
      const Clock::time_point before = Clock::now();
      std::this_thread::sleep_for(kLongestSleep);
      // Taken before the sleep, so a resume owes only the last poll.
      previous = before;
      continue;
    }
    const Clock::time_point now = Clock::now();
    const TickGrant grant = clock.advance(now - previous);
    if (grant.dropped != 0) {
      log::warn(kTarget, "simulation fell behind; dropped ticks rather than chasing them",
                {{"dropped", grant.dropped}, {"total_dropped", clock.dropped()}, {"tick", clock.granted()}});
      control.dropped.store(clock.dropped());
    }
    if (grant.due != 0) {
      // A stop raised during a burst takes effect only after its last tick.
      for (uint32_t i = 0; i < grant.due; ++i) {
        const Clock::time_point t0 = Clock::now();
        run_tick(tick);
        const Clock::time_point t1 = Clock::now();
        ++tick;
        const uint64_t micros = non_negative(t1 - t0) / 1000;
        control.raise_max_tick_micros(micros);
      }
      control.ticks.store(tick);
    } else {
      std::this_thread::sleep_for(grant.wait < kLongestSleep ? grant.wait : kLongestSleep);
    }
    // `now` was read before the ticks or the sleep, so their duration counts in the next round.
    previous = now;
  }
  log::info(kTarget, "simulation stopped", {{"ticks", tick}, {"dropped", clock.dropped()}});
  return tick;
}

}  // namespace varnok::sim
