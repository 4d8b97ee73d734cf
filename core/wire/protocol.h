// The protocol version both ends speak. A client's Hello must carry exactly
// this number; the server names it in ServerHello, and the login proof signs
// it, so a proof made for one version never logs in under another.
#pragma once

#include <cstdint>

namespace varnok::wire {

inline constexpr uint32_t PROTOCOL_VERSION = 92;

}  // namespace varnok::wire
