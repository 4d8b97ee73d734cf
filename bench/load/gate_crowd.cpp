/*
 * Keeps a set of connections occupying the server without joining the world. Each peer is a thread
 * that connects, optionally logs in, holds the connection until it closes or its time is up, and
 * starts over. The constructor waits on a shared count of peers that have held a connection, and
 * the destructor raises a stop flag that the threads poll, then joins them.
 */
#include "bench/load/gate_crowd.h"

#include <chrono>
#include <string>

#include "core/crypto.h"
#include "core/net/client_login.h"
#include "core/transport/byte_stream.h"
#include "core/transport/quic.h"
#include "server/cert.h"

namespace varnok::load {

GateCrowd::GateCrowd(const net::SocketAddr& server, const std::array<uint8_t, 32>& fingerprint, uint32_t peers,
                     GateHold hold, uint32_t networks)
    : server_(server), fingerprint_(fingerprint), hold_(hold), networks_(networks) {
  for (uint32_t i = 0; i < peers; ++i) threads_.emplace_back([this, i] { run(i); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // After ten seconds the run goes on with however many peers are holding.
  while (holding_.load() < peers && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

GateCrowd::~GateCrowd() {
  stop_.store(true);
  for (std::thread& t : threads_) t.join();
}

void GateCrowd::run(uint32_t index) {
  ed25519::Seed seed{};
  if (!fill_secure_random(seed).ok()) return;
  // Made once per peer, so a peer logs in with the same key each time it reconnects.
  const ed25519::SigningKey key = ed25519::SigningKey::from_seed(seed);
  // Each peer adds itself to `holding_` once at most, so reopened connections cannot end the
  // constructor's wait early.
  bool counted = false;
  while (!stop_.load()) {
    transport::ClientConfig config;
    if (networks_ > 0) {
      // 127.(8 + K / 256).(K % 256).1: the K-th network of the churning crowd.
      const uint64_t k = next_network_.fetch_add(1) % networks_;
      config.local = *net::SocketAddr::parse("127." + std::to_string(8 + k / 256) + "." + std::to_string(k % 256) +
                                             ".1:0");
    } else {
      // 127.3.N.1: a network of its own for each peer, as the gate counts them.
      config.local = *net::SocketAddr::parse("127.3." + std::to_string(index % 256) + "." +
                                             std::to_string(index / 256 + 1) + ":0");
    }
    const std::array<uint8_t, 32> pinned = fingerprint_;
    config.verify_certificate = [pinned](std::span<const uint8_t> leaf) { return cert::fingerprint(leaf) == pinned; };
    auto connected = transport::Client::connect(server_.ip_string(), server_.port(), std::move(config));
    // A failed attempt is retried at once and does not count as reopened.
    if (!connected.ok()) continue;
    transport::Client& client = connected.value();
    std::optional<transport::Stream> stream;
    // The login stops short of JoinWorld, which is what leaves the connection waiting. An idle
    // handshake opens no stream at all.
    if (hold_ == GateHold::LoginWithoutJoin) {
      auto opened = client.connection().open_stream();
      if (!opened.ok()) continue;
      stream = opened.value();
      transport::StreamReader down(client.connection(), *stream, "load run over");
      transport::StreamWriter up(*stream);
      auto burst = net::log_in(down, up, key, "holder-" + std::to_string(index + 1), fingerprint_);
      if (!burst.ok()) continue;
    }
    // A wait of zero only asks whether the connection is still open; one already closed is not
    // counted as held.
    if (!counted && !client.connection().wait_closed_for(std::chrono::milliseconds(0))) {
      counted = true;
      holding_.fetch_add(1);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Waking every 50 ms bounds how long the destructor waits for a holding peer. The half-second
    // limit applies only when `networks_` is above 0.
    while (!stop_.load() && !client.connection().wait_closed_for(std::chrono::milliseconds(50)) &&
           (networks_ == 0 || std::chrono::steady_clock::now() < give_up)) {
    }
    // Also counts connections the peer gave up itself when churning, but not those ended by the
    // stop.
    if (!stop_.load()) reopened_.fetch_add(1);
  }
}

}  // namespace varnok::load
