// Per-player queues the simulation side fills and the player's connection task
// empties on every pass: chat lines, particle bursts, badges over entities,
// whole messages, and each mod's HUD value set. Each is bounded per player, so
// a slow or absent connection cannot grow the server's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/identity/uuid.h"
#include "core/wire/server_message.h"

namespace varnok {

inline constexpr size_t kChatLineBound = 16;
inline constexpr size_t kParticleBurstBound = 256;
inline constexpr size_t kShowOverBound = 64;
// Past this many queued messages the oldest sounds and particles give way.
inline constexpr size_t kMessageSoftBound = 60;
// Messages that carry state (dialogs, hover lines, abilities, stopping a loop)
// are never thrown away to make room; past this many a new push is refused
// instead, and the caller learns it was not delivered.
inline constexpr size_t kMessageHardBound = 1024;

// Messages whose loss costs a moment's effect, not a wrong state on the client.
bool is_transient(const wire::ServerMessage& message);

// What a push into the message outbox did.
struct MessagePush {
  // Every message of the push is queued.
  bool delivered = false;
  // Older sounds and particles dropped to make room.
  size_t dropped = 0;
  friend bool operator==(const MessagePush&, const MessagePush&) = default;
};

// Appends `added` to `box` under the outbox rules above.
MessagePush append_to_outbox(std::vector<wire::ServerMessage>& box, std::vector<wire::ServerMessage> added);

// A mod's whole HUD value set for one player, and whether it went out.
struct HudSet {
  std::map<std::string, wire::HudValue> values;  // by name, bytewise
  bool sent = false;
};

using ChatOutbox = std::map<PlayerUuid, std::vector<std::string>>;
using BurstOutbox = std::map<PlayerUuid, std::vector<wire::ParticleBurst>>;
using ShowOverOutbox = std::map<PlayerUuid, std::map<uint64_t, wire::ServerMessage::ShowOver>>;
using MessageOutbox = std::map<PlayerUuid, std::vector<wire::ServerMessage>>;
using HudStore = std::map<PlayerUuid, std::map<std::string, HudSet>>;

}  // namespace varnok
