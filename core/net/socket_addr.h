// An IP address and a port, written and read in the usual numeric forms:
// "0.0.0.0:47811" and "[::1]:47812". No name lookup ever happens here.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace varnok::net {

class SocketAddr {
 public:
  SocketAddr() = default;
  static SocketAddr v4(std::array<uint8_t, 4> ip, uint16_t port);
  static SocketAddr v6(std::array<uint8_t, 16> ip, uint16_t port);

  // "a.b.c.d:port" or "[v6]:port"; anything else (host names included) is nullopt.
  static std::optional<SocketAddr> parse(std::string_view text);
  // From what the socket calls gave; nullopt for another family.
  static std::optional<SocketAddr> from_sockaddr(const sockaddr* sa);

  bool is_v6() const { return v6_; }
  uint16_t port() const { return port_; }
  // The four bytes of an IPv4 address in its first four places.
  const std::array<uint8_t, 16>& ip() const { return ip_; }
  // 127.0.0.0/8, or exactly ::1 (a v4-mapped 127.x address is not loopback).
  bool is_loopback() const;
  bool is_unspecified() const;

  // Fills `out` for bind/connect/sendto and gives the length to pass.
  unsigned to_sockaddr(sockaddr_storage& out) const;
  std::string to_string() const;

  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
  friend auto operator<=>(const SocketAddr&, const SocketAddr&) = default;

 private:
  std::array<uint8_t, 16> ip_{};
  uint16_t port_ = 0;
  bool v6_ = false;
};

}  // namespace varnok::net
