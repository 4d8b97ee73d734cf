// Hearing the worlds that desktop clients announce on the local network. The
// front screen owns one listener; its thread "varnok-discovery" keeps a small
// table of the worlds heard, which the LAN list reads every frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net/socket_addr.h"
#include "core/panic.h"

namespace varnok {
struct LanBeacon;
}

namespace varnok::client::discovery {

using Clock = std::chrono::steady_clock;

// A world counts as present while its last beacon is this recent.
inline constexpr auto kFreshFor = std::chrono::milliseconds(3500);
// The table holds at most this many addresses.
inline constexpr std::size_t kMaxWorlds = 50;
inline constexpr auto kReceiveTimeout = std::chrono::milliseconds(200);

struct FoundWorld {
  std::string name;
  // The sender's IP address with the beacon's game port: where players connect.
  varnok::net::SocketAddr address;
  uint16_t players = 0;
  uint16_t limit = 0;
  bool same_version = false;
  Clock::time_point heard{};
};

// IPv4 before IPv6, then the address bytes, then the port.
struct AddressOrder {
  bool operator()(const varnok::net::SocketAddr& a, const varnok::net::SocketAddr& b) const;
};

using WorldMap = std::map<varnok::net::SocketAddr, FoundWorld, AddressOrder>;

// Enters a beacon heard from `sender_ip` (its port is ignored) at `now`. A new
// address finds room by dropping the worlds no longer fresh; when all 50 are
// fresh it is refused, so stale or spoofed senders cannot keep real worlds out.
void record_beacon(WorldMap& worlds, const varnok::net::SocketAddr& sender_ip, const LanBeacon& beacon,
                   Clock::time_point now);

// The worlds heard less than 3.5 s before `now`, sorted by name (bytes), then address.
std::vector<FoundWorld> fresh_worlds(const WorldMap& worlds, Clock::time_point now);

class DiscoveryListener;
// A snapshot of the fresh worlds; empty when the table's lock is poisoned.
std::vector<FoundWorld> found_worlds(const DiscoveryListener& listener, Clock::time_point now = Clock::now());

class DiscoveryListener {
 public:
  DiscoveryListener(std::shared_ptr<Guarded<WorldMap>> worlds, std::shared_ptr<std::atomic<bool>> stop_flag,
                    OwnedThread thread, uint16_t port);
  DiscoveryListener(DiscoveryListener&&) noexcept = default;
  DiscoveryListener& operator=(DiscoveryListener&&) = delete;
  // Sets the stop flag and waits for the thread (at most one receive timeout).
  ~DiscoveryListener();

  // The port actually bound.
  uint16_t port() const { return port_; }

 private:
  friend std::vector<FoundWorld> found_worlds(const DiscoveryListener&, Clock::time_point);
  std::shared_ptr<Guarded<WorldMap>> worlds_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  OwnedThread thread_;
  uint16_t port_ = 0;
};

// Listens on 0.0.0.0:47812 with address reuse; none when the socket, the bind
// or the thread fails (the LAN list then stays empty, without a message).
std::optional<DiscoveryListener> start_listener();
// The same on another port; 0 lets the system choose.
std::optional<DiscoveryListener> start_listener_on(uint16_t port);

// The listener thread's body; owns the socket.
void listen_loop(int socket, std::shared_ptr<Guarded<WorldMap>> worlds, std::shared_ptr<std::atomic<bool>> stop_flag);

}  // namespace varnok::client::discovery
