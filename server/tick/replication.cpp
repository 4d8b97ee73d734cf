#include "server/tick/replication.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/ent/replicate.h"
#include "core/log.h"
#include "server/tick/world_parts.h"

namespace varnok::tick {
namespace {

constexpr const char* kTarget = "varnok_server::handle";

std::optional<wire::WireStack> wire_stack(const SharedState& shared, const std::optional<Stack>& stack) {
  if (!stack) return std::nullopt;
  return shared.stack_for_client(*stack);
}

// A player's tag is drawn as that player's name: the claimed one, else the
// one the player joined with; none when neither is known. The registry is
// only tried: logins hold it while they check a signature, and the tick
// does not wait for them.
std::optional<std::string> player_name(SharedState& shared, const PlayerUuid& player) {
  if (auto registry = shared.identity_registry.try_lock()) {
    if (auto name = (*registry)->name_of(player)) return name;
  }
  auto roster = shared.roster.lock();
  if (!roster.ok()) return std::nullopt;
  auto it = (*roster)->find(player);
  if (it == (*roster)->end()) return std::nullopt;
  return it->second.name;
}

// The names of the tick's player tags, each looked up once: a crowd joining
// spawns every player to every other, and each lookup takes the identity
// registry, which logins hold meanwhile.
class TagNames {
 public:
  explicit TagNames(SharedState& shared) : shared_(shared) {}

  std::optional<std::string> text(const Nametag& tag) {
    if (const auto* text = std::get_if<std::string>(&tag)) return *text;
    const auto* player = std::get_if<PlayerUuid>(&tag);
    if (player == nullptr) return std::nullopt;
    auto it = names_.find(*player);
    if (it == names_.end()) it = names_.emplace(*player, player_name(shared_, *player)).first;
    return it->second;
  }

 private:
  SharedState& shared_;
  std::map<PlayerUuid, std::optional<std::string>> names_;
};

wire::EntitySnapshot spawn_snapshot(SharedState& shared, TagNames& names, EntitySpawnRecord s) {
  wire::EntitySnapshot w;
  w.id = s.id;
  w.chunk = s.chunk;
  w.offset = s.offset;
  w.velocity = s.velocity;
  w.yaw = replicate::yaw_byte(s.yaw);
  w.pitch = replicate::pitch_byte(s.pitch);
  w.anim = s.anim;
  w.model = std::move(s.model);
  w.collider = s.collider;
  w.item = wire_stack(shared, s.item);
  w.main_hand = wire_stack(shared, s.hands[0]);
  w.off_hand = wire_stack(shared, s.hands[1]);
  w.nametag = names.text(s.nametag);
  w.tint = s.tint;
  return w;
}

// Each entity's spawn as clients are sent it, built the first time one is
// spawned it in the tick: a crowd joining spawns the same entities to everyone.
class SpawnSnapshots {
 public:
  SpawnSnapshots(SharedState& shared, TagNames& names, const ReplicaFrame& frame, size_t slots)
      : shared_(shared), names_(names), frame_(frame), slots_(slots) {}

  const wire::EntitySnapshot& of(uint32_t slot) {
    if (built_.empty()) built_.resize(slots_);
    std::optional<wire::EntitySnapshot>& built = built_.at(slot);
    if (!built) built = spawn_snapshot(shared_, names_, frame_.spawn_record(slot));
    return *built;
  }

