#include "core/net/network.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace varnok::net {

namespace {

// Where an IPv4 address's bytes start: 0, or 12 in IPv6 form; none for IPv6.
std::optional<size_t> ipv4_at(const SocketAddr& address) {
  constexpr std::array<uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!address.is_v6()) return 0;
  if (std::equal(kMapped.begin(), kMapped.end(), address.ip().begin())) return 12;
  return std::nullopt;
}

}  // namespace

bool same_network(const SocketAddr& a, const SocketAddr& b) {
  const std::optional<size_t> a4 = ipv4_at(a);
  const std::optional<size_t> b4 = ipv4_at(b);
  if (a4.has_value() != b4.has_value()) return false;
  const size_t length = a4 ? 3 : 6;
  return std::equal(a.ip().begin() + static_cast<std::ptrdiff_t>(a4.value_or(0)),
                    a.ip().begin() + static_cast<std::ptrdiff_t>(a4.value_or(0) + length),
                    b.ip().begin() + static_cast<std::ptrdiff_t>(b4.value_or(0)));
}

std::string network_of(const SocketAddr& address) {
  const auto& ip = address.ip();
  if (const std::optional<size_t> v4 = ipv4_at(address)) {
    const size_t at = *v4;
    return std::to_string(ip[at]) + '.' + std::to_string(ip[at + 1]) + '.' + std::to_string(ip[at + 2]) + ".0/24";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // A site is handed a /48 and may number its hosts from any of its 65536
  // /64s, each free to have: counted by /64, one site would pose as that
  // many networks.
  for (size_t i = 0; i < 6; ++i) {
    if (i > 0 && i % 2 == 0) out += ':';
    out += kHex[ip[i] >> 4];
    out += kHex[ip[i] & 15];
  }
  return out + "::/48";
}

}  // namespace varnok::net
