// What the RCON console may do to a running server. The session calls these
// from the network runtime's threads, so every implementation must be
// thread-safe and must not wait on the simulation thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/identity/keyset.h"
#include "core/identity/uuid.h"
#include "core/persist/allowlist.h"

namespace varnok::rcon {

struct Counters {
  uint64_t ticks = 0;
  uint64_t dropped = 0;
  uint64_t max_tick_micros = 0;
};

// One allowlist edit, applied atomically under the allowlist lock.
struct AllowlistEdit {
  enum class Kind : uint8_t { Enforce, Add, Remove };
  Kind kind = Kind::Enforce;
  bool enforced = false;  // Enforce
  PlayerUuid uuid;        // Add, Remove
};

class RconHost {
 public:
  virtual ~RconHost() = default;

  virtual Counters counters() = 0;
  virtual uint32_t max_players() = 0;
  // Ascending by UUID.
  virtual std::vector<std::pair<PlayerUuid, std::string>> connected_players() = 0;

  virtual void request_save() = 0;
  virtual void request_stop() = 0;
  virtual bool stop_requested() = 0;

  // The identity holding the display name, matched exactly.
  virtual std::optional<PlayerUuid> holder_of(std::string_view name) = 0;
  // Sends the kick notice to every connection task; false when none listens.
  // Also how the console ends the sessions of a rebound or no longer
  // permitted player.
  virtual bool broadcast_kick(const PlayerUuid& uuid, std::string_view reason) = 0;

  virtual StoredAllowlist allowlist() = 0;
  // Applies the edit, saves the whole allowlist to the world database and
  // answers the allowlist after the edit. A failed save leaves the allowlist
  // unchanged, so memory and the world never disagree.
  virtual Result<StoredAllowlist> edit_allowlist(const AllowlistEdit& edit) = 0;

  // Both under the identity registry's lock: the old name's holder, whether
  // the new name is held by someone else, and the change happen as one step.
  // A change to another name is refused (WouldNotLast): every join claims the
  // name the player's client sends, so it would undo the change.
  enum class RenameOutcome : uint8_t { Renamed, NoSuchName, NameHeld, WouldNotLast };
  virtual Result<RenameOutcome, KeySetError> rename(std::string_view from, std::string_view to) = 0;
  // Revokes every key of the identity as of `now` (seconds since the Unix
  // epoch) and makes `key` its only active root key.
  virtual Result<void, KeySetError> rebind(const PlayerUuid& uuid, const identity::PublicKey& key, int64_t now) = 0;
};

}  // namespace varnok::rcon
