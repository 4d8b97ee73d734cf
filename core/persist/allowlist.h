// The allowlist as the world keeps it, so operator changes survive a restart.
// Stored under the meta key "allowlist"; a world that never had one has none,
// and the start then takes the allowlist from the server options.
#pragma once

#include <optional>
#include <set>

#include "core/identity/uuid.h"
#include "core/persist/store.h"

namespace varnok {

struct StoredAllowlist {
  bool enforced = false;
  std::set<PlayerUuid> permitted;
  friend bool operator==(const StoredAllowlist&, const StoredAllowlist&) = default;
};

StoreResult<std::optional<StoredAllowlist>> load_allowlist(WorldStore& store);
StoreResult<void> save_allowlist(WorldStore& store, const StoredAllowlist& allowlist);

// The same on a connection of its own, for a thread that may not touch the
// store's (the console saves while the simulation owns the store).
StoreResult<std::optional<StoredAllowlist>> load_allowlist(sqlite::Connection& conn);
StoreResult<void> save_allowlist(sqlite::Connection& conn, const StoredAllowlist& allowlist);

}  // namespace varnok
