/*
 * Tests the world table with made-up senders and times, then the listener with real sockets. The
 * table tests call record_beacon and fresh_worlds directly and pass the clock values in, so
 * freshness is checked without sleeping. The listener tests bind UDP ports on the machine, one of
 * them the fixed discovery port, and so depend on what else is bound there.
 */
#include "client/discovery.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "server/announce/announcer.h"
#include "server/announce/beacon.h"
#include "server/state/test_support.h"

namespace varnok::client::discovery {
namespace {

using namespace std::chrono_literals;

net::SocketAddr ip(uint8_t last) { return net::SocketAddr::v4({192, 168, 1, last}, 50000); }

// Always announces 2 players of 8, the figures checked in the first test.
LanBeacon beacon(std::string name, uint16_t port, uint32_t version = kBeaconProtocolVersion) {
  return LanBeacon{std::move(name), version, port, 2, 8};
}

std::vector<std::string> names(const std::vector<FoundWorld>& worlds) {
  std::vector<std::string> out;
  for (const auto& w : worlds) out.push_back(w.name + "@" + w.address.to_string());
  return out;
}

// Four beacons leave three entries, because the third has the same IP and game port as the first
// despite its different sender port. "Alpha" leads by name, and the two "Beta" worlds fall back to
// address order, .3 before .7.
TEST(DiscoveryTable, KeysWorldsBySenderAddressAndGamePort) {
  WorldMap worlds;
  const auto now = Clock::now();
  // One machine announcing two worlds; the sender's own port plays no part.
  record_beacon(worlds, ip(7), beacon("Beta", 47811), now);
  record_beacon(worlds, ip(7), beacon("Alpha", 47900), now);
  record_beacon(worlds, net::SocketAddr::v4({192, 168, 1, 7}, 1234), beacon("Beta", 47811), now);
  record_beacon(worlds, ip(3), beacon("Beta", 47811, kBeaconProtocolVersion + 1), now);
  const auto found = fresh_worlds(worlds, now);
  EXPECT_EQ(names(found), (std::vector<std::string>{"Alpha@192.168.1.7:47900", "Beta@192.168.1.3:47811",
                                                   "Beta@192.168.1.7:47811"}));
  EXPECT_TRUE(found[0].same_version);
  EXPECT_FALSE(found[1].same_version);  // another version is listed, marked
  EXPECT_EQ(found[0].players, 2);
  EXPECT_EQ(found[0].limit, 8);
}

TEST(DiscoveryTable, SortsNamesByBytesShorterFirst) {
  WorldMap worlds;
  const auto now = Clock::now();
  for (const char* name : {"ab", "a", "B", "\u00C9t\u00E9"}) record_beacon(worlds, ip(1), beacon(name, 1), now);
  // One address holds the latest name only.
  EXPECT_EQ(fresh_worlds(worlds, now).size(), 1u);
  worlds.clear();
  uint8_t last = 1;
  // Each name now gets its own address, in an order that differs from the expected one, so sorting
  // by address alone would fail. Uppercase "B" (0x42) precedes "a" (0x61), and the accented
  // capital starts with 0xC3 in UTF-8, so it comes last.
  for (const char* name : {"ab", "a", "B", "\u00C9t\u00E9"}) record_beacon(worlds, ip(last++), beacon(name, 1), now);
  std::vector<std::string> order;
  for (const auto& w : fresh_worlds(worlds, now)) order.push_back(w.name);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab", "\u00C9t\u00E9"}));
}

// Checks both sides of the limit: 3499 ms is still listed, 3500 ms is not. The beacon at 4 s then
// renews the entry, which is 1 s old when read at 5 s.
TEST(DiscoveryTable, AWorldLeavesTheList3Point5SecondsAfterItsLastBeacon) {
  WorldMap worlds;
  const auto heard = Clock::now();
  record_beacon(worlds, ip(1), beacon("Home", 47811), heard);
  EXPECT_EQ(fresh_worlds(worlds, heard + 3499ms).size(), 1u);
  EXPECT_TRUE(fresh_worlds(worlds, heard + 3500ms).empty());
  record_beacon(worlds, ip(1), beacon("Home", 47811), heard + 4s);
  EXPECT_EQ(fresh_worlds(worlds, heard + 5s).size(), 1u);
}

TEST(DiscoveryTable, FiftyLiveSendersFillTheTableButStaleOnesMakeRoom) {
  WorldMap worlds;
  const auto start = Clock::now();
  for (uint8_t i = 1; i <= kMaxWorlds; ++i) record_beacon(worlds, ip(i), beacon("w", 100), start);

  // All fifty still announce: a 51st sender is refused, the known ones update.
  record_beacon(worlds, ip(200), beacon("late", 100), start + 1s);
  // Takes the known-address path, which skips the size check. "late" would sort ahead of
  // "renamed", so the check on the front entry also shows that the 51st sender was refused.
  record_beacon(worlds, ip(1), beacon("renamed", 100), start + 1s);
  auto found = fresh_worlds(worlds, start + 1s);
  EXPECT_EQ(found.size(), kMaxWorlds);
  EXPECT_EQ(found.back().name, "w");
  EXPECT_EQ(found.front().name, "renamed");

  // Senders that went quiet no longer keep a real world out.
  const auto later = start + 10s;
  // By 10 s the fifty entries are 9 or 10 s old, so the purge removes them all and only the new
  // world remains.
  record_beacon(worlds, ip(200), beacon("real", 100), later);
  found = fresh_worlds(worlds, later);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "real");
}

TEST(DiscoveryListener, ListsAWorldAnnouncedOverLoopback) {
  auto listener = start_listener();
  ASSERT_TRUE(listener.has_value()) << "UDP port 47812 is taken without address reuse";
  EXPECT_EQ(listener->port(), kDiscoveryPort);
  SharedTables tables;
  tables.player_limit = 16;
  auto state = testing::make_state(std::move(tables));
  state->joined = 1;
  // The announcer sends to loopback alone, on the port the listener has bound. The one joined
  // player and the limit of 16 come back in the checks below.
  auto announcer =
      announce::start("Home", 47811, state, {net::SocketAddr::v4({127, 0, 0, 1}, kDiscoveryPort)});
  ASSERT_TRUE(announcer.has_value());

  std::vector<FoundWorld> found;
  // Polls up to 60 times at 50 ms, about 3 s in all, and ends as soon as a world appears.
  for (int i = 0; i < 60 && found.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    found = found_worlds(*listener);
  }
  // Stopped ahead of the assertions, since a failed ASSERT returns from the test and would skip
  // this call.
  announce::stop(*announcer);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Home");
  EXPECT_EQ(found[0].address, net::SocketAddr::v4({127, 0, 0, 1}, 47811));
  EXPECT_EQ(found[0].players, 1);
  EXPECT_EQ(found[0].limit, 16);
  EXPECT_TRUE(found[0].same_version);
  // Moves the reading time ahead instead of waiting: a beacon already recorded is then at least
  // 3.5 s old.
  EXPECT_TRUE(found_worlds(*listener, Clock::now() + kFreshFor).empty());
}

TEST(DiscoveryListener, SharesItsPortButNotWithASocketThatRefusesReuse) {
  auto first = start_listener_on(0);
  ASSERT_TRUE(first.has_value());
  // The second listener binds while the first is still alive, which works because both set address
  // reuse. It is a temporary, so its thread is joined before the next statement.
  EXPECT_TRUE(start_listener_on(first->port()).has_value());

  const int plain = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // The port was left at zero, so the system picks one and getsockname reads it back. This socket
  // never sets address reuse, so the listener's bind to the same port fails even though the
  // listener sets it.
  ASSERT_EQ(::bind(plain, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t length = sizeof addr;
  ::getsockname(plain, reinterpret_cast<sockaddr*>(&addr), &length);
  EXPECT_FALSE(start_listener_on(ntohs(addr.sin_port)).has_value());
  ::close(plain);
}

}  // namespace
}  // namespace varnok::client::discovery
