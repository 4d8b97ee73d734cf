// The state of one connection task, shared by the units that implement it
// (the handshake and join, the in-world step). Nothing outside the task uses it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/net/frame.h"
#include "core/sync.h"
#include "core/wire/client_message.h"
#include "server/net/chunk_view.h"
#include "server/net/connection.h"
#include "server/net/content_slices.h"
#include "server/net/session.h"
#include "server/state/reply_slot.h"

namespace varnok {

// A chunk or summary request queued with the shared state and not yet answered.
struct PendingChunk {
  ChunkPos pos;
  bool summary = false;
  uint8_t level = 0;
  // The view's domain visit when asked; an answer from an earlier visit is stale.
  uint64_t visit = 0;
  ReplyReceiver<ChunkReply> reply;
};

class ConnectionTask {
 public:
  using Outcome = Result<void, ConnectionError>;

  ConnectionTask(std::shared_ptr<net::ByteReader> receive, ConnectionLink& link, std::shared_ptr<SharedState> shared,
                 SessionHost& host, LoginGate::Pass pass, ConnectionOptions options);
  ConnectionTask(const ConnectionTask&) = delete;
  ConnectionTask& operator=(const ConnectionTask&) = delete;
  ~ConnectionTask();

  Outcome run();

 private:
  using Messages = mpsc::Receiver<frame::ReaderItem<wire::ClientMessage>>;

  Outcome loop(Messages& messages);
  // Marks the task finished with `outcome`.
  Outcome end(Outcome outcome);
  Result<void, ConnectionError> write(const wire::ServerMessage& message);
  Outcome write_all(const std::vector<wire::ServerMessage>& out);

  // Handshake and join (connection.cpp).
  Outcome on_message_item(frame::ReaderItem<wire::ClientMessage> item);
  Outcome on_client_message(const wire::ClientMessage& message);
  void join();
  std::vector<wire::ServerMessage> join_messages();
  uint64_t registry_version();
  std::string display_name() const;

  // In the world (connection_step.cpp). An arm answers none when its source
  // had nothing ready.
  std::optional<Outcome> on_kick_arm();
  std::optional<Outcome> on_broadcast_arm();
  Outcome on_step();
  // The player's domain, sky and centre.
  Outcome follow_player(const PlayerUuid& player);
  Outcome deliver_answers();
  void request_chunks();
  Outcome send_outboxes(const PlayerUuid& player);
  Outcome apply_view_distance(const wire::ClientMessage::ViewDistance& asked);
  void apply_request(TickRequest request);

  std::shared_ptr<net::ByteReader> receive_;
  ConnectionLink& link_;
  std::shared_ptr<SharedState> shared_;
  SessionHost& host_;
  LoginGate::Pass pass_;
  ConnectionOptions options_;
  JoinBurst burst_;
  BroadcastSubscriber broadcast_;
  broadcast::Receiver<KickNotice> kicks_;
  std::minstd_rand rng_;

  Session session_;
  std::optional<ChunkView> view_;
  content::ContentQueue content_;
  std::vector<PendingChunk> pending_chunks_;
  std::array<uint8_t, 2> granted_{};
  uint64_t domain_registry_version_ = 0;
  bool finished_ = false;
};

}  // namespace varnok
