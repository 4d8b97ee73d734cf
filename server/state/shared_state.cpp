#include "server/state/shared_state.h"

namespace varnok {

SharedState::~SharedState() = default;

SharedState::SharedState(SharedTables t, std::shared_ptr<SimControl> control)
    : tables(std::move(t)),
      sim(control ? std::move(control) : std::make_shared<SimControl>()),
      players(std::make_shared<Guarded<PlayerMap>>("the players map")),
      // The channels' first receivers are dropped at once: only connection
      // tasks subscribe, so a send with no connection reaches nobody.
      broadcast_sender_(broadcast::channel<BroadcastItem>(tables.broadcast_capacity).first),
      kick_sender_(broadcast::channel<KickNotice>(kKickCapacity).first),
      journal_(kJournalRings * tables.broadcast_capacity, kJournalChunks) {}

}  // namespace varnok
