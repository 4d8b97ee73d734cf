/*
 * Listens for world beacons on a UDP socket and keeps a table of the worlds heard.
 * start_listener_on prepares the socket and spawns a thread running listen_loop, which decodes
 * datagrams and enters them through record_beacon. Readers call found_worlds, which copies the
 * fresh entries out under the same lock. The listener and its thread share the table and the stop
 * flag through shared pointers, and the destructor sets that flag before joining.
 */
#include "client/discovery.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <tuple>

#include "server/announce/beacon.h"

namespace varnok::client::discovery {
namespace {

// The limit is exclusive: at exactly 3500 ms a world is stale. A beacon recorded just after the
// caller took now has a negative age and counts as fresh.
bool is_fresh(const FoundWorld& world, Clock::time_point now) { return now - world.heard < kFreshFor; }

}  // namespace

bool AddressOrder::operator()(const net::SocketAddr& a, const net::SocketAddr& b) const {
  return std::tuple(a.is_v6(), a.ip(), a.port()) < std::tuple(b.is_v6(), b.ip(), b.port());
}

void record_beacon(WorldMap& worlds, const net::SocketAddr& sender_ip, const LanBeacon& beacon,
                   Clock::time_point now) {
  net::SocketAddr key = sender_ip.is_v6() ? net::SocketAddr::v6(sender_ip.ip(), beacon.port)
                                          : net::SocketAddr::v4({sender_ip.ip()[0], sender_ip.ip()[1],
                                                                 sender_ip.ip()[2], sender_ip.ip()[3]},
                                                                beacon.port);
  // Only a new address meeting a full table triggers the purge; a known one is updated even at 50
  // entries. With 50 entries of which 3 are stale, the purge leaves 47 and the new world makes 48.
  if (worlds.size() >= kMaxWorlds && !worlds.contains(key)) {
    std::erase_if(worlds, [&](const auto& entry) { return !is_fresh(entry.second, now); });
    if (worlds.size() >= kMaxWorlds) return;
  }
  worlds.insert_or_assign(key, FoundWorld{beacon.name, key, beacon.players, beacon.max_players,
                                          beacon.protocol_version == kBeaconProtocolVersion, now});
}

std::vector<FoundWorld> fresh_worlds(const WorldMap& worlds, Clock::time_point now) {
  std::vector<FoundWorld> out;
  // Stale worlds are skipped, not erased: the table is const here, and record_beacon removes them
  // when it needs room.
  for (const auto& [address, world] : worlds)
    if (is_fresh(world, now)) out.push_back(world);
  std::stable_sort(out.begin(), out.end(), [](const FoundWorld& a, const FoundWorld& b) {
    if (a.name != b.name) return a.name < b.name;
    return AddressOrder{}(a.address, b.address);
  });
  return out;
}

DiscoveryListener::DiscoveryListener(std::shared_ptr<Guarded<WorldMap>> worlds,
                                     std::shared_ptr<std::atomic<bool>> stop_flag, OwnedThread thread, uint16_t port)
    : worlds_(std::move(worlds)), stop_flag_(std::move(stop_flag)), thread_(std::move(thread)), port_(port) {}

DiscoveryListener::~DiscoveryListener() {
  // A moved-from listener has a null flag, so the store is skipped for it. The flag must be set
  // before the join, or the loop would have no reason to end.
  if (stop_flag_) stop_flag_->store(true);
  thread_.join();
}

std::optional<DiscoveryListener> start_listener() { return start_listener_on(kDiscoveryPort); }

std::optional<DiscoveryListener> start_listener_on(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Closes the socket on each failure up to and including the spawn. Once the thread runs,
  // listen_loop owns the descriptor and closes it, so nothing after the spawn may call this.
  const auto fail = [fd]() -> std::optional<DiscoveryListener> {
    ::close(fd);
    return std::nullopt;
  };
  const int on = 1;
  // Address reuse has to be set before bind to have an effect on it.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail();
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return fail();
  timeval timeout{};
  // 200 ms becomes 200000 microseconds. tv_usec must stay below one million, so a timeout of a
  // second or more would need tv_sec as well.
  timeout.tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(kReceiveTimeout).count();
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return fail();
  sockaddr_in bound{};
  socklen_t bound_length = sizeof bound;
  // Reads the port back because a requested port of 0 is replaced by one the system picks at bind.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) return fail();

  auto worlds = std::make_shared<Guarded<WorldMap>>("the LAN world list");
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  OwnedThread thread;
  try {
    thread = OwnedThread::spawn("varnok-discovery",
                                [fd, worlds, stop_flag] { listen_loop(fd, worlds, stop_flag); });
  } catch (const std::system_error&) {
    return fail();
  }
  return DiscoveryListener(std::move(worlds), std::move(stop_flag), std::move(thread), ntohs(bound.sin_port));
}

void listen_loop(int socket, std::shared_ptr<Guarded<WorldMap>> worlds,
                 std::shared_ptr<std::atomic<bool>> stop_flag) {
  std::array<uint8_t, kMaxBeaconBytes> buffer{};
  while (!stop_flag->load()) {
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    // MSG_TRUNC reports a datagram's real length, so one over the buffer is dropped whole.
    const ssize_t got = ::recvfrom(socket, buffer.data(), buffer.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
    // A negative result includes the receive timeout; going round again is what gets the stop flag
    // checked on a quiet network.
    if (got < 0 || static_cast<std::size_t>(got) > buffer.size()) continue;
    const auto beacon = LanBeacon::decode(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    if (!beacon) continue;
    const auto sender = net::SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&from));
    if (!sender) continue;
    // Taken only after decoding, and released at the end of each pass, so readers never wait while
    // the thread blocks in recvfrom.
    auto held = worlds->lock();
    if (!held) break;
    record_beacon(**held, *sender, *beacon, Clock::now());
  }
  ::close(socket);
}

std::vector<FoundWorld> found_worlds(const DiscoveryListener& listener, Clock::time_point now) {
  auto held = listener.worlds_->lock();
  if (!held) return {};
  return fresh_worlds(**held, now);
}

}  // namespace varnok::client::discovery
