#include "server/handle/handle.h"

#include <system_error>
#include <utility>

#include "core/crypto.h"
#include "core/log.h"
#include "server/cert.h"
#include "server/handle/network.h"
#include "server/handle/open_world.h"
#include "server/handle/simulation.h"

namespace varnok {
namespace {

constexpr std::string_view kTarget = "varnok_server::handle";

uint64_t configured_seed(const ServerOptions& options) {
  if (options.seed) return *options.seed;
  std::array<uint8_t, 8> bytes{};
  if (!fill_secure_random(bytes).ok()) panic("the system random source failed");
  uint64_t seed = 0;
  for (size_t i = 0; i < 8; ++i) seed |= uint64_t{bytes[i]} << (8 * i);
  return seed;
}

// The tables clients are sent when they join and the rules the tick plays by.
SharedTables start_tables(const ServerOptions& options, handle::WorldMods& world) {
  SharedTables tables;
  for (const handle::ModDigestEntry& mod : world.digests)
    tables.join.mods.push_back({mod.mod_id, mod.version, mod.content_digest});
  tables.join.tools = handle::tool_table(world.mods ? &world.mods->vm : nullptr);
  tables.content_index = world.content_index;
  tables.player_limit = options.max_players;
  tables.view_distance = options.view_distance;
  tables.vertical_view_distance = options.vertical_view_distance;
  for (const std::string& text : options.operators) {
    auto uuid = PlayerUuid::parse(text);
    if (uuid.ok()) tables.operators.insert(*uuid);
  }
  return tables;
}

Result<ServerCertificate, StartError> load_certificate(const ServerOptions& options) {
  auto certificate = cert::load_or_create(options.cert_dir.value_or(options.world_path));
  if (!certificate.ok()) return StartError::certificate(certificate.error().to_error());
  return std::move(certificate).value();
}

Result<std::shared_ptr<SharedState>, StartError> build_shared_state(const ServerOptions& options,
                                                                    SharedTables tables, WorldStore& store,
                                                                    uint64_t seed) {
  auto identities = IdentityRegistry::load(store);
  if (!identities.ok()) return StartError::identities(identities.error().to_error());
  auto control = std::make_shared<SimControl>();
  auto shared = std::make_shared<SharedState>(std::move(tables), control);
  shared->world_seed.store(seed);
  if (auto registry = shared->identity_registry.lock(); registry.ok())
    **registry = std::move(identities->registry);
  if (auto allowlist = shared->allowlist.lock(); allowlist.ok()) {
    (*allowlist)->on = options.allowlist_enforced;
    (*allowlist)->players = options.allowlist;
  }
  return shared;
}

}  // namespace

Result<ServerHandle, StartError> ServerHandle::start(const ServerOptions& options,
                                                     std::function<void(tick::Phase)> phase_probe) {
  handle::WorldMods world = VARNOK_TRY(handle::load_world_mods(options));
  WorldStore store = VARNOK_TRY(handle::open_world_store(options.world_path, world.materials));
  const uint64_t seed =
      VARNOK_TRY(handle::settle_world_seed(store, options.world_path / handle::kWorldFile, configured_seed(options)));

  SharedTables tables = start_tables(options, world);
  const ServerCertificate certificate = VARNOK_TRY(load_certificate(options));
  tables.cert_fingerprint = certificate.fingerprint;
  std::shared_ptr<SharedState> shared = VARNOK_TRY(build_shared_state(options, std::move(tables), store, seed));
  std::shared_ptr<SimControl> control = shared->sim;

  handle::NetworkSide network = VARNOK_TRY(handle::start_network(options.bind_addr, certificate, shared));

  auto args = std::make_shared<sim::SimulationArgs>();
  args->store = std::move(store);
  args->seed = seed;
  for (size_t id = 0; id < world.materials.names().size(); ++id)
    args->material_names.emplace(world.materials.names()[id], static_cast<MaterialId>(id));
  if (world.mods) args->domain_templates = world.mods->vm.read_domains();
  if (world.mods) args->mods.emplace(std::move(*world.mods));
  args->shared = shared;
  args->control = control;
  args->phase_probe = std::move(phase_probe);
  OwnedThread simulation;
  try {
    simulation = OwnedThread::spawn("simulation", [args] { sim::run(std::move(*args)); });
  } catch (const std::system_error& e) {
    // The network side is already serving: stop it before giving up, so no
    // stray endpoint holds the port or lets players into a world that never runs.
    control->stop.store(true);
    handle::close_endpoint(*network.endpoint);
    network.thread.join();
    return StartError::thread("simulation", Error(e.what()));
  }

  log::info(kTarget, "server listening", {{"local_addr", network.local_addr.to_string()}});
  ServerHandle server;
  server.world_path_ = options.world_path;
  server.local_addr_ = network.local_addr;
  server.control_ = std::move(control);
  server.endpoint_ = std::move(network.endpoint);
  server.shared_ = std::move(shared);
  server.network_thread_.emplace(std::move(network.thread));
  server.simulation_thread_.emplace(std::move(simulation));
  server.fingerprint_ = certificate.fingerprint;
  return server;
}

bool ServerHandle::shutdown() {
  if (control_) control_->stop.store(true);
  if (endpoint_) handle::close_endpoint(*endpoint_);
  std::optional<std::string> network_panic;
  if (network_thread_) {
    network_panic = network_thread_->join();
    network_thread_.reset();
  }
  std::optional<std::string> simulation_panic;
  if (simulation_thread_) {
    simulation_panic = simulation_thread_->join();
    simulation_thread_.reset();
  }
  if (network_panic) log::error(kTarget, "the network thread panicked", {{"panic", *network_panic}});
  if (simulation_panic) {
    log::error(kTarget, "the simulation thread panicked; the world may be inconsistent", {{"panic", *simulation_panic}});
    simulation_panic_ = simulation_panic;
  }
  return !network_panic && !simulation_panic;
}

ServerHandle::ServerHandle(ServerHandle&& other) noexcept
    : world_path_(std::move(other.world_path_)),
      local_addr_(other.local_addr_),
      control_(std::move(other.control_)),
      endpoint_(std::move(other.endpoint_)),
      shared_(std::move(other.shared_)),
      simulation_thread_(std::exchange(other.simulation_thread_, std::nullopt)),
      network_thread_(std::exchange(other.network_thread_, std::nullopt)),
      fingerprint_(other.fingerprint_),
      simulation_panic_(std::move(other.simulation_panic_)) {}

ServerHandle::~ServerHandle() {
  if (network_thread_ || simulation_thread_) shutdown();
}

}  // namespace varnok
