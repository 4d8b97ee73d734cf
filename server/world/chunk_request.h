// A connection's request for a chunk or a chunk summary, as the chunk-serving
// step sees it, and what serving needs of the state it shares with the
// connection tasks: the request queue and the light broadcast to watchers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos.h"
#include "core/wire/server_message.h"
#include "core/wire/session_records.h"
#include "server/world/server_world.h"

namespace varnok::world {

// The answer to one request. A summary answer carries the summary bytes in
// `blob` and nothing else.
struct ChunkPayload {
  std::vector<uint8_t> blob;
  std::vector<uint8_t> fluid;
  std::optional<wire::ChunkFog> fog;
  // Wholly one non-air material that neither lets light through nor gives any.
  bool dark = false;
  Tint tint;
  // The chunk's light layer when it was lit before the request: unchanged,
  // so only the asker needs it, and every client that holds the chunk has it.
  std::optional<std::vector<uint8_t>> light;
};

// Where the answer goes: the asking connection's one-shot reply. An asker
// that has gone away drops the answer.
class ChunkReply {
 public:
  virtual ~ChunkReply() = default;
  virtual void send(std::optional<ChunkPayload> answer) = 0;
};

struct ChunkRequest {
  std::string domain;
  std::unique_ptr<ChunkReply> reply;
  ChunkPos pos;
  bool summary = false;
  uint8_t level = 0;  // summary requests
};

// Answers through the request's reply, once.
inline void answer(ChunkRequest& request, std::optional<ChunkPayload> payload) {
  if (!request.reply) return;
  auto reply = std::move(request.reply);
  reply->send(std::move(payload));
}

// The shared state's side of chunk serving.
class ChunkRequestQueue {
 public:
  virtual ~ChunkRequestQueue() = default;
  // At most 22 queued requests, at most 5 of them summaries, oldest first.
  virtual std::vector<ChunkRequest> take_chunk_requests() = 0;
  // Puts requests back at the front, in their order.
  virtual void requeue_chunk_requests(std::vector<ChunkRequest> requests) = 0;
};

class ChunkWatchers {
 public:
  virtual ~ChunkWatchers() = default;
  // To the connections that watch the message's chunk in that domain.
  virtual void broadcast_to_chunk_watchers(std::string_view domain, wire::ServerMessage message) = 0;
};

}  // namespace varnok::world
