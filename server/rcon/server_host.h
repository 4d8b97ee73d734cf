// The console over a running server: counters and flags from the simulation's
// control record, players, identities and the allowlist from the shared
// state, and the allowlist kept in step with the world database.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/persist/allowlist.h"
#include "core/persist/sqlite.h"
#include "server/handle/options.h"
#include "server/net/endpoint.h"
#include "server/rcon/commands.h"
#include "server/rcon/host.h"
#include "server/state/shared_state.h"

namespace varnok::rcon {

class ServerHost final : public RconHost {
 public:
  // Opens a connection of its own on `world_database`, since the simulation
  // thread owns the store's. When it cannot be opened the console still runs
  // and every allowlist edit answers why it cannot be saved.
  ServerHost(std::shared_ptr<SharedState> shared, const std::filesystem::path& world_database);

  Counters counters() override;
  uint32_t max_players() override;
  std::vector<std::pair<PlayerUuid, std::string>> connected_players() override;

  void request_save() override;
  void request_stop() override;
  bool stop_requested() override;

  std::optional<PlayerUuid> holder_of(std::string_view name) override;
  bool broadcast_kick(const PlayerUuid& uuid, std::string_view reason) override;

  StoredAllowlist allowlist() override;
  Result<StoredAllowlist> edit_allowlist(const AllowlistEdit& edit) override;

  Result<RenameOutcome, KeySetError> rename(std::string_view from, std::string_view to) override;
  Result<void, KeySetError> rebind(const PlayerUuid& uuid, const identity::PublicKey& key, int64_t now) override;

 private:
  std::shared_ptr<SharedState> shared_;
  // Held for a whole edit, from reading the allowlist to storing the result:
  // only the console changes the allowlist, so edits never lose each other.
  std::mutex database_mutex_;
  std::optional<sqlite::Connection> database_;
  std::optional<Error> database_error_;  // why `database_` is missing
};

// Puts the console's listener on the network runtime at `options.bind_addr`.
// The host and the context live as long as the listener or any session does.
NetworkThread::RuntimeTasks runtime_tasks(const RconOptions& options, std::vector<LoadedMod> loaded_mods,
                                          std::shared_ptr<SharedState> shared,
                                          std::filesystem::path world_database);

// The allowlist a server starts with: the one the world keeps when it has one
// (the console's changes survive a restart), else the options'.
StoreResult<StoredAllowlist> starting_allowlist(WorldStore& store, const ServerOptions& options);

}  // namespace varnok::rcon
