// Per-player queues the simulation side fills and the player's connection task
// empties on every pass: chat lines, particle bursts, badges over entities,
// whole messages, and each mod's HUD value set. Each is bounded per player, so
// a slow or absent connection cannot grow the server's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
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
// What one player's message outbox may hold of the mods' messages, in wire
// bytes: four messages at the wire limit, far past a join's or a dialog's
// burst (a dialog, its item slots and a hover line are some kilobytes). A
// mod's push past it is refused at its call; the engine's own state still
// goes under the count bounds above, as it cannot be sent again later.
inline constexpr size_t kOutboxByteBound = 4 * kMessageByteBound;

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
  // The bytes the outbox would have held with the push, past
  // `kOutboxByteBound`: nothing of the push is queued.
  size_t over_bound = 0;
  friend bool operator==(const MessagePush&, const MessagePush&) = default;
};

// One player's queued messages, with the wire bytes of each that was
// measured (0 for one pushed already fitted, which the engine alone makes)
// and their sum.
struct QueuedMessages {
  std::vector<wire::ServerMessage> messages;
  std::vector<size_t> sizes;
  size_t bytes = 0;
};

// Appends `added` (of the wire sizes `sizes`, in step; none for a fitted
// push) to `box` under the outbox rules above. With `byte_bound`, a push
// that would take the box's bytes past it is refused whole and `added` is
// left as it was, for the caller to queue all the same if it must.
MessagePush append_to_outbox(QueuedMessages& box, std::vector<wire::ServerMessage>&& added,
                             std::span<const size_t> sizes = {}, std::optional<size_t> byte_bound = std::nullopt);

// What a mod's push past `kOutboxByteBound` fails with: the message's kind
// and size, what the outbox holds and the bound.
std::string outbox_full_text(const wire::ServerMessage& message, size_t size, size_t held);

// A mod's whole HUD value set for one player, and whether it went out.
struct HudSet {
  std::map<std::string, wire::HudValue> values;  // by name, bytewise
  bool sent = false;
};

using ChatOutbox = std::map<PlayerUuid, std::vector<std::string>>;
using BurstOutbox = std::map<PlayerUuid, std::vector<wire::ParticleBurst>>;
using ShowOverOutbox = std::map<PlayerUuid, std::map<uint64_t, wire::ServerMessage::ShowOver>>;
using MessageOutbox = std::map<PlayerUuid, QueuedMessages>;
using HudStore = std::map<PlayerUuid, std::map<std::string, HudSet>>;

}  // namespace varnok
