// Announcing a world hosted by the desktop client on the local network: a
// thread "varnok-announce" sends a fresh beacon to every target once a second
// until it is stopped. The dedicated server never announces itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/socket_addr.h"
#include "core/panic.h"

namespace varnok {

class SharedState;

namespace announce {

// The target every announcing client uses: the IPv4 broadcast address.
net::SocketAddr broadcast_target();

// The thread waits a second between beacons in steps of 50 ms, looking at the stop flag
// between steps, so a stop is seen within one step.
inline constexpr std::chrono::milliseconds kBeaconStep{50};
inline constexpr int kStepsPerBeacon = 20;

// One step of the wait between beacons. Empty: the thread sleeps; a test passes its own, which
// is the thread's clock.
using WaitStep = std::function<void(std::chrono::milliseconds)>;

// The handle kept while a world is announced. Dropping it stops the thread.
class Announcer {
 public:
  Announcer(std::shared_ptr<std::atomic<bool>> stop_flag, OwnedThread thread);
  Announcer(Announcer&&) noexcept = default;
  Announcer& operator=(Announcer&&) noexcept;
  ~Announcer();

 private:
  friend void stop(Announcer& announcer);
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  OwnedThread thread_;
};

// What the thread owns: fixed at start except the player count, read live
// from the shared state's `joined` counter.
struct RunState {
  std::string name;
  uint32_t protocol_version = 0;
  uint16_t port = 0;
  uint16_t max_players = 0;
  std::shared_ptr<SharedState> state;
  std::vector<net::SocketAddr> targets;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  int socket = -1;  // owned: closed when the thread ends
  WaitStep wait_step;
};

// Nothing when the world cannot be announced; the cause is logged here, since
// the hosted world stays open either way.
std::optional<Announcer> start(std::string_view name, uint16_t game_port, std::shared_ptr<SharedState> state,
                               std::vector<net::SocketAddr> targets, WaitStep wait_step = {});

// Returns once the thread has ended (within about 50 ms). Harmless twice.
void stop(Announcer& announcer);

// The thread's body.
void run(RunState state);

}  // namespace announce
}  // namespace varnok
