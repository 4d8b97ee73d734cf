// Chunk serving works on its own request and watcher interfaces; these put
// the shared state behind them, so the connections' queued requests are
// answered through their reply slots and light reaches the watching
// connections.
#pragma once

#include <vector>

#include "server/state/shared_state.h"
#include "server/world/chunk_request.h"

namespace varnok::tick {

class SharedChunkRequests final : public world::ChunkRequestQueue {
 public:
  explicit SharedChunkRequests(SharedState& shared) : shared_(shared) {}
  std::vector<world::ChunkRequest> take_chunk_requests() override;
  // A request already answered has no reply left and is not queued again.
  void requeue_chunk_requests(std::vector<world::ChunkRequest> requests) override;

 private:
  SharedState& shared_;
};

class SharedChunkWatchers final : public world::ChunkWatchers {
 public:
  explicit SharedChunkWatchers(SharedState& shared) : shared_(shared) {}
  void broadcast_to_chunk_watchers(std::string_view domain, wire::ServerMessage message) override {
    shared_.broadcast_to_chunk_watchers(domain, std::move(message));
  }

 private:
  SharedState& shared_;
};

// A chunk answer as the connection task reads it from its reply slot.
ChunkAnswer to_chunk_answer(world::ChunkPayload payload);

}  // namespace varnok::tick
