/*
 * Carries out the mods' entity and player calls by taking the shared locks, changing the entity
 * store or the players map, and queueing what the tick must finish. Where a method holds both
 * locks, it takes the entities before the players; a new method must keep that order or risk a
 * deadlock. A ride is changed in three steps: rider_of makes a body from the player, WorldLease
 * works on that body, and store_rider puts it back. The record of an ended ride is queued once the
 * players lock is released. A lock that cannot be had makes the call fail instead of throwing.
 */
#include "server/host/entity_host.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/script/lua.h"
#include "core/wire/message_size.h"
#include "server/domains/domain_host.h"
#include "server/lease/rider_body.h"
#include "server/lease/world_lease.h"

namespace varnok::host {

namespace {

// Turns a block coordinate into a chunk index by flooring, not truncating: 100.5 / 16 = 6.28 gives
// 6, and -0.5 / 16 = -0.03 gives -1.
int32_t chunk_axis(double block) {
  const float scaled = static_cast<float>(block) * (1.0f / 16.0f);
  if (!std::isfinite(scaled)) return 0;
  const double floored = std::floor(static_cast<double>(scaled));
  // The limits are tested while the value is still a double, because casting one outside the int32
  // range is undefined behaviour.
  if (floored <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (floored >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(floored);
}

bool inside_world(ChunkPos c) {
  // The height is bound by the same edges as the two horizontal axes, and both edges are
  // themselves inside.
  for (int32_t a : {c.x, c.y, c.z}) {
    if (a < kWorldEdgeMin || a > kWorldEdgeMax) return false;
  }
  return true;
}

// With a high of 16, 40 becomes 16 and -2 becomes 0. NaN and the infinities become 1 rather than a
// limit; std::clamp alone would let NaN through.
float clamp_or_one(float v, float high) { return std::isfinite(v) ? std::clamp(v, 0.0f, high) : 1.0f; }

PlayerAbilities server_abilities(const script::PlayerAbilities& a) {
  PlayerAbilities out;
  out.fly = a.fly;
  out.operator_fly = a.operator_fly;
  out.sprint = a.sprint;
  out.wind_sky = a.wind_sky;
  out.speed = clamp_or_one(a.speed, 16.0f);
  out.gravity = clamp_or_one(a.gravity, 4.0f);
  return out;
}

// The stack as the widest client numbering would send it, so that the bound
// below holds whatever ids a client was given.
std::optional<wire::WireStack> widest_stack(const std::optional<Stack>& stack) {
  if (!stack) return std::nullopt;
  wire::WireStack w;
  w.material = ClientMaterialMap::kNone;
  w.units = stack->units;
  w.shape = stack->shape.value_or(0);
  w.detail = stack->detail;
  if (stack->cells) {
    // Zero cells stay zero and the others take the widest id, so cells 0, 7, 7 are measured as 0,
    // kNone, kNone.
    for (MaterialId m : stack->cells->cells) w.cells.push_back(m == 0 ? 0 : ClientMaterialMap::kNone);
  }
  return w;
}

// The entity's spawn as the largest message that could carry it alone; a
// player's name tag is the name of a player, whose length the login bounds.
wire::ServerMessage spawn_bound(const Entity& entity) {
  wire::EntitySnapshot w;
  // The real id is not given out until the entity is inserted, so the largest possible one stands
  // in for it.
  w.id = UINT64_MAX;
  w.model = entity.model;
  w.item = widest_stack(entity.item);
  w.main_hand = widest_stack(entity.hands[0]);
  w.off_hand = widest_stack(entity.hands[1]);
  if (const auto* text = std::get_if<std::string>(&entity.nametag)) w.nametag = *text;
  wire::ServerMessage::EntitySpawn spawn;
  spawn.entities.push_back(std::move(w));
  return wire::ServerMessage{std::move(spawn)};
}

}  // namespace

// Splits each axis on its own, at 3 cells to a block and 48 to a chunk. Block 100.5 gives chunk 6
// and offset (100.5 - 96) * 3 = 13.5; block -0.5 gives chunk -1 and offset (-0.5 + 16) * 3 = 46.5.
std::pair<ChunkPos, std::array<float, 3>> chunk_and_offset(const script::Point& at) {
  const ChunkPos chunk{chunk_axis(at[0]), chunk_axis(at[1]), chunk_axis(at[2])};
  const std::array<int32_t, 3> c{chunk.x, chunk.y, chunk.z};
  std::array<float, 3> offset{};
  for (int i = 0; i < 3; ++i) {
    // Matches the chunk 0 that chunk_axis gives a non-finite axis, so that NaN does not get into a
    // stored position.
    const double block = std::isfinite(at[i]) ? at[i] : 0.0;
    // The subtraction is done in double and narrowed last, since a float far from the origin has
    // few bits left for the fraction.
    offset[i] = static_cast<float>((block - 16.0 * static_cast<double>(c[i])) * 3.0);
  }
  return {chunk, offset};
}

void EntityHost::queue_dismount(std::optional<DismountRecord> record) {
  // A poisoned queue drops the record; the ride has ended all the same.
  if (record && parts_.dismounts) (void)parts_.dismounts->push(std::move(*record));
}

Result<std::optional<EntityId>, script::QuotaRefusal> EntityHost::spawn_entity(const Entity& entity) {
  // An entity that no message could show would end every watcher's connection.
  const wire::ServerMessage bound = spawn_bound(entity);
  if (const size_t size = wire::encoded_server_message_size(bound); size > kMessageByteBound) {
    (void)lua::defer_refusal(wire::oversize_text(bound, size));
    return std::optional<EntityId>{};
  }
  auto entities = parts_.entities->write();
  if (!entities.ok()) return std::optional<EntityId>{};
  const uint64_t quota = parts_.entity_quota;
  // The count and the insert happen under one write lock, so two spawns cannot both take the last
  // place. With a quota of 100, a mod that keeps 99 may add one more and is then refused.
  if ((*entities)->kept_from(entity.source) >= quota) {
    return script::QuotaRefusal{"live entities", quota,
                                "spawn_entity: mod `" + entity.source + "` already has " + std::to_string(quota) +
                                    " entities in the world, its share of the world's; despawn some before "
                                    "spawning more"};
  }
  // New entities start in the overworld; transfer_entity is the way into another domain.
  return std::optional<EntityId>((*entities)->insert_spawned(kOverworld, entity));
}

bool EntityHost::despawn_entity(EntityId id) {
  auto entities = parts_.entities->write();
  if (!entities.ok()) return false;
  // An id that is already gone ends the call here, before any player is looked at.
  if (!(*entities)->despawn(id)) return false;
  std::vector<DismountRecord> ended;
  if (auto players = parts_.players->lock(); players.ok()) {
    for (auto& [uuid, p] : **players) {
      if (!p.riding || p.riding->riding.mount != id) continue;
      RiderBody body = rider_of(p);
      auto record = WorldLease::take_body(uuid, body, DismountReason::Gone, false);
      // take_body is given the body and not the player, so without this store the player would go
      // on riding a mount that no longer exists.
      store_rider(p, body);
      if (record) ended.push_back(std::move(*record));
    }
  }
  for (DismountRecord& record : ended) queue_dismount(std::move(record));
  return true;
}

std::optional<script::EntitySnapshot> EntityHost::entity(EntityId id) {
  auto entities = parts_.entities->read();
  if (!entities.ok()) return std::nullopt;
  const Entity* e = (*entities)->get(id);
  if (e == nullptr) return std::nullopt;
  // The snapshot is made under the read lock, so the caller holds no pointer into the store.
  return *e;
}

bool EntityHost::set_entity(EntityId id, const EntityPatch& patch) {
  auto entities = parts_.entities->write();
  if (!entities.ok()) return false;
  Entity* e = (*entities)->get_mut(id);
  if (e == nullptr) return false;
  // The result tells the caller whether the patch altered anything; the entity is marked standing
  // either way.
  const bool changed = patch.apply(*e);
  (*entities)->mark_standing(id);
  return changed;
}

std::optional<EntityId> EntityHost::player_entity(const PlayerUuid& player) {
  auto entities = parts_.entities->read();
  if (!entities.ok()) return std::nullopt;
  return (*entities)->player_entity(player);
}

uint64_t EntityHost::entities_searched() {
  auto entities = parts_.entities->read();
  if (!entities.ok()) return 0;
  // This is the size of the slot table over all domains, not the number of entities near some
  // point.
  return (*entities)->entities().slots().size();
}

std::vector<EntityId> EntityHost::entities_in_radius(std::string_view domain, script::Point centre, double radius,
                                                     std::optional<std::string_view> source) {
  auto entities = parts_.entities->read();
  if (!entities.ok()) return {};
  const auto [chunk, offset] = chunk_and_offset(centre);
  const EntityStore& store = (*entities)->entities();
  std::vector<EntityId> out;
  // The radius comes in blocks and the store measures in cells, so 5 blocks search 15 cells. The
  // search takes no domain, which is why entities of other domains are filtered out below.
  for (const auto& [id, distance] : store.within_radius(chunk, offset, static_cast<float>(radius * 3.0))) {
    if ((*entities)->domain_of(id) != domain) continue;
    if (source) {
      const Entity* e = store.get(id);
      if (e == nullptr || e->source != *source) continue;
    }
    out.push_back(id);
  }
  return out;
}

bool EntityHost::move_player(const PlayerUuid& player, script::Point to, std::optional<std::array<float, 2>> look) {
  const auto [chunk, offset] = chunk_and_offset(to);
  // Checked before the lock and before any write, so a refused move changes nothing about the
  // player.
  if (!inside_world(chunk)) return false;
  std::optional<DismountRecord> ended;
  {
    auto players = parts_.players->lock();
    if (!players.ok()) return false;
    auto it = (*players)->find(player);
    if (it == (*players)->end()) return false;
    ConnectedPlayer& p = it->second;
    p.chunk = chunk;
    p.body = offset;
    p.velocity = {0, 0, 0};
    if (look) p.look = *look;
    // The body must be made after the new position is written, because store_rider writes it back
    // over the player.
    RiderBody body = rider_of(p);
    // The last argument is true only in this call, where the player has already been placed and
    // must not be put elsewhere by the end of the ride.
    ended = WorldLease::take_body(player, body, DismountReason::Dismount, true);
    store_rider(p, body);
  }
  queue_dismount(std::move(ended));
  if (look) parts_.requests->turns.push({player, *look});
  return true;
}

bool EntityHost::select_slot(const PlayerUuid& player, uint16_t slot) {
  // The guard lives only as long as this statement, so the push below runs without the players
  // lock.
  if (auto players = parts_.players->lock(); !players.ok() || !(*players)->contains(player)) return false;
  return parts_.requests->slot_selections.push({player, slot});
}

bool EntityHost::push_player(const PlayerUuid& player, std::array<float, 3> impulse) {
  EntityId mount = 0;
  {
    auto players = parts_.players->lock();
    if (!players.ok()) return false;
    auto it = (*players)->find(player);
    if (it == (*players)->end()) return false;
    ConnectedPlayer& p = it->second;
    // On foot the impulse goes to the player's own velocity; a rider passes it on to the mount.
    // Only an upward impulse clears on_ground, so a sideways push leaves a standing body standing.
    if (!p.riding) {
      for (int i = 0; i < 3; ++i) p.velocity[i] += impulse[i];
      if (impulse[1] > 0) p.on_ground = false;
      return true;
    }
    // Only the id leaves this block. The players lock is released before the entities are locked,
    // as holding both here would reverse the order that mount and despawn_entity use.
    mount = p.riding->riding.mount;
  }
  auto entities = parts_.entities->write();
  if (!entities.ok()) return false;
  Entity* e = (*entities)->get_mut(mount);
  // The mount may have been despawned between the two locks.
  if (e == nullptr) return false;
  for (int i = 0; i < 3; ++i) e->velocity[i] += impulse[i];
  if (impulse[1] > 0) e->on_ground = false;
  return true;
}

// Checks the entity and the domain now so that the mod learns of a bad call at once, then leaves
// the move to the tick. Each lock is released before the next step, so the checks hold only for
// the moment of the call.
bool EntityHost::transfer_entity(EntityId id, std::string_view domain, script::Point to) {
  {
    auto entities = parts_.entities->read();
    if (!entities.ok() || (*entities)->get(id) == nullptr) return false;
  }
  {
    std::shared_lock lock(parts_.domains->mutex);
    if (!domain_is_known(parts_.domains->registry, domain)) return false;
  }
  return parts_.requests->transfers.push({std::string(domain), id, to});
}

bool EntityHost::set_player_abilities(const PlayerUuid& player,
                                      const std::optional<script::PlayerAbilities>& abilities) {
  auto players = parts_.players->lock();
  if (!players.ok()) return false;
  auto it = (*players)->find(player);
  if (it == (*players)->end()) return false;
  ConnectedPlayer& p = it->second;
  std::optional<PlayerAbilities> wanted;
  if (abilities) wanted = server_abilities(*abilities);
  // The comparison uses the clamped values: asking for speed 40 after 16 is no change and sends
  // nothing. It also relies on NaN having been replaced, since NaN never equals itself and would
  // be sent again on each call.
  if (p.abilities == wanted) return true;
  p.abilities = wanted;
  p.abilities_sent = false;
  return true;
}

std::optional<script::MountRefusal> EntityHost::mount(const PlayerUuid& player, EntityId id,
                                                      const script::MountOptions& options) {
  // The read lock is held to the end, so the mount cannot be despawned between the check and the
  // store of the ride.
  auto entities = parts_.entities->read();
  if (!entities.ok()) return script::MountRefusal::NotConnected;
  auto players = parts_.players->lock();
  if (!players.ok()) return script::MountRefusal::NotConnected;
  auto it = (*players)->find(player);
  std::optional<RiderBody> body;
  if (it != (*players)->end()) body = rider_of(it->second);
  // The player's own ride does not count, which lets them mount the same entity again to change
  // seats.
  const auto ridden_by_another = [&](EntityId mount) {
    for (const auto& [uuid, p] : **players) {
      if (uuid != player && p.riding && p.riding->riding.mount == mount) return true;
    }
    return false;
  };
  MountOutcome outcome =
      WorldLease::mount_entity(**entities, body ? &*body : nullptr, ridden_by_another, id, options);
  // An empty outcome means success. After a refusal the changed body is dropped and the player
  // stays as they were.
  if (!outcome && body) store_rider(it->second, *body);
  return outcome;
}

bool EntityHost::dismount(const PlayerUuid& player) {
  std::optional<DismountRecord> ended;
  {
    auto players = parts_.players->lock();
    if (!players.ok()) return false;
    auto it = (*players)->find(player);
    if (it == (*players)->end()) return false;
    RiderBody body = rider_of(it->second);
    ended = WorldLease::take_body(player, body, DismountReason::Dismount, false);
    // No record means the player was not riding, so there is nothing to store or queue.
    if (!ended) return false;
    store_rider(it->second, body);
  }
  queue_dismount(std::move(ended));
  return true;
}

std::optional<EntityId> EntityHost::mounted(const PlayerUuid& player) {
  auto players = parts_.players->lock();
  if (!players.ok()) return std::nullopt;
  auto it = (*players)->find(player);
  if (it == (*players)->end() || !it->second.riding) return std::nullopt;
  return it->second.riding->riding.mount;
}

}  // namespace varnok::host
