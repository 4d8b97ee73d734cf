// Peers that hold the server's login gate for a load run: each, from a /24 of
// its own, keeps one connection waiting to join (an idle handshake, or a
// login that never joins) and opens it again the moment it is closed, while
// the swarm's players try to join beside them. Loopback only, like the swarm.
// Given a number of networks, the crowd churns instead: each peer holds a
// connection at most half a second, and every connection it opens (again)
// comes from the next of those networks in turn.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/net/socket_addr.h"

namespace varnok::load {

enum class GateHold : uint8_t { IdleHandshake, LoginWithoutJoin };

class GateCrowd {
 public:
  // Starts `peers` of them and returns once each holds a connection (or a
  // few seconds have passed).
  GateCrowd(const net::SocketAddr& server, const std::array<uint8_t, 32>& fingerprint, uint32_t peers,
            GateHold hold, uint32_t networks = 0);
  GateCrowd(const GateCrowd&) = delete;
  GateCrowd& operator=(const GateCrowd&) = delete;
  ~GateCrowd();

  // How often a peer's connection was closed and opened again.
  uint64_t reopened() const { return reopened_.load(); }

 private:
  void run(uint32_t index);

  const net::SocketAddr server_;
  const std::array<uint8_t, 32> fingerprint_;
  const GateHold hold_;
  const uint32_t networks_;
  std::atomic<uint64_t> next_network_{0};
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> holding_{0};
  std::atomic<uint64_t> reopened_{0};
  std::vector<std::thread> threads_;
};

}  // namespace varnok::load
