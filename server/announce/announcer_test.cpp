#include "server/announce/announcer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "core/log.h"
#include "server/announce/beacon.h"
#include "server/state/test_support.h"

namespace varnok::announce {
namespace {

// A UDP socket on 127.0.0.1 that the announcer is aimed at.
class Receiver {
 public:
  Receiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    timeval timeout{3, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Receiver() { ::close(fd_); }

  net::SocketAddr address() const { return net::SocketAddr::v4({127, 0, 0, 1}, port_); }

  std::optional<LanBeacon> next() {
    std::array<uint8_t, 600> buffer{};
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) return std::nullopt;
    return LanBeacon::decode(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

std::shared_ptr<SharedState> state_with_limit(uint32_t limit) {
  SharedTables tables;
  tables.player_limit = limit;
  return testing::make_state(std::move(tables));
}

TEST(Announcer, SendsTheLivePlayerCountOnceASecond) {
  Receiver receiver;
  auto state = state_with_limit(16);
  state->joined = 1;
  auto announcer = start("  Home  ", 47811, state, {receiver.address()});
  ASSERT_TRUE(announcer.has_value());

  auto first = receiver.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (LanBeacon{"Home", kBeaconProtocolVersion, 47811, 1, 16}));

  // Beyond what the beacon can carry, both figures saturate.
  state->joined = 70000;
  auto second = receiver.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->players, 65535);
  stop(*announcer);
}

TEST(Announcer, LimitAboveTheBeaconsRangeIsCapped) {
  Receiver receiver;
  auto announcer = start("Big", 1, state_with_limit(100000), {receiver.address()});
  ASSERT_TRUE(announcer.has_value());
  EXPECT_EQ(receiver.next()->max_players, 65535);
}

TEST(Announcer, AFailedTargetDoesNotKeepTheOthersFromTheirBeacon) {
  log::Capture capture;
  Receiver receiver;
  // An IPv4 socket cannot reach an IPv6 address: that send fails first in the list.
  const auto unreachable = *net::SocketAddr::parse("[::1]:9");
  auto announcer = start("Home", 47811, state_with_limit(16), {unreachable, receiver.address()});
  ASSERT_TRUE(announcer.has_value());
  EXPECT_TRUE(receiver.next().has_value());
  stop(*announcer);
  const auto failures = capture.with_message("a beacon did not go out");
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.front().level, log::Level::Debug);
  EXPECT_EQ(failures.front().field("to"), "[::1]:9");
  EXPECT_TRUE(failures.front().field("err").has_value());
}

TEST(Announcer, StopsWithinItsSleepStepAndTwiceIsHarmless) {
  Receiver receiver;
  auto announcer = start("Home", 47811, state_with_limit(16), {receiver.address()});
  ASSERT_TRUE(announcer.has_value());
  ASSERT_TRUE(receiver.next().has_value());  // now in its one-second wait
  const auto before = std::chrono::steady_clock::now();
  stop(*announcer);
  // Far under the second between beacons: the wait is split into short sleeps.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  stop(*announcer);
}

TEST(Announcer, ARefusedNameStartsNothing) {
  log::Capture capture;
  EXPECT_FALSE(start("bad\u202Ename", 47811, state_with_limit(16), {broadcast_target()}).has_value());
  const auto warned = capture.with_message("not announcing this world on the network");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].target, "varnok_server::announce");
  EXPECT_EQ(warned[0].field("err"), "a server name must be 1 to 48 printable characters");
}

}  // namespace
}  // namespace varnok::announce
