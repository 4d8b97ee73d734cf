// Records inside the server's session, chunk and player messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/pos.h"
#include "core/wire/records.h"

namespace varnok::wire {

// Why the server refuses a client; the connection closes after it, except
// after a refused key change.
// The reasons, also reached as RejectReason::ServerFull and so on.
namespace reject_reasons {

struct VersionMismatch {
  uint32_t server = 0;
  uint32_t client = 0;
  friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
};
struct KeyRefused {
  std::string text;
  friend bool operator==(const KeyRefused&, const KeyRefused&) = default;
};
struct NameClaimed {
  std::string name;
  friend bool operator==(const NameClaimed&, const NameClaimed&) = default;
};
struct NotAllowlisted {
  friend bool operator==(const NotAllowlisted&, const NotAllowlisted&) = default;
};
struct ServerFull {
  uint32_t limit = 0;
  friend bool operator==(const ServerFull&, const ServerFull&) = default;
};
struct ProtocolError {
  std::string text;
  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};
struct Kicked {
  std::string reason;
  friend bool operator==(const Kicked&, const Kicked&) = default;
};
// No server path sends it; it keeps its index.
struct ShuttingDown {
  friend bool operator==(const ShuttingDown&, const ShuttingDown&) = default;
};

}  // namespace reject_reasons

struct RejectReason {
  using VersionMismatch = reject_reasons::VersionMismatch;
  using KeyRefused = reject_reasons::KeyRefused;
  using NameClaimed = reject_reasons::NameClaimed;
  using NotAllowlisted = reject_reasons::NotAllowlisted;
  using ServerFull = reject_reasons::ServerFull;
  using ProtocolError = reject_reasons::ProtocolError;
  using Kicked = reject_reasons::Kicked;
  using ShuttingDown = reject_reasons::ShuttingDown;

  std::variant<VersionMismatch, KeyRefused, NameClaimed, NotAllowlisted, ServerFull, ProtocolError, Kicked,
               ShuttingDown>
      value;

  // The text the client shows the player.
  std::string message() const;

  friend bool operator==(const RejectReason&, const RejectReason&) = default;
};

// One loaded mod in Welcome.
struct WelcomeMod {
  std::string id;
  // The manifest's version in its text form.
  std::string version;
  // The mod's content digest.
  Bytes32 digest{};
  friend bool operator==(const WelcomeMod&, const WelcomeMod&) = default;
};

// What the mods' chunk foggers said about a chunk when it was served.
struct ChunkFog {
  // The daylight colour times 255.
  Rgb8 colour{};
  // Blocks.
  uint16_t visibility = 0;
  std::optional<int32_t> top;
  std::optional<int32_t> bottom;
  friend bool operator==(const ChunkFog&, const ChunkFog&) = default;
};

// The body of the entity a player rides, which the player carries.
struct Riding {
  uint64_t mount = 0;
  ChunkPos chunk;
  Vec3f offset{};  // cells
  Vec3f velocity{};
  bool on_ground = false;
  uint8_t jump_cooldown = 0;
  float width = 0;   // cells, over 0 and at most 48
  float height = 0;  // cells, over 0 and at most 48
  float speed = 0;   // 0 to 16
  Vec3f seat{};      // cells from the mount's feet
  friend bool operator==(const Riding&, const Riding&) = default;
};

}  // namespace varnok::wire
