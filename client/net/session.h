// The session task: everything that happens on one connection once it is
// open. It greets the server, proves the player's identity, fetches what the
// join burst names, joins once the block textures are at hand (or 20 s after
// the greeting), then checks and decodes every server message into one event
// for the game and turns the game's commands into client messages. Every
// session ends with exactly one `Disconnected` event.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/cache/content_cache.h"
#include "client/net/events.h"
#include "client/net/handle.h"
#include "client/net/runtime.h"
#include "client/trust/known_hosts.h"
#include "core/identity/key.h"
#include "core/net/stream.h"
#include "core/sync.h"
#include "core/wire/session_records.h"

namespace varnok::client::net {

// Counted from the end of the greeting: after this the client joins with
// whatever textures it has.
inline constexpr std::chrono::seconds kTextureDeadline{20};
// How long a session whose send failed still hands on what the server sent before it closed,
// when the stream does not end first: a kick's message may be on its way behind a command.
inline constexpr std::chrono::seconds kDrainWait{1};
// The block textures a session fetches, by their announced sizes: the atlas
// keeps 16x16 of each, so this is generous for any texture pack and keeps a
// table of thousands of huge textures from costing gigabytes of work.
inline constexpr uint64_t kMaxTextureFetchBytes = uint64_t{64} << 20;
// The most hashes the server takes in one request; longer lists go out in parts.
inline constexpr std::size_t kMaxHashesPerRequest = 1024;

// How the peer closed the connection.
struct PeerClose {
  std::uint64_t code = 0;
  std::string reason;
};

// The connection a session runs over, apart from the transport itself.
struct SessionLink {
  std::shared_ptr<varnok::net::ByteReader> receive;
  std::shared_ptr<varnok::net::ByteWriter> send;
  // The player leaves: deliver what was written, finish the sending half when
  // `finish` (nothing else writes to it any more), close with code 0 and
  // "bye", and wait, bounded, until the close is complete.
  std::function<void(bool finish)> leave;
  // Once the stream has failed: waits, bounded, for the connection's end and
  // answers the application code and reason the peer closed it with; none when
  // the peer gave no reason (a lost connection, a timeout, a close from this
  // side). Links without a transport of their own leave it empty.
  std::function<std::optional<PeerClose>()> peer_close;
  std::string address;
  trust::Fingerprint fingerprint{};
  bool first_contact = false;
  // Whatever must live as long as the session (the transport's client).
  std::shared_ptr<void> keep_alive;
};

struct SessionParams {
  SessionLink link;
  // The runtime is where pictures, models and sounds are decoded.
  SessionInputs inputs;
  // How long after the greeting the client waits for the block textures.
  std::chrono::milliseconds texture_deadline = kTextureDeadline;
  std::chrono::milliseconds drain_wait = kDrainWait;
};

// Runs on the calling thread until the session ends.
void run_session(SessionParams params);

// The session over a QUIC connection, as `connect_blocking` starts it. The
// leave waits at most about 1.5 s for the close, inside the 2 s the handle
// gives its runtime when it is dropped.
void run_session(SessionStart start);

// The player's text for a rejection.
std::string rejection_text(const wire::RejectReason& reason);
// "the server closed the connection"
std::string server_closed_text();

}  // namespace varnok::client::net
