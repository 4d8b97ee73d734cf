// Sessions join and leave the world through the shared state. The joins are
// kept here, by identity and ticket, so a leave drops exactly the join it
// names; one lock makes each join's checks and insertion a single step.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "server/net/session_host.h"
#include "server/state/shared_state.h"

namespace varnok {

class SharedSessionHost : public SessionHost {
 public:
  explicit SharedSessionHost(std::shared_ptr<SharedState> state) : state_(std::move(state)) {}

  bool is_player_here(const PlayerUuid& uuid) const override;
  Result<uint64_t, JoinRefusal> join_player(const PlayerUuid& uuid, std::string_view display_name,
                                            uint32_t max_players) override;
  void leave_player(const PlayerUuid& uuid, uint64_t ticket) override;

 private:
  std::shared_ptr<SharedState> state_;
  std::mutex mutex_;
  std::map<std::pair<PlayerUuid, uint64_t>, JoinedPlayer> seats_;
};

}  // namespace varnok
