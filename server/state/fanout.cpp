// One message for many clients: fan-out into the per-player outboxes, chosen
// at the moment of the call, or the broadcast channel that every connection
// task reads.
#include <algorithm>

#include "server/state/shared_state.h"

namespace varnok {

// Queues the message for every player, or for `only` if given, and answers how many it was queued
// for, not how many received it. A message that fails to measure, or a poisoned players lock,
// gives 0.
uint32_t SharedState::send_to_players(const wire::ServerMessage& message, std::optional<PlayerUuid> only) {
  // Measured once for everyone it would go to: too large for one is too large for all.
  size_t size = 0;
  if (measure_for_wire(message, size) != 0) return 0;
  auto p = players->lock();
  if (!p.ok()) return 0;
  uint32_t told = 0;
  for (const auto& [uuid, entry] : **p) {
    if (only && *only != uuid) continue;
    // Runs with the players lock held, whereas send_within_radius calls it after letting go, so it
    // has to work both ways.
    queue_measured_one(uuid, message.clone(), size);
    ++told;
  }
  return told;
}

// Without a domain, players of every domain are considered. A poisoned lock answers an empty list.
std::vector<PlayerUuid> SharedState::players_within(std::optional<std::string_view> domain,
                                                    std::array<double, 3> centre, float radius,
                                                    std::optional<PlayerUuid> only) {
  const double r = radius;
  // Squared distances are compared, which spares a root and, with <=, keeps a player exactly on
  // the edge inside.
  const double limit = r * r;
  std::vector<PlayerUuid> within;
  auto p = players->lock();
  if (!p.ok()) return within;
  for (const auto& [uuid, e] : **p) {
    if ((domain && e.domain != *domain) || (only && *only != uuid)) continue;
    double d2 = 0;
    const std::array<int32_t, 3> chunk{e.chunk.x, e.chunk.y, e.chunk.z};
    for (int i = 0; i < 3; ++i) {
      // A chunk is 16 blocks wide and body offsets count thirds of a block: chunk 1 with offset
      // 4.5 is 16 + 1.5 = 17.5.
      const double at = static_cast<double>(chunk[i]) * 16.0 + static_cast<double>(e.body[i]) / 3.0;
      d2 += (at - centre[i]) * (at - centre[i]);
    }
    if (d2 <= limit) within.push_back(uuid);
  }
  return within;
}

uint32_t SharedState::send_within_radius(std::string_view domain, std::array<double, 3> centre, float radius,
                                         std::optional<PlayerUuid> only, const wire::ServerMessage& message) {
  size_t size = 0;
  if (measure_for_wire(message, size) != 0) return 0;
  uint32_t told = 0;
  // The list is complete and the players lock released before anything is queued, so a player may
  // leave in between.
  for (const PlayerUuid& uuid : players_within(domain, centre, radius, only)) {
    queue_measured_one(uuid, message.clone(), size);
    ++told;
  }
  return told;
}

// Answers a copy with the client's material number; the visit reaches the material in whichever
// form the change takes.
wire::BlockChange SharedState::block_change_item(const wire::BlockChange& change) const {
  wire::BlockChange out = change;
  std::visit([&](auto& c) { c.material = tables.material_mapping.client_id(c.material); }, out.value);
  return out;
}

std::vector<wire::WidgetNode> SharedState::remap_dialog_materials(std::vector<wire::WidgetNode> widgets) const {
  const ClientMaterialMap& map = tables.material_mapping;
  for (wire::WidgetNode& node : widgets) {
    auto* editor = std::get_if<ui::ShapeEditor>(&node.kind);
    if (editor == nullptr) continue;
    editor->material = map.client_id(editor->material);
    for (MaterialId& cell : editor->cells) {
      // 0 marks an empty cell and stays 0 whatever the table holds for it.
      if (cell != 0) cell = map.client_id(cell);
    }
  }
  return widgets;
}

// Materials are translated here, before queueing, and flush_chunk_updates sends them as they are.
// Translating a second time would look up a client number as if it were a runtime id.
void SharedState::broadcast_to_chunk_watchers(std::string_view domain, wire::ServerMessage message) {
  if (auto* change = std::get_if<wire::ServerMessage::BlockChanged>(&message.value))
    change->change = block_change_item(change->change);
  if (auto pending = pending_chunk_updates_.lock(); pending.ok()) {
    (*pending)->emplace_back(std::string(domain), std::move(message));
    return;
  }
  // With the batch unusable the update still goes out, alone.
  std::vector<wire::ServerMessage> one;
  one.push_back(std::move(message));
  send_item(BroadcastItem(std::string(domain), std::move(one)));
}

void SharedState::broadcast(wire::ServerMessage message) {
  std::vector<wire::ServerMessage> one;
  one.push_back(std::move(message));
  broadcast(std::move(one));
}

void SharedState::broadcast(std::vector<wire::ServerMessage> messages) {
  if (messages.empty()) return;
  for (wire::ServerMessage& message : messages) {
    if (auto* change = std::get_if<wire::ServerMessage::BlockChanged>(&message.value))
      change->change = block_change_item(change->change);
  }
  // Waiting chunk updates leave first, so clients see them before this message, in the order they
  // were made. An empty list returns earlier and flushes nothing.
  flush_chunk_updates();
  send_item(BroadcastItem(std::nullopt, std::move(messages)));
}

void SharedState::flush_chunk_updates() {
  std::vector<std::pair<std::string, wire::ServerMessage>> updates;
  // The swap empties the shared batch in one short lock; the sending below runs without it.
  if (auto pending = pending_chunk_updates_.lock(); pending.ok()) updates.swap(**pending);
  std::string domain;
  std::vector<wire::ServerMessage> run;
  for (auto& [update_domain, message] : updates) {
    // A run ends when the domain changes or the item is full. Only neighbours are merged, so
    // overworld, overworld, nether, overworld becomes three items and the order holds.
    if (!run.empty() && (update_domain != domain || run.size() >= kChunkUpdatesPerItem)) {
      send_item(BroadcastItem(std::move(domain), std::move(run)));
      run = {};
    }
    domain = std::move(update_domain);
    run.push_back(std::move(message));
  }
  if (!run.empty()) send_item(BroadcastItem(std::move(domain), std::move(run)));
}

void SharedState::send_item(BroadcastItem item) {
  // Sending and journalling share one lock, so entries reach the journal in the order of their
  // positions.
  std::lock_guard lock(send_mutex_);
  uint64_t position = 0;
  // A copy costs references only. With nobody subscribed the item is simply
  // gone, and nobody can miss it.
  BroadcastItem journalled = item;
  if (broadcast_sender_.send(std::move(item), &position) > 0) journal_.record(position, journalled);
}

// True means that some kick subscriber was there to get the notice, not that the player is
// connected.
bool SharedState::broadcast_kick(const PlayerUuid& player, std::string reason) {
  return kick_sender_.send(KickNotice{player, std::move(reason)}) > 0;
}

BroadcastSubscriber SharedState::subscribe() { return BroadcastSubscriber(broadcast_sender_.subscribe()); }

}  // namespace varnok
