/*
 * Tells a local network about a hosted world by sending a small UDP datagram to a list of targets
 * from a background thread. `start` first encodes a trial beacon to test the name, then opens a
 * socket that may broadcast and hands it to `run` inside a RunState. The returned handle keeps
 * just the stop flag and the thread. The flag is shared by both sides: `stop` raises it and joins,
 * and the handle's destructor and move assignment go through `stop` as well.
 */
#include "server/announce/announcer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "server/announce/beacon.h"
#include "server/state/shared_state.h"

namespace varnok::announce {
namespace {

constexpr std::string_view kTarget = "varnok_server::announce";

// Saturates instead of wrapping: 70000 becomes 65535, where a bare cast would give 4464.
uint16_t cap_u16(uint64_t value) { return static_cast<uint16_t>(std::min<uint64_t>(value, 65535)); }

std::string system_error_text(int err) { return std::error_code(err, std::system_category()).message(); }

// Covers the early returns of `start` and the end of `run`, so the descriptor has one owner at a
// time.
class SocketCloser {
 public:
  explicit SocketCloser(int fd) : fd_(fd) {}
  ~SocketCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Leaves -1 behind, which the destructor skips, so the new owner's descriptor is not closed here
  // too.
  int release() { return std::exchange(fd_, -1); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

net::SocketAddr broadcast_target() { return net::SocketAddr::v4({255, 255, 255, 255}, kDiscoveryPort); }

Announcer::Announcer(std::shared_ptr<std::atomic<bool>> stop_flag, OwnedThread thread)
    : stop_flag_(std::move(stop_flag)), thread_(std::move(thread)) {}

Announcer& Announcer::operator=(Announcer&& other) noexcept {
  if (this != &other) {
    // The old thread must end before its handle is overwritten; on self-assignment this would stop
    // the announcer being kept, hence the check above.
    stop(*this);
    stop_flag_ = std::move(other.stop_flag_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Announcer::~Announcer() { stop(*this); }

std::optional<Announcer> start(std::string_view name, uint16_t game_port, std::shared_ptr<SharedState> state,
                               std::vector<net::SocketAddr> targets, WaitStep wait_step) {
  const uint16_t max_players = cap_u16(state->tables.player_limit);
  // Encoded just to test the name; the bytes are dropped and the player count of 0 is never sent.
  LanBeacon first{std::string(name), kBeaconProtocolVersion, game_port, 0, max_players};
  if (auto encoded = first.encode(); !encoded) {
    log::warn(kTarget, "not announcing this world on the network", {{"err", encoded.error().message()}});
    return std::nullopt;
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log::warn(kTarget, "could not open a socket to announce on", {{"err", system_error_text(errno)}});
    return std::nullopt;
  }
  SocketCloser closer(fd);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    log::warn(kTarget, "could not open a socket to announce on", {{"err", system_error_text(errno)}});
    return std::nullopt;
  }
  const int on = 1;
  // Without this option the system refuses a send to the broadcast address.
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    log::warn(kTarget, "could not broadcast; not announcing", {{"err", system_error_text(errno)}});
    return std::nullopt;
  }

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  // The flag is copied, not moved, because the returned handle needs its own reference to it.
  RunState run_state{std::move(first.name), kBeaconProtocolVersion, game_port, max_players, std::move(state),
                     std::move(targets), stop_flag, fd, std::move(wait_step)};
  OwnedThread thread;
  try {
    thread = OwnedThread::spawn("varnok-announce", [run_state = std::move(run_state)]() mutable {
      run(std::move(run_state));
    });
  } catch (const std::system_error& e) {
    // RunState holds the socket as a plain int, so on this path `closer` is still the one to close
    // it.
    log::warn(kTarget, "could not start the announcer", {{"err", e.what()}});
    return std::nullopt;
  }
  closer.release();  // the thread owns the socket now
  return Announcer(std::move(stop_flag), std::move(thread));
}

void stop(Announcer& announcer) {
  // A moved-from handle has no flag. For a live one the flag must go up before the join, or the
  // join would wait for a loop that does not end.
  if (announcer.stop_flag_) announcer.stop_flag_->store(true);
  if (!announcer.thread_.joinable()) return;
  if (announcer.thread_.join()) log::warn(kTarget, "the announcer thread panicked");
}

void run(RunState state) {
  SocketCloser closer(state.socket);
  while (!state.stop_flag->load()) {
    // Relaxed order is enough, as the count is only displayed and no other data is read on the
    // strength of it.
    const uint16_t players = cap_u16(state.state->joined.load(std::memory_order_relaxed));
    LanBeacon beacon{state.name, state.protocol_version, state.port, players, state.max_players};
    if (auto datagram = beacon.encode()) {
      for (const auto& target : state.targets) {
        sockaddr_storage to{};
        const unsigned length = target.to_sockaddr(to);
        if (::sendto(state.socket, datagram->data(), datagram->size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     length) < 0) {
          log::debug(kTarget, "a beacon did not go out",
                     {{"err", system_error_text(errno)}, {"to", target.to_string()}});
        }
      }
    }
    // The flag is looked at before each step and again by the outer loop: raised during step 50,
    // it allows neither a step 51 nor a fourth beacon.
    for (int i = 0; i < kStepsPerBeacon && !state.stop_flag->load(); ++i) {
      if (state.wait_step) {
        state.wait_step(kBeaconStep);
      } else {
        std::this_thread::sleep_for(kBeaconStep);
      }
    }
  }
}

}  // namespace varnok::announce
