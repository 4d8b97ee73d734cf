#include "server/announce/announcer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    // Only a guard against a hang: a beacon that comes arrives at once.
    timeval timeout{30, 0};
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

  // Whether a datagram is waiting, without waiting for one.
  bool queued() {
    uint8_t byte = 0;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

bool thread_running(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string line;
    std::getline(in, line);
    if (line == name) return true;
  }
  return false;
}

std::shared_ptr<SharedState> state_with_limit(uint32_t limit) {
  SharedTables tables;
  tables.player_limit = limit;
  return testing::make_state(std::move(tables));
}

// The thread's body on the test's own clock: every wait step is counted, and the test changes
// the player count and raises the stop between steps.
TEST(Announcer, BeaconsASecondApartWithTheLivePlayerCountAndStopsWithinAStep) {
  Receiver receiver;
  auto state = state_with_limit(16);
  state->joined = 1;
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::chrono::milliseconds> steps;
  RunState run_state{"Home", kBeaconProtocolVersion, 47811, 16, state, {receiver.address()}, stop_flag,
                     ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), [&](std::chrono::milliseconds step) {
                       steps.push_back(step);
                       // Beyond what the beacon can carry, the count saturates.
                       if (steps.size() == 10) state->joined = 70000;
                       // Halfway through the third second's wait.
                       if (steps.size() == 50) stop_flag->store(true);
                     }};
  run(std::move(run_state));

  // A beacon at once, then one after each second of steps; the raised stop ends the wait at
  // the step it was raised in, with no further step and no further beacon.
  EXPECT_EQ(steps.size(), 50u);
  EXPECT_TRUE(std::all_of(steps.begin(), steps.end(), [](auto step) { return step == kBeaconStep; }));
  EXPECT_EQ(kBeaconStep * kStepsPerBeacon, std::chrono::seconds(1));
  const auto first = receiver.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (LanBeacon{"Home", kBeaconProtocolVersion, 47811, 1, 16}));
  for (int second = 1; second <= 2; ++second) {
    const auto later = receiver.next();
    ASSERT_TRUE(later.has_value()) << second;
    EXPECT_EQ(later->players, 65535) << second;
  }
  EXPECT_FALSE(receiver.queued()) << "no beacon after the stop";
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

TEST(Announcer, AStartedAnnouncerBeaconsAtOnceAndStoppingTwiceIsHarmless) {
  Receiver receiver;
  auto state = state_with_limit(16);
  state->joined = 3;
  auto announcer = start("  Home  ", 47811, state, {receiver.address()});
  ASSERT_TRUE(announcer.has_value());
  const auto first = receiver.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (LanBeacon{"Home", kBeaconProtocolVersion, 47811, 3, 16}));
  stop(*announcer);
  EXPECT_FALSE(thread_running("varnok-announce"));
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
