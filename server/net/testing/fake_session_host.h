// Test support: an in-memory session host holding who is in the world, with
// the same all-or-nothing join the shared state promises.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "server/net/session_host.h"

namespace varnok::testing {

// One mutex guards the map and the ticket counter, so a join's checks and its insert are one step
// to every other thread.
class FakeSessionHost : public SessionHost {
 public:
  struct Entry {
    std::string name;
    uint64_t ticket = 0;
  };

  bool is_player_here(const PlayerUuid& uuid) const override {
    std::lock_guard lock(mutex_);
    return players_.contains(uuid);
  }

  Result<uint64_t, JoinRefusal> join_player(const PlayerUuid& uuid, std::string_view display_name,
                                            uint32_t max_players) override {
    std::lock_guard lock(mutex_);
    // Presence is tested before room, so a player who is already in a full host gets
    // `AlreadyHere`, not `Full`.
    if (players_.contains(uuid)) return JoinRefusal::AlreadyHere;
    if (players_.size() >= max_players) return JoinRefusal::Full;
    // Tickets start at 1 and rise with each join, so an `Entry`'s default of 0 matches none handed
    // out.
    uint64_t ticket = ++last_ticket_;
    players_[uuid] = Entry{std::string(display_name), ticket};
    return ticket;
  }

  void leave_player(const PlayerUuid& uuid, uint64_t ticket) override {
    std::lock_guard lock(mutex_);
    auto it = players_.find(uuid);
    // The ticket must match: when a player joined with 1, left and rejoined with 2, a late leave
    // carrying 1 keeps the new entry.
    if (it != players_.end() && it->second.ticket == ticket) players_.erase(it);
  }

  // Gives a copy, so the caller can walk it without the lock.
  std::map<PlayerUuid, Entry> players() const {
    std::lock_guard lock(mutex_);
    return players_;
  }
  uint32_t count() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(players_.size());
  }

 private:
  mutable std::mutex mutex_;
  std::map<PlayerUuid, Entry> players_;
  uint64_t last_ticket_ = 0;
};

}  // namespace varnok::testing
