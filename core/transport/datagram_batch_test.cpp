#include "core/transport/datagram_batch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <vector>

namespace varnok::transport::detail {
namespace {

// A UDP socket on 127.0.0.1 with a port of its own.
class Udp {
 public:
  Udp() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t size = sizeof address_;
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &size), 0);
  }
  ~Udp() { ::close(fd_); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return ntohs(address_.sin_port); }
  void send_to(const Udp& to, const std::vector<std::uint8_t>& bytes) const {
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.address_),
                       sizeof to.address_),
              static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

std::uint16_t port_of(const sockaddr* address) {
  return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// Datagrams from several senders, of sizes around the slot's, some more of
// them than the batch holds: each read gives whatever waits up to the
// batch's size, in the order sent, every datagram with its own sender, and a
// datagram longer than its slot cut to it and marked, its neighbours whole.
TEST(DatagramBatch, ReadsWhatWaitsInOrderWithEachSenderAndMarksCutDatagrams) {
  struct Case {
    const char* name;
    std::size_t slots;
    std::vector<std::size_t> sizes;  // sent in turn by three senders
  };
  const Case cases[] = {
      {"one", 8, {100}},
      {"fewer than slots", 8, {1, 512, 0, 1200, 33}},
      {"exactly the slots", 4, {10, 20, 30, 40}},
      {"more than the slots", 3, {5, 6, 7, 8, 9, 10, 11}},
      {"longer than a slot among others", 4, {100, 3000, 512, 513, 40}},
  };
  constexpr std::size_t kSlot = 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Udp receiver;
    Udp senders[3];
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      senders[i % 3].send_to(receiver, filled(c.sizes[i], static_cast<std::uint8_t>(i)));
    }
    DatagramBatch batch(c.slots, kSlot);
    std::size_t next = 0;
    while (next < c.sizes.size()) {
      const std::size_t count = batch.receive(receiver.fd());
      ASSERT_EQ(count, std::min(c.slots, c.sizes.size() - next));
      for (std::size_t i = 0; i < count; ++i, ++next) {
        SCOPED_TRACE(testing::Message() << "datagram " << next);
        const auto expected = filled(c.sizes[next], static_cast<std::uint8_t>(next));
        const bool cut = expected.size() > kSlot;
        EXPECT_EQ(batch.truncated(i), cut);
        const auto bytes = batch.bytes(i);
        ASSERT_EQ(bytes.size(), std::min(expected.size(), kSlot));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
        EXPECT_EQ(batch.sender_size(i), sizeof(sockaddr_in));
        EXPECT_EQ(port_of(batch.sender(i)), senders[next % 3].port());
      }
    }
    // Nothing is left, and reading then does not wait.
    EXPECT_EQ(batch.receive(receiver.fd()), 0u);
  }
}

TEST(DatagramBatch, ReadsNothingFromASocketThatFails) {
  DatagramBatch batch(4, 64);
  EXPECT_EQ(batch.receive(-1), 0u);
}

}  // namespace
}  // namespace varnok::transport::detail