 private:
  SharedState& shared_;
  TagNames& names_;
  const ReplicaFrame& frame_;
  size_t slots_;
  std::vector<std::optional<wire::EntitySnapshot>> built_;
};

std::vector<wire::ServerMessage> diff_messages(SharedState& shared, SpawnSnapshots& snapshots, EntityDiff diff,
                                               uint64_t tick) {
  std::vector<wire::ServerMessage> out;
  auto append = [&](auto messages) {
    for (auto& m : messages) out.emplace_back(std::move(m));
  };
  std::vector<wire::EntitySnapshot> spawns;
  spawns.reserve(diff.spawn_slots.size());
  for (uint32_t slot : diff.spawn_slots) spawns.push_back(snapshots.of(slot));
  using M = wire::ServerMessage;
  append(split_records(std::move(spawns), M::EntitySpawn{}, &M::EntitySpawn::entities));
  append(split_records(std::move(diff.despawns), M::EntityDespawn{}, &M::EntityDespawn::ids));
  append(split_records(std::move(diff.states), M::EntityState{tick, {}}, &M::EntityState::states));
  std::vector<wire::ArmedEntity> armed;
  armed.reserve(diff.armed.size());
  for (const EntityArmedEntry& a : diff.armed)
    armed.push_back({a.id, wire_stack(shared, a.hands[0]), wire_stack(shared, a.hands[1])});
  append(split_records(std::move(armed), M::EntityArmed{}, &M::EntityArmed::entities));
  return out;
}

}  // namespace

size_t spawns_per_viewer(size_t viewers) {
  return viewers == 0 ? kSpawnsPerTick : std::max(kSpawnsPerViewer, kSpawnsPerTick / viewers);
}

void replicate_entities(TickContext& ctx, TickFrame& frame) {
  if (ctx.parts == nullptr) return;
  WorldParts& parts = *ctx.parts;
  SharedState& shared = ctx.shared;
  auto entities = must_lock(parts.entities.read(), "entity lock");
  struct Viewer {
    PlayerUuid uuid;
    std::string domain;
    ChunkPos chunk;
  };
  std::vector<Viewer> viewers;
  {
    // Copied out: name tags read the roster, which is never held with the
    // players map.
    auto players = shared.players->lock();
    // A poisoned players map sends nothing this tick and keeps the tables.
    if (!players.ok()) return;
    for (const auto& [uuid, player] : **players) viewers.push_back({uuid, player.domain, player.chunk});
  }
  const uint8_t horizontal = shared.tables.view_distance;
  const uint8_t vertical = shared.tables.vertical_view_distance;

  // Every viewer asks after every entity's domain: looked up once a tick,
  // with everything else the diffs read of the store.
  const auto slots = entities->entities().slots();
  std::vector<std::string_view> slot_domains(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].entity)
      slot_domains[i] = entities->domain_of(entity_id(static_cast<uint32_t>(i), slots[i].generation));
  }
  ReplicaFrame& replica = parts.replica_frame;
  replica.capture(slots, slot_domains);

  // The viewers, the tables and the mirrors are all ascending by player: one
  // walk pairs them up, dropping the tables of players who are gone.
  TagNames names(shared);
  SpawnSnapshots snapshots(shared, names, replica, slots.size());
  const size_t spawn_cap = spawns_per_viewer(viewers.size());
  std::map<PlayerUuid, SeenEntities>& tables = parts.replication;
  auto table = tables.begin();
  const auto& mirrors = entities->player_entities();
  auto mirror = mirrors.begin();
  std::vector<SeenEntities>& left = parts.replication_left;
  // A gone player's table leaves the map at once (a player back next tick
  // starts afresh) and is released later.
  auto drop_table = [&] {
    left.push_back(std::move(table->second));
    table = tables.erase(table);
  };
  // Queued together once every diff is made: one hold of the outboxes a
  // tick, not one per viewer against every connection taking its own.
  std::vector<SharedState::PlayerMessages> pushes;
  std::vector<std::pair<const PlayerUuid, SeenEntities>*> pushed;
  for (const Viewer& viewer : viewers) {
    while (table != tables.end() && table->first < viewer.uuid) drop_table();
    if (table == tables.end() || !(table->first == viewer.uuid)) table = tables.emplace_hint(table, viewer.uuid, SeenEntities{});
    auto& entry = *table++;
    SeenEntities& seen = entry.second;
    while (mirror != mirrors.end() && mirror->first < viewer.uuid) ++mirror;
    std::optional<EntityId> own;
    if (mirror != mirrors.end() && mirror->first == viewer.uuid) own = mirror->second;
    EntityDiff diff =
        replicate::diff_entities(seen, replica, viewer.chunk, horizontal, vertical, own, viewer.domain, spawn_cap, true);
    if (diff.empty()) continue;
    pushes.emplace_back(viewer.uuid, diff_messages(shared, snapshots, std::move(diff), frame.tick));
    pushed.push_back(&entry);
  }
  // Each list was split to fit the wire as it was made.
  const std::vector<MessagePush> outcomes = shared.push_fitted_messages_each(std::move(pushes));
  // A poisoned outbox drops everything anyway; only a full one calls for a resend.
  const bool poisoned = !outcomes.empty() && shared.messages.is_poisoned();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].delivered || poisoned) continue;
    log::warn(kTarget, "entity queue overflowed; resending in full", {{"uuid", pushed[i]->first.to_hex()}});
    pushed[i]->second = SeenEntities{};
  }
  while (table != tables.end()) drop_table();
  for (size_t i = 0; i < kLeftTablesPerTick && !left.empty(); ++i) left.pop_back();
}

}  // namespace varnok::tick
