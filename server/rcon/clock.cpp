#include "server/rcon/clock.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace varnok::rcon {
namespace {

class SteadyAlarm final : public RconClock::Alarm {
 public:
  SteadyAlarm(const asio::any_io_executor& executor, RconClock::Clock::duration after, std::function<void()> due)
      : timer_(executor, after) {
    timer_.async_wait([due = std::move(due)](const std::error_code& ec) {
      if (!ec) due();
    });
  }
  void cancel() override { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

class SteadyClock final : public RconClock {
 public:
  Clock::time_point now() override { return Clock::now(); }
  std::unique_ptr<Alarm> arm(const asio::any_io_executor& executor, Clock::duration after,
                             std::function<void()> due) override {
    return std::make_unique<SteadyAlarm>(executor, after, std::move(due));
  }
};

}  // namespace

std::shared_ptr<RconClock> RconClock::steady() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

asio::awaitable<void> wait_on(RconClock& clock, RconClock::Clock::duration after) {
  const auto executor = co_await asio::this_coro::executor;
  // A timer that never expires of itself: the alarm ends the wait by
  // cancelling it. Both run on the coroutine's executor, a strand, so the
  // alarm cannot come between arming and waiting.
  asio::steady_timer woken(executor, RconClock::Clock::time_point::max());
  auto alarm = clock.arm(executor, after, [&woken] { woken.cancel(); });
  std::error_code ignored;
  co_await woken.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace varnok::rcon
