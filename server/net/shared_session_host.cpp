/*
 * Turns a join into a ticket and a leave into the destruction of the stored join, which is what
 * takes the player out of the shared state.
 */
#include "server/net/shared_session_host.h"

#include <optional>
#include <string>

namespace varnok {

bool SharedSessionHost::is_player_here(const PlayerUuid& uuid) const { return state_->is_player_here(uuid); }

Result<uint64_t, JoinRefusal> SharedSessionHost::join_player(const PlayerUuid& uuid, std::string_view display_name,
                                                             uint32_t max_players) {
  std::lock_guard lock(mutex_);
  // Checked before the count, so a player already here gets AlreadyHere even when the world is
  // full.
  if (state_->is_player_here(uuid)) return JoinRefusal::AlreadyHere;
  if (state_->joined.load(std::memory_order_acquire) >= max_players) return JoinRefusal::Full;
  JoinedPlayer joined = state_->join_player(uuid, std::string(display_name));
  // Read before the move below hands the join to the map.
  const uint64_t ticket = joined.session();
  seats_.emplace(std::pair{uuid, ticket}, std::move(joined));
  return ticket;
}

void SharedSessionHost::leave_player(const PlayerUuid& uuid, uint64_t ticket) {
  // Dropped outside the lock: leaving takes the shared state's own locks.
  std::optional<JoinedPlayer> leaving;
  {
    std::lock_guard lock(mutex_);
    auto it = seats_.find(std::pair{uuid, ticket});
    // An unknown or already used ticket changes nothing.
    if (it == seats_.end()) return;
    leaving.emplace(std::move(it->second));
    seats_.erase(it);
  }
}

}  // namespace varnok
