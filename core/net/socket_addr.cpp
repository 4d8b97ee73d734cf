/*
 * Converts numeric address text and the system's sockaddr structures to one 16-byte value and
 * back. Both parse and from_sockaddr end in v4 or v6, so those two decide the layout. The port is
 * held in host byte order and swapped only at the sockaddr boundary, while the address bytes stay
 * in network order throughout.
 */
#include "core/net/socket_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace varnok::net {

SocketAddr SocketAddr::v4(std::array<uint8_t, 4> ip, uint16_t port) {
  SocketAddr a;
  // The other twelve bytes stay zero from the member initialiser. The defaulted comparisons read
  // all sixteen, so leftovers there would make two equal IPv4 addresses differ.
  std::memcpy(a.ip_.data(), ip.data(), 4);
  a.port_ = port;
  return a;
}

SocketAddr SocketAddr::v6(std::array<uint8_t, 16> ip, uint16_t port) {
  SocketAddr a;
  a.ip_ = ip;
  a.port_ = port;
  a.v6_ = true;
  return a;
}

namespace {

std::optional<uint16_t> parse_port(std::string_view text) {
  // Five digits at most keep the value within 99999, so from_chars cannot overflow and the range
  // test sees the true number: "65536" passes here and fails there.
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    // The size test comes before the index, so "[::1]" is refused without reading past its end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    std::string host(text.substr(1, close - 1));
    auto port = parse_port(text.substr(close + 2));
    std::array<uint8_t, 16> ip{};
    if (!port || inet_pton(AF_INET6, host.c_str(), ip.data()) != 1) return std::nullopt;
    return v6(ip, *port);
  }
  // Splitting at the last colon turns "::1:80" into host "::1", which inet_pton refuses as IPv4.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  std::array<uint8_t, 4> ip{};
  // inet_pton takes only the dotted-quad form: no octal, no short forms.
  if (!port || inet_pton(AF_INET, host.c_str(), ip.data()) != 1) return std::nullopt;
  return v4(ip, *port);
}

std::optional<SocketAddr> SocketAddr::from_sockaddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    sockaddr_in in;
    // Copied out rather than cast, which avoids alignment and aliasing trouble; `sa` must have the
    // full sockaddr_in behind it.
    std::memcpy(&in, sa, sizeof in);
    std::array<uint8_t, 4> ip;
    std::memcpy(ip.data(), &in.sin_addr, 4);
    return v4(ip, ntohs(in.sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, sa, sizeof in6);
    std::array<uint8_t, 16> ip;
    std::memcpy(ip.data(), &in6.sin6_addr, 16);
    return v6(ip, ntohs(in6.sin6_port));
  }
  return std::nullopt;
}

bool SocketAddr::is_loopback() const {
  if (!v6_) return ip_[0] == 127;
  for (size_t i = 0; i < 15; ++i)
    if (ip_[i] != 0) return false;
  return ip_[15] == 1;
}

bool SocketAddr::is_unspecified() const {
  size_t n = v6_ ? 16 : 4;
  for (size_t i = 0; i < n; ++i)
    if (ip_[i] != 0) return false;
  return true;
}

unsigned SocketAddr::to_sockaddr(sockaddr_storage& out) const {
  std::memset(&out, 0, sizeof out);
  if (v6_) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port_);
    std::memcpy(&in6.sin6_addr, ip_.data(), 16);
    std::memcpy(&out, &in6, sizeof in6);
    return sizeof in6;
  }
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port_);
  std::memcpy(&in.sin_addr, ip_.data(), 4);
  std::memcpy(&out, &in, sizeof in);
  return sizeof in;
}

std::string SocketAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6_ ? AF_INET6 : AF_INET, ip_.data(), buf, sizeof buf);
  std::string out = v6_ ? "[" + std::string(buf) + "]" : std::string(buf);
  return out + ":" + std::to_string(port_);
}

}  // namespace varnok::net
