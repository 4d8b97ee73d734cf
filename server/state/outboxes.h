// Per-player queues the simulation side fills and the player's connection task
// empties on every pass: chat lines, particle bursts, badges over entities,
// whole messages, and each mod's HUD value set. Each is bounded per player, so
// a slow or absent connection cannot grow the server's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/identity/uuid.h"
#include "core/wire/message_size.h"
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

// The largest body one frame carries: a message over it would end the
// connection it is sent on, so none is ever queued.
inline constexpr size_t kMessageByteBound = wire::kMaxMessageBytes;

// Who made a message that reaches the wire over the limit all the same: none
// for the engine's own protocol (the session cannot go on without it, and
// ends); otherwise the mod it names, or an empty name when it names none.
// Every kind not listed as the engine's counts as a mod's, so that a kind
// added later is dropped rather than a player.
std::optional<std::string> oversize_maker(const wire::ServerMessage& message);

// Messages whose loss costs a moment's effect, not a wrong state on the client.
bool is_transient(const wire::ServerMessage& message);

// What a push into the message outbox did.
struct MessagePush {
  // Every message of the push is queued.
  bool delivered = false;
  // Older sounds and particles dropped to make room.
  size_t dropped = 0;
  // The size of a message over `kMessageByteBound`: nothing of the push is
  // queued, and a mod whose call made it hears why.
  size_t oversized = 0;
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
