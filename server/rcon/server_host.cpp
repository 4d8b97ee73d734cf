#include "server/rcon/server_host.h"

#include <asio/ip/address.hpp>

#include "server/rcon/listener.h"

namespace varnok::rcon {
namespace {

// The reply is one line, so the causes go on it too: "world database error"
// alone would not tell the operator what to fix.
Error one_line(const Error& error) { return Error(error.one_line()); }

StoredAllowlist stored_form(const Allowlist& live) { return StoredAllowlist{live.on, live.players}; }

asio::ip::tcp::endpoint endpoint_of(const net::SocketAddr& address) {
  const std::array<uint8_t, 16>& ip = address.ip();
  if (address.is_v6()) return {asio::ip::address_v6(ip), address.port()};
  return {asio::ip::address_v4({ip[0], ip[1], ip[2], ip[3]}), address.port()};
}

}  // namespace

ServerHost::ServerHost(std::shared_ptr<SharedState> shared, const std::filesystem::path& world_database)
    : shared_(std::move(shared)) {
  auto opened = sqlite::Connection::open(world_database);
  if (!opened.ok()) {
    database_error_ = opened.error().to_error().context("could not open " + world_database.string());
    return;
  }
  // The busy timeout lets a save wait out the simulation's own writes.
  auto prepared = WorldStore::set_pragmas(opened.value());
  if (!prepared.ok()) {
    database_error_ = prepared.error().to_error().context("could not open " + world_database.string());
    return;
  }
  database_.emplace(std::move(opened).value());
}

Counters ServerHost::counters() {
  const SimControl& sim = *shared_->sim;
  return {sim.ticks.load(), sim.dropped.load(), sim.max_tick_micros.load()};
}

uint32_t ServerHost::max_players() { return shared_->tables.player_limit; }

std::vector<std::pair<PlayerUuid, std::string>> ServerHost::connected_players() {
  return shared_->connected_players();
}

void ServerHost::request_save() { shared_->sim->save_requested.store(true); }
void ServerHost::request_stop() { shared_->sim->stop.store(true); }
bool ServerHost::stop_requested() { return shared_->sim->stop.load(); }

std::optional<PlayerUuid> ServerHost::holder_of(std::string_view name) {
  auto registry = shared_->identity_registry.lock();
  if (!registry.ok()) return std::nullopt;
  return (*registry)->holder_of(name);
}

bool ServerHost::broadcast_kick(const PlayerUuid& uuid, std::string_view reason) {
  return shared_->broadcast_kick(uuid, std::string(reason));
}

// Any flag with any set is a sound allowlist, so what a holder that panicked
// left behind is still good to show and to edit.
StoredAllowlist ServerHost::allowlist() { return stored_form(*shared_->allowlist.lock_ignoring_poison()); }

Result<StoredAllowlist> ServerHost::edit_allowlist(const AllowlistEdit& edit) {
  std::lock_guard lock(database_mutex_);
  if (!database_) return one_line(*database_error_);
  StoredAllowlist next = allowlist();
  switch (edit.kind) {
    case AllowlistEdit::Kind::Enforce: next.enforced = edit.enforced; break;
    case AllowlistEdit::Kind::Add: next.permitted.insert(edit.uuid); break;
    case AllowlistEdit::Kind::Remove: next.permitted.erase(edit.uuid); break;
  }
  // Stored first: a change that only lived in memory would be undone by the
  // next restart without anyone being told.
  auto saved = save_allowlist(*database_, next);
  if (!saved.ok()) return one_line(saved.error().to_error());
  auto live = shared_->allowlist.lock_ignoring_poison();
  live->on = next.enforced;
  live->players = next.permitted;
  return next;
}

Result<RconHost::RenameOutcome, KeySetError> ServerHost::rename(std::string_view from, std::string_view to) {
  auto registry = shared_->identity_registry.lock();
  if (!registry.ok()) return RenameOutcome::NoSuchName;
  return rename_in(**registry, from, to);
}

Result<void, KeySetError> ServerHost::rebind(const PlayerUuid& uuid, const identity::PublicKey& key, int64_t now) {
  auto registry = shared_->identity_registry.lock();
  if (!registry.ok()) return KeySetError::of(KeySetError::Kind::UnknownIdentity);
  return (*registry)->rebind(uuid, key, now);
}

NetworkThread::RuntimeTasks runtime_tasks(const RconOptions& options, std::vector<LoadedMod> loaded_mods,
                                          std::shared_ptr<SharedState> shared,
                                          std::filesystem::path world_database) {
  // One allocation owns the host and the context that points at it, so every
  // session's reference to the context keeps the host alive too.
  struct Console {
    Console(std::shared_ptr<SharedState> shared, const std::filesystem::path& database)
        : host(std::move(shared), database) {}
    ServerHost host;
    RconContext context;
  };
  auto console = std::make_shared<Console>(std::move(shared), world_database);
  // Trimmed as the configuration check measured it and as a session trims
  // what it is sent: blanks around the token in the file are not part of it.
  console->context.token = std::string(trim(options.token));
  console->context.loaded_mods = std::move(loaded_mods);
  console->context.host = &console->host;
  std::shared_ptr<const RconContext> context(console, &console->context);
  asio::ip::tcp::endpoint bind = endpoint_of(options.bind_addr);
  return [bind, context](asio::io_context& io) { spawn_listener(io, bind, context); };
}

StoreResult<StoredAllowlist> starting_allowlist(WorldStore& store, const ServerOptions& options) {
  std::optional<StoredAllowlist> stored = VARNOK_TRY(load_allowlist(store));
  if (stored) return std::move(*stored);
  return StoredAllowlist{options.allowlist_enforced, options.allowlist};
}

}  // namespace varnok::rcon
