// The console's time: the deadline of a connection that has not
// authenticated, the pause after a wrong token, and how often a refusal is
// logged all fall due on one clock. A server runs on the steady clock; a test
// holds its own still and moves it on when it chooses.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace varnok::rcon {

class RconClock {
 public:
  using Clock = std::chrono::steady_clock;

  // Dropping it, or `cancel`, keeps its call from running (once it has not
  // started yet); both only from the executor it was armed for.
  class Alarm {
   public:
    virtual ~Alarm() = default;
    virtual void cancel() = 0;
  };

  virtual ~RconClock() = default;
  virtual Clock::time_point now() = 0;
  // `due` runs through `executor` once `after` has passed on this clock.
  virtual std::unique_ptr<Alarm> arm(const asio::any_io_executor& executor, Clock::duration after,
                                     std::function<void()> due) = 0;

  // The steady clock with asio's timers.
  static std::shared_ptr<RconClock> steady();
};

// Suspends the calling coroutine, which runs on a strand, until `after` has
// passed on `clock`.
asio::awaitable<void> wait_on(RconClock& clock, RconClock::Clock::duration after);

}  // namespace varnok::rcon
