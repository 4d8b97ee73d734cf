// A swarm of game clients for load runs: each logs in over QUIC with an
// identity of its own, joins, asks for the client's default view and counts
// the chunks it is sent until every chunk of its view has arrived. Loopback
// only: the swarm is a measuring tool, never a way to flood someone's server.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "bench/load/gate_crowd.h"
#include "core/net/socket_addr.h"

namespace varnok::load {

using Clock = std::chrono::steady_clock;

inline constexpr uint32_t kMostClients = 256;

struct SwarmOptions {
  net::SocketAddr server;
  // The fingerprint of the server's certificate: the only one trusted.
  std::array<uint8_t, 32> fingerprint{};
  uint32_t clients = 64;
  // When the swarm gives up on whatever is still missing.
  Clock::time_point deadline;
  // What a client asks for after joining (its settings' defaults); the server
  // grants at most its own limits.
  uint8_t view_distance = 8;
  uint8_t vertical_view_distance = 12;
  // Called once the run is over (every view complete, or the deadline),
  // before any client leaves: what is measured up to then is the run's.
  std::function<void()> on_over;
  // After `on_over`, when every view is complete, the clients stay in the
  // world this long doing nothing but read, and `on_held` is called before
  // they leave: what the server spends on players who merely stay.
  std::chrono::seconds hold{0};
  std::function<void()> on_held;
  // One more client, from an address of its own, that joins first and then,
  // until the run is over, floods the server with every kind of request in
  // turn as fast as its connection takes them.
  bool flood = false;
  // Peers from networks of their own that hold the login gate, each with one
  // connection that waits to join and is opened again whenever it is closed,
  // from before the first client comes until the run is over.
  uint32_t gate_crowd = 0;
  GateHold gate_hold = GateHold::IdleHandshake;
  // When set, the crowd churns over this many networks (see `GateCrowd`).
  uint32_t gate_networks = 0;
};

struct ClientOutcome {
  // Set when the client stopped short of a complete view for a reason other
  // than the deadline.
  std::optional<std::string> failure;
  bool joined = false;
  bool complete = false;
  // Since the swarm started.
  std::optional<Clock::duration> joined_after;
  std::optional<Clock::duration> complete_after;
  // From the client's connect to the server's Joined.
  std::optional<Clock::duration> join_took;
  // Chunk messages received up to the moment the view was complete (or the
  // end when it never was), and over the whole run.
  uint64_t chunks_until_complete = 0;
  uint64_t chunks = 0;
  uint64_t summaries = 0;
  uint64_t unloads = 0;
  // The view last granted, how many positions it spans and how many of them
  // were held at the end.
  uint8_t granted_horizontal = 0;
  uint8_t granted_vertical = 0;
  std::size_t view_size = 0;
  std::size_t view_held = 0;
  // During the idle hold: the player states that moved the client's own body
  // (position or velocity differing from the state before), when the last of
  // them came (since the hold began), and the entity poses it was sent. A
  // crowd that has come to rest shows none.
  uint64_t held_moves = 0;
  std::optional<Clock::duration> last_held_move;
  uint64_t held_poses = 0;
  // Chunk messages and summaries that came during the hold.
  uint64_t held_chunks = 0;
  uint64_t held_summaries = 0;
};

struct SwarmReport {
  std::vector<ClientOutcome> clients;
  // The flooding client's requests sent, and whether it kept its place.
  uint64_t flooded = 0;
  bool flooder_stayed = false;
  // How often the gate crowd's connections were closed and opened again.
  uint64_t gate_reopened = 0;
  // From the start until every view was complete, or until the swarm stopped.
  Clock::duration elapsed{};
  bool all_complete = false;
  bool timed_out = false;
};

// Runs the swarm until every client has its whole view (or has failed) or the
// deadline passes, then closes every connection. Refuses a server address
// that is not loopback, and a count of 0 or over kMostClients.
Result<SwarmReport> run_swarm(const SwarmOptions& options);

}  // namespace varnok::load
