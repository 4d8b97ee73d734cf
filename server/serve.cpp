#include "server/serve.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/log.h"
#include "server/handle/handle.h"
#include "server/handle/sim_loop.h"
#include "server/shutdown.h"

namespace varnok {
namespace {

constexpr const char* kTarget = "server";
constexpr auto kTickRateHz = std::chrono::seconds(1) / sim::kStep;
constexpr const char* kUnclean = "the server did not shut down cleanly; the last save may be incomplete";

[[noreturn]] void give_up_stopping(std::string_view why) {
  log::error(kTarget, kUnclean, {{"reason", why}});
  // The simulation thread cannot be joined (it is stuck, or the operator will
  // not wait for it), so nothing that would wait for it may run: no
  // destructors, no exit handlers.
  std::_Exit(1);
}

// Watches a stop in progress: a simulation that has not left its tick loop
// within the grace time, or a second signal, ends the program at once. Ends
// when `done` is set.
void watch_the_stop(mpsc::Receiver<shutdown::Signal>& signals, const StopReport& report,
                    const std::atomic<bool>& done) {
  const auto deadline = std::chrono::steady_clock::now() + shutdown::kStopGrace;
  while (!done.load(std::memory_order_acquire)) {
    auto received = signals.recv_for(shutdown::kStopFlagPoll);
    if (done.load(std::memory_order_acquire)) return;
    if (received.ok()) give_up_stopping("a second stop signal");
    if (!report.ticks_ended.load(std::memory_order_acquire) && std::chrono::steady_clock::now() >= deadline)
      give_up_stopping("the simulation did not stop in time");
    // A channel left without senders answers at once: wait out the poll here.
    if (!received.ok() && received.error().kind == mpsc::RecvError::Kind::Closed)
      std::this_thread::sleep_for(shutdown::kStopFlagPoll);
  }
}

}  // namespace

Result<void> serve_until_stopped(const ServerOptions& options, std::function<void(tick::Phase)> phase_probe) {
  auto started = ServerHandle::start(options, std::move(phase_probe));
  if (!started.ok()) return started.error().to_error();
  ServerHandle handle = std::move(started).value();

  // A server nobody can stop in order would only ever end by being killed,
  // losing what its final save would have kept: stop it now instead.
  auto signals = shutdown::install_signal();
  if (!signals.ok()) {
    if (!shutdown::stop_and_join_server(std::move(handle))) log::error(kTarget, kUnclean);
    return std::move(signals).error();
  }
  log::info(kTarget, "server running — waiting for shutdown signal (ctrl-c or SIGTERM)",
            {{"local_addr", handle.local_addr().to_string()}, {"tick_rate_hz", static_cast<long long>(kTickRateHz)}});

  shutdown::wait_for_stop(*signals, *handle.control());
  const SimControl& control = *handle.control();
  log::info(kTarget, "shutting down",
            {{"ticks", static_cast<unsigned long long>(control.ticks.load(std::memory_order_relaxed))},
             {"dropped", static_cast<unsigned long long>(control.dropped.load(std::memory_order_relaxed))}});
  std::shared_ptr<const StopReport> watched = handle.stop_report();
  std::atomic<bool> done{false};
  std::thread watchdog([&] { watch_the_stop(*signals, *watched, done); });
  const bool clean = shutdown::stop_and_join_server(std::move(handle));
  done.store(true, std::memory_order_release);
  watchdog.join();
  if (!clean) return Error(kUnclean);
  log::info(kTarget, "world flushed and closed");
  return {};
}

}  // namespace varnok
