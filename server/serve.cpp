#include "server/serve.h"

#include <chrono>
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

}  // namespace

Result<void> serve_until_stopped(const ServerOptions& options) {
  auto started = ServerHandle::start(options);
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
  if (!shutdown::stop_and_join_server(std::move(handle))) return Error(kUnclean);
  log::info(kTarget, "world flushed and closed");
  return {};
}

}  // namespace varnok
