// Filling and emptying the per-player outboxes, the standing settings' takes
// and the HUD value sets.
#include "core/log.h"
#include "core/script/lua.h"
#include "core/wire/message_size.h"
#include "server/state/shared_state.h"

namespace varnok {

namespace {
constexpr std::string_view kTarget = "varnok_server::transport::endpoint";

// Outboxes hold an entry only for players they hold something for.
template <typename Box>
void note_waiting(std::atomic<size_t>& waiting, const Box& box) {
  // Call with the box's lock held, so the count matches the box. It counts players with an entry,
  // not messages; the release store pairs with the acquire load in extract_waiting.
  waiting.store(box.size(), std::memory_order_release);
}

// The lock and the entry taken out, unless the outbox is empty for everyone.
template <typename Box>
auto extract_waiting(Guarded<Box>& guarded, std::atomic<size_t>& waiting, const PlayerUuid& player)
    -> typename Box::mapped_type {
  // A push not yet visible here is not lost: its entry stays in the box for the next take.
  if (waiting.load(std::memory_order_acquire) == 0) return {};
  auto box = guarded.lock();
  if (!box.ok()) return {};
  // Extracting removes the whole entry, so a player whose messages were taken leaves no empty one
  // behind, and the count is set before the lock goes.
  auto node = (*box)->extract(player);
  note_waiting(waiting, **box);
  return node ? std::move(node.mapped()) : typename Box::mapped_type{};
}
}  // namespace

MessagePush SharedState::push_message(const PlayerUuid& player, wire::ServerMessage message) {
  std::vector<wire::ServerMessage> one;
  one.push_back(std::move(message));
  return push_messages(player, std::move(one));
}

MessagePush SharedState::push_messages(const PlayerUuid& player, std::vector<wire::ServerMessage> added) {
  std::vector<PlayerMessages> one;
  one.emplace_back(player, std::move(added));
  return push_messages_each(std::move(one)).front();
}

// Returns 0 when the message fits the wire and its size when it doesn't; size is written either
// way. The message itself is left alone, and the caller must leave it out.
size_t SharedState::measure_for_wire(const wire::ServerMessage& message, size_t& size) {
  size = wire::encoded_server_message_size(message);
  if (size <= kMessageByteBound) return 0;
  // The mod whose call built it hears why; the engine's own work has nobody
  // to tell, and its log says what was left out.
  std::string text = wire::oversize_text(message, size);
  if (!lua::defer_refusal(text)) log::warn(kTarget, "a message over the wire limit is not sent", {{"error", text}});
  return size;
}

std::vector<MessagePush> SharedState::push_messages_each(std::vector<PlayerMessages> pushes) {
  std::vector<MessagePush> out(pushes.size());
  std::vector<std::vector<size_t>> sizes(pushes.size());
  for (size_t i = 0; i < pushes.size(); ++i) {
    sizes[i].resize(pushes[i].second.size());
    for (size_t m = 0; m < pushes[i].second.size(); ++m) {
      // Measuring happens before queue_measured locks the outboxes, so working out sizes doesn't
      // hold up other pushes. The first oversized message ends the loop: its push is skipped
      // whole, so the sizes left at 0 are never read.
      if (const size_t over = measure_for_wire(pushes[i].second[m], sizes[i][m])) {
        out[i].oversized = over;
        break;
      }
    }
  }
  return queue_measured(std::move(pushes), std::move(out), sizes);
}

// out must hold one entry per push, with oversized already set for those to skip. Sizes may be
// shorter; a message without one counts as 0 bytes.
std::vector<MessagePush> SharedState::queue_measured(std::vector<PlayerMessages> pushes, std::vector<MessagePush> out,
                                                     std::span<const std::vector<size_t>> sizes) {
  if (pushes.empty()) return out;
  {
    auto box = messages.lock();
    // A poisoned outbox delivers nothing, and says so.
    if (!box.ok()) return out;
    for (size_t i = 0; i < pushes.size(); ++i) {
      // A push holding a message no frame could carry is left out whole.
      if (out[i].oversized != 0) continue;
      QueuedMessages& queued = (**box)[pushes[i].first];
      std::vector<wire::ServerMessage>& added = pushes[i].second;
      const std::span<const size_t> measured = i < sizes.size() ? std::span<const size_t>(sizes[i]) : std::span<const size_t>();
      // A push refused for bytes is not moved from: append_to_outbox returns before it touches
      // added. That is why added can be read for the text and offered again, the second time
      // without a byte bound. over_bound is held plus added bytes, so with 900 held and 200 added
      // it is 1100, and subtracting the 900 gives the text its 200.
      out[i] = append_to_outbox(queued, std::move(added), measured, kOutboxByteBound);
      if (out[i].over_bound == 0) continue;
      // Past the bound the mod whose call made it hears why; the engine's
      // own state still goes, as the counts allow.
      if (!lua::defer_refusal(outbox_full_text(added.front(), out[i].over_bound - queued.bytes, queued.bytes)))
        out[i] = append_to_outbox(queued, std::move(added), measured);
    }
    note_waiting(waiting_.messages, **box);
  }
  return out;
}

// Takes a size measured earlier and doesn't test it against the wire limit, so the caller must
// already have ruled out an oversized message.
MessagePush SharedState::queue_measured_one(const PlayerUuid& player, wire::ServerMessage message, size_t size) {
  std::vector<PlayerMessages> one;
  one.emplace_back(player, std::vector<wire::ServerMessage>{});
  one.back().second.push_back(std::move(message));
  const std::vector<size_t> sizes{size};
  return queue_measured(std::move(one), std::vector<MessagePush>(1), std::span<const std::vector<size_t>>(&sizes, 1))
      .front();
}

std::vector<wire::ServerMessage> SharedState::take_messages(const PlayerUuid& player) {
  return extract_waiting(messages, waiting_.messages, player).messages;
}

bool SharedState::push_chat_line(const PlayerUuid& player, std::string text) {
  auto box = chat_lines.lock();
  if (!box.ok()) return false;
  auto& lines = (**box)[player];
  note_waiting(waiting_.chat_lines, **box);
  // At the bound the new line is refused and the waiting ones stay. The count is set before this
  // test, since looking up the player may just have made the entry.
  if (lines.size() >= kChatLineBound) return false;
  lines.push_back(std::move(text));
  return true;
}

std::vector<std::string> SharedState::take_chat_lines(const PlayerUuid& player) {
  return extract_waiting(chat_lines, waiting_.chat_lines, player);
}

bool SharedState::push_particle_burst(const PlayerUuid& player, wire::ParticleBurst burst) {
  auto box = particle_bursts.lock();
  if (!box.ok()) return false;
  auto& bursts = (**box)[player];
  note_waiting(waiting_.particle_bursts, **box);
  if (bursts.size() >= kParticleBurstBound) return false;
  bursts.push_back(std::move(burst));
  return true;
}

std::vector<wire::ParticleBurst> SharedState::take_particle_bursts(const PlayerUuid& player) {
  return extract_waiting(particle_bursts, waiting_.particle_bursts, player);
}

bool SharedState::push_show_over(const PlayerUuid& player, wire::ServerMessage::ShowOver badge) {
  auto box = show_overs.lock();
  if (!box.ok()) return false;
  auto& badges = (**box)[player];
  note_waiting(waiting_.show_overs, **box);
  // The latest badge of an entity wins; a new entity needs room.
  if (!badges.contains(badge.entity) && badges.size() >= kShowOverBound) return false;
  badges.insert_or_assign(badge.entity, std::move(badge));
  return true;
}

std::vector<wire::ServerMessage::ShowOver> SharedState::take_show_overs(const PlayerUuid& player) {
  std::vector<wire::ServerMessage::ShowOver> out;
  for (auto& [id, badge] : extract_waiting(show_overs, waiting_.show_overs, player)) out.push_back(std::move(badge));
  return out;
}

namespace {
// The outer optional says whether there is anything to send, the inner one what. An empty inner
// value still becomes a message, so a setting without a value is sent on instead of being taken
// for no change.
template <typename Msg, typename V>
std::optional<wire::ServerMessage> wrap(std::optional<std::optional<V>> taken) {
  if (!taken) return std::nullopt;
  return wire::ServerMessage(Msg{std::move(*taken)});
}
}  // namespace

std::optional<wire::ServerMessage> SharedState::take_sky_modifier(const PlayerUuid& player) {
  return wrap<wire::ServerMessage::SkyModifier>(sky_modifiers.take(player));
}
std::optional<wire::ServerMessage> SharedState::take_precipitation(const PlayerUuid& player) {
  return wrap<wire::ServerMessage::Precipitation>(precipitation.take(player));
}
std::optional<wire::ServerMessage> SharedState::take_rainbow(const PlayerUuid& player) {
  return wrap<wire::ServerMessage::Rainbow>(rainbows.take(player));
}
std::optional<wire::ServerMessage> SharedState::take_clouds(const PlayerUuid& player) {
  return wrap<wire::ServerMessage::Clouds>(clouds.take(player));
}
std::optional<wire::ServerMessage> SharedState::take_cloud_map(const PlayerUuid& player) {
  return wrap<wire::ServerMessage::CloudMap>(cloud_maps.take(player));
}

void SharedState::set_hud_values(const PlayerUuid& player, const std::string& mod,
                                 std::map<std::string, wire::HudValue> values) {
  auto store = hud_values.lock();
  if (!store.ok()) return;
  auto [it, fresh] = (**store)[player].try_emplace(mod);
  HudSet& set = it->second;
  if (!fresh && set.sent && set.values == values) return;
  // Counts sets waiting to be sent, so it rises only when one starts waiting: two changes before a
  // take add 1, not 2, and the second replaces the first whole.
  if (fresh || set.sent) waiting_.hud_sets.fetch_add(1, std::memory_order_release);
  set.values = std::move(values);
  set.sent = false;
}

std::vector<wire::ServerMessage> SharedState::take_hud_values(const PlayerUuid& player) {
  std::vector<wire::ServerMessage> out;
  if (waiting_.hud_sets.load(std::memory_order_acquire) == 0) return out;
  auto store = hud_values.lock();
  if (!store.ok()) return out;
  auto it = (*store)->find(player);
  if (it == (*store)->end()) return out;
  for (auto& [mod, set] : it->second) {
    if (set.sent) continue;
    // The values stay stored after sending, so set_hud_values can tell a repeat from a change.
    set.sent = true;
    // Relaxed is enough: a reader who still sees the old count merely takes the lock for nothing.
    waiting_.hud_sets.fetch_sub(1, std::memory_order_relaxed);
    wire::ServerMessage::HudValues m;
    m.mod = mod;
    for (const auto& [name, value] : set.values) m.values.push_back({name, value});
    out.emplace_back(std::move(m));
  }
  return out;
}

// Unsent sets must leave the count with the player, or it would never return to 0 and every take
// would lock. After this the same values count as fresh and are sent again.
void SharedState::forget_hud_values(const PlayerUuid& player) {
  auto store = hud_values.lock();
  if (!store.ok()) return;
  auto it = (*store)->find(player);
  if (it == (*store)->end()) return;
  for (const auto& [mod, set] : it->second) {
    if (!set.sent) waiting_.hud_sets.fetch_sub(1, std::memory_order_relaxed);
  }
  (*store)->erase(it);
}

}  // namespace varnok
