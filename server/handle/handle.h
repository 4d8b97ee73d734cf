// A running server: `ServerHandle::start` turns options into a world with its
// mods loaded, the QUIC endpoint bound and two threads running, "network"
// (the connections) and "simulation" (the fixed-step loop that owns the
// world). `shutdown` stops both, network first, and says whether they ended
// cleanly; dropping a running handle shuts it down the same way.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/net/socket_addr.h"
#include "core/panic.h"
#include "core/script/disabled_mods.h"
#include "server/handle/options.h"
#include "server/handle/stop_report.h"
#include "server/net/endpoint.h"
#include "server/state/shared_state.h"
#include "server/state/sim_control.h"
#include "server/tick/tick.h"

namespace varnok {

class ServerHandle {
 public:
  // Runs every phase of the start on the calling thread and returns once
  // both threads run.
  // `phase_probe` sees every phase of every tick as it starts (for tests).
  static Result<ServerHandle, StartError> start(const ServerOptions& options,
                                                std::function<void(tick::Phase)> phase_probe = {});

  // The handle moved from is left with nothing to shut down.
  ServerHandle(ServerHandle&& other) noexcept;
  ServerHandle& operator=(ServerHandle&&) = delete;
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;
  ~ServerHandle();

  // Stops the server: the stop flag, the endpoint closed with "server
  // shutting down", thread "network" joined, then thread "simulation" (which
  // saves the world as it ends). True when neither thread panicked and the
  // final save wrote everything; a second call joins nothing and answers the same.
  bool shutdown();

  const std::filesystem::path& world_path() const { return world_path_; }
  const net::SocketAddr& local_addr() const { return local_addr_; }
  const std::shared_ptr<SimControl>& control() const { return control_; }
  // How the simulation thread ended, once it has.
  const std::shared_ptr<const StopReport>& stop_report() const { return stop_report_; }
  const std::shared_ptr<SharedState>& shared() const { return shared_; }
  const std::array<uint8_t, 32>& fingerprint() const { return fingerprint_; }
  // What the simulation thread panicked with, once `shutdown` has joined it.
  const std::optional<std::string>& simulation_panic() const { return simulation_panic_; }
  // The mods the simulation's VM has disabled, each with why: those that
  // failed to load, and those whose code fails while the world runs, as they
  // fail. Readable from any thread, also after the server stopped; null for a
  // world run without mods.
  const script::DisabledModsHandle& disabled_mods() const { return disabled_mods_; }
  // The ids of `enabled_mods` that no mod in the mod directory has.
  const std::vector<std::string>& unknown_mods() const { return unknown_mods_; }

 private:
  ServerHandle() = default;

  std::filesystem::path world_path_;
  net::SocketAddr local_addr_;
  std::shared_ptr<SimControl> control_;
  std::shared_ptr<const StopReport> stop_report_;
  std::shared_ptr<SharedState> shared_;
  // The endpoint and thread "network".
  std::optional<NetworkThread> network_;
  std::optional<OwnedThread> simulation_thread_;
  std::array<uint8_t, 32> fingerprint_{};
  std::optional<std::string> simulation_panic_;
  script::DisabledModsHandle disabled_mods_;
  std::vector<std::string> unknown_mods_;
};

}  // namespace varnok
