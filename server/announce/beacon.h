// The datagram with which a world hosted by a desktop client tells the local
// network that it is open: its name, its game port and how full it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/wire/protocol.h"

namespace varnok {

// The UDP port on which beacons are sent and heard.
inline constexpr uint16_t kDiscoveryPort = 47812;
// The protocol version this build's announcer writes and its listener calls "same":
// the game's own, so a world listed as the same version can be joined.
inline constexpr uint32_t kBeaconProtocolVersion = wire::PROTOCOL_VERSION;
// Every decoded beacon fits this many bytes; larger datagrams are foreign.
inline constexpr std::size_t kMaxBeaconBytes = 512;
inline constexpr std::size_t kMaxServerNameBytes = 48;

inline constexpr std::string_view kServerNameError = "a server name must be 1 to 48 printable characters";

// The name without surrounding white space, when what is left is 1 to 48 bytes
// of valid UTF-8 holding no control character and no direction mark, embedding,
// override or isolate (which could make a listed name read as another).
std::optional<std::string_view> clean_server_name(std::string_view name);

struct LanBeacon {
  std::string name;
  uint32_t protocol_version = kBeaconProtocolVersion;
  uint16_t port = 0;
  uint16_t players = 0;
  uint16_t max_players = 0;

  // 19 + n bytes: the magic "VARNOKd\x01", the four numbers little-endian, the
  // cleaned name's length as one byte and the name. Fails with the name error.
  Result<std::vector<uint8_t>> encode() const;
  // Nothing unless the bytes are a whole beacon whose name is already clean.
  static std::optional<LanBeacon> decode(std::span<const uint8_t> bytes);

  friend bool operator==(const LanBeacon&, const LanBeacon&) = default;
};

}  // namespace varnok
