/*
 * Brings a server up in dependent steps and takes it down again. Start loads the mods, opens the
 * world file with their materials, settles the seed, then starts the network thread and last the
 * simulation thread; a failing step returns a StartError and later steps don't run. The two
 * threads and the handle share one SharedState and its SimControl, whose stop flag ends the run,
 * while a StopReport carries the outcome of the final save back to the handle. Shutdown, called
 * directly or by the destructor, sets that flag and joins whichever threads the handle still owns.
 */
#include "server/handle/handle.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "server/handle/open_world.h"
#include "server/handle/prepare.h"
#include "server/handle/simulation.h"
#include "server/rcon/server_host.h"
#include "server/startup/shared_setup.h"

namespace varnok {
namespace {

constexpr std::string_view kTarget = "varnok_server::handle";

// A failed draw is reported as a store error against the world file, with the original error kept
// as its cause.
Result<uint64_t, StartError> configured_seed(const ServerOptions& options) {
  auto seed = startup::choose_world_seed(options.seed);
  if (!seed.ok())
    return StartError::store(options.world_path / handle::kWorldFile,
                             Error("could not draw a world seed", std::move(seed).error()));
  return *seed;
}

}  // namespace

Result<ServerHandle, StartError> ServerHandle::start(const ServerOptions& options,
                                                     std::function<void(tick::Phase)> phase_probe) {
  handle::WorldMods world = VARNOK_TRY(handle::load_world_mods(options));
  WorldStore store = VARNOK_TRY(handle::open_world_store(options.world_path, world.materials));
  const uint64_t chosen = VARNOK_TRY(configured_seed(options));
  // Everything after this uses the seed returned here, not the chosen one, which is only an input
  // to settling it against the store.
  const uint64_t seed = VARNOK_TRY(handle::settle_world_seed(store, options.world_path / handle::kWorldFile, chosen));
  handle::PreparedStart prepared =
      VARNOK_TRY(handle::prepare_start(options, std::move(world), std::move(store), seed));
  std::shared_ptr<SharedState> shared = prepared.shared;
  script::DisabledModsHandle disabled_mods;
  std::vector<std::string> unknown_mods;
  // Copied out now because prepared.args is moved into the simulation's arguments below. Without
  // mods the handle stays null and the list empty.
  if (prepared.args.mods) {
    disabled_mods = prepared.args.mods->vm.disabled_mods();
    unknown_mods = prepared.args.mods->unknown_enabled;
  }
  std::shared_ptr<SimControl> control = shared->sim;

  NetworkOptions network_options;
  network_options.bind_addr = options.bind_addr;
  NetworkThread::RuntimeTasks console;
  if (options.rcon) {
    std::vector<rcon::LoadedMod> mods;
    for (const handle::ModDigestEntry& mod : prepared.digests) {
      // Marks a mod as failed when its id is among the load failures. The flag is a snapshot from
      // the start; later failures show up in disabled_mods instead.
      const bool failed = prepared.args.mods &&
                          std::any_of(prepared.args.mods->failures.begin(), prepared.args.mods->failures.end(),
                                      [&](const handle::ModLoadFailure& f) { return f.mod_id == mod.mod_id; });
      mods.push_back({mod.mod_id, mod.version, failed});
    }
    console = rcon::runtime_tasks(*options.rcon, std::move(mods), shared, options.world_path / handle::kWorldFile);
  }
  // Turns both ways of failing, an error result and a thrown system_error, into a StartError. It
  // moves the console tasks away, so it can be called only once.
  auto start_network = [&]() -> Result<NetworkThread, StartError> {
    try {
      auto started = NetworkThread::start(network_options, prepared.certificate, shared, std::move(console));
      if (!started.ok()) return StartError::endpoint(started.error().to_error());
      return std::move(started).value();
    } catch (const std::system_error& e) {
      return StartError::thread("network", Error(e.what()));
    }
  };
  NetworkThread network = VARNOK_TRY(start_network());

  auto args = std::make_shared<sim::SimulationArgs>(std::move(prepared.args));
  args->shared = shared;
  args->control = control;
  // Owned jointly by the simulation's arguments and the handle, so shutdown can still read it
  // after the thread has ended.
  auto stop_report = std::make_shared<StopReport>();
  args->stop_report = stop_report;
  args->phase_probe = std::move(phase_probe);
  OwnedThread simulation;
  try {
    // Capturing the shared_ptr keeps the lambda copyable whatever the arguments hold. The body
    // moves them out, so it must run only once.
    simulation = OwnedThread::spawn("simulation", [args] { sim::run(std::move(*args)); });
  } catch (const std::system_error& e) {
    // The network side is already serving: stop it before giving up, so no
    // stray endpoint holds the port or lets players into a world that never runs.
    control->stop.store(true);
    network.shutdown();
    return StartError::thread("simulation", Error(e.what()));
  }

  log::info(kTarget, "server listening", {{"local_addr", network.local_addr().to_string()}});
  ServerHandle server;
  server.world_path_ = options.world_path;
  server.local_addr_ = network.local_addr();
  server.control_ = std::move(control);
  server.stop_report_ = std::move(stop_report);
  server.shared_ = std::move(shared);
  server.network_.emplace(std::move(network));
  server.simulation_thread_.emplace(std::move(simulation));
  server.fingerprint_ = prepared.certificate.fingerprint;
  server.disabled_mods_ = std::move(disabled_mods);
  server.unknown_mods_ = std::move(unknown_mods);
  return server;
}

bool ServerHandle::shutdown() {
  if (control_) control_->stop.store(true);
  std::optional<std::string> network_panic;
  if (network_) {
    network_panic = network_->shutdown();
    network_.reset();
  }
  std::optional<std::string> simulation_panic;
  if (simulation_thread_) {
    simulation_panic = simulation_thread_->join();
    simulation_thread_.reset();
  }
  // Panics are logged only after both joins, so a network panic doesn't keep the simulation from
  // being waited for.
  if (network_panic) log::error(kTarget, "the network thread panicked", {{"panic", *network_panic}});
  if (simulation_panic) {
    log::error(kTarget, "the simulation thread panicked; the world may be inconsistent", {{"panic", *simulation_panic}});
    simulation_panic_ = simulation_panic;
  }
  // Read after the join, when the simulation can no longer change it. A handle without a report,
  // such as one moved from, counts as saved.
  const bool saved = !stop_report_ || !stop_report_->save_incomplete.load(std::memory_order_acquire);
  return !network_panic && !simulation_panic && saved;
}

// A moved-from optional stays engaged, so the two threads are exchanged for nullopt. With a plain
// move the source's destructor would still see them and call shutdown on hollow values.
ServerHandle::ServerHandle(ServerHandle&& other) noexcept
    : world_path_(std::move(other.world_path_)),
      local_addr_(other.local_addr_),
      control_(std::move(other.control_)),
      stop_report_(std::move(other.stop_report_)),
      shared_(std::move(other.shared_)),
      network_(std::exchange(other.network_, std::nullopt)),
      simulation_thread_(std::exchange(other.simulation_thread_, std::nullopt)),
      fingerprint_(other.fingerprint_),
      simulation_panic_(std::move(other.simulation_panic_)),
      disabled_mods_(std::move(other.disabled_mods_)),
      unknown_mods_(std::move(other.unknown_mods_)) {}

ServerHandle::~ServerHandle() {
  // Both are empty after an explicit shutdown or a move, so nothing is stopped twice. The result
  // is dropped here; call shutdown directly to learn whether the save was complete.
  if (network_ || simulation_thread_) shutdown();
}

}  // namespace varnok
