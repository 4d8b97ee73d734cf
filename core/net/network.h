// The network a peer's address belongs to, as the server's gates count peers:
// the /24 of an IPv4 address (an IPv4 address written in IPv6 form included)
// and the /48 of an IPv6 one (what one site is given), so that one network
// cannot pose as many peers.
#pragma once

#include <string>

#include "core/net/socket_addr.h"

namespace varnok::net {

// "127.0.5.0/24", "2001:0db8:0001::/48".
std::string network_of(const SocketAddr& address);
// Whether the two are of one network; cheaper than comparing the texts.
bool same_network(const SocketAddr& a, const SocketAddr& b);

}  // namespace varnok::net
