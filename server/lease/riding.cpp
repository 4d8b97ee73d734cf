// A player riding an entity: the mount is moved by the rider's input each
// tick, and the rider sits on it at its seat, turned the way the mount faces.
#include <cmath>

#include "core/table_sine.h"
#include "server/entity/anchor.h"
#include "server/lease/world_lease.h"
#include "core/numeric.h"

namespace varnok {

namespace {

// One turn in radians, as the look's turns become an entity's heading.

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a reason is added. A value outside the enum gets the same name as an ordinary dismount.
std::string_view dismount_reason_name(DismountReason reason) {
  switch (reason) {
    case DismountReason::Sneak: return "sneak";
    case DismountReason::Dismount: return "dismount";
    case DismountReason::Gone: return "gone";
    case DismountReason::Leave: return "leave";
  }
  return "dismount";
}

// Does nothing without a ride. The turned seat is added to the mount's stored offset, so the
// ride's chunk and offset must be current before the call. A mount at {24, 10, 24} with seat {0,
// 3, 0} puts the rider at {24, 13, 24}.
void WorldLease::apply_heading(RiderBody& player, float heading) {
  const RideState& ride = player.ride;
  if (!ride.riding()) return;
  const std::array<float, 3> seat = rotate_about_vertical(ride.seat, heading);
  const std::array<float, 3> offset{ride.offset[0] + seat[0], ride.offset[1] + seat[1], ride.offset[2] + seat[2]};
  // A seat beyond the world's edge leaves the rider anchored at the mount's chunk.
  const Anchored anchored = reanchor(ride.chunk, offset);
  player.chunk = anchored.chunk;
  player.offset = anchored.offset;
  player.velocity = ride.velocity;
  player.mode = 0;
  player.on_ground = ride.on_ground;
}

std::optional<DismountRecord> WorldLease::take_body(const PlayerUuid& player, RiderBody& body, DismountReason reason,
                                                    bool stay) {
  if (!body.ride.riding()) return std::nullopt;
  // The old ride is kept aside because the placement and the record still need it; the fresh
  // RideState makes a second call return nothing.
  RideState ride = std::move(body.ride);
  body.ride = RideState{};
  body.velocity = {0, 0, 0};
  if (!stay) {
    body.chunk = ride.chunk;
    body.offset = ride.offset;
    body.mode = 0;
    body.on_ground = ride.on_ground;
  }
  // Getting off never counts as a fall.
  body.fall = 0;
  DismountRecord record;
  record.domain = body.domain;
  record.player = player;
  record.entity = ride.mount;
  const int32_t chunk[3] = {body.chunk.x, body.chunk.y, body.chunk.z};
  double* out[3] = {&record.x, &record.y, &record.z};
  // A chunk is 16 blocks and an offset counts thirds of a block, so chunk 1 with offset 1 gives 16
  // + 1/3. This follows the placement above, so the record holds where the player ends up.
  for (int a = 0; a < 3; ++a) *out[a] = static_cast<double>(chunk[a]) * 16.0 + static_cast<double>(body.offset[a]) / 3.0;
  record.reason = reason;
  return record;
}

MoveOutcome WorldLease::move_body(ServerEntities& entities, const PlayerUuid& player, RiderBody& body,
                                  const EntityDrive& input, const BodyWorld& world) {
  const RideState& ride = body.ride;
  if (!ride.riding()) return {};
  // The mount's chunk and offset belong to the domain the player has left, so the body stays where
  // it is.
  if (body.domain != *ride.domain) {
    return {MoveOutcome::Dismounted, take_body(player, body, DismountReason::Gone, true)};
  }
  // Checked before the step, so the mount does not move on the tick its rider sneaks off.
  if (ride.sneak_dismounts && input.gait == Gait::Sneak) {
    return {MoveOutcome::Dismounted, take_body(player, body, DismountReason::Sneak, false)};
  }
  // The mount turns to face where its rider looks; its own drive is not used.
  const float heading = body.yaw * -kFullTurn;
  const std::optional<MountStep> step = entities.step_one(ride.mount, *ride.domain, world, input, ride.mode, heading);
  // The ride still holds the pose from the last successful step or the mounting, and that is where
  // the rider is put.
  if (!step) return {MoveOutcome::Dismounted, take_body(player, body, DismountReason::Gone, false)};
  RideState& r = body.ride;
  r.collider = step->collider;
  r.chunk = step->chunk;
  r.offset = step->offset;
  r.velocity = step->velocity;
  r.mode = step->mode;
  r.on_ground = step->on_ground;
  r.speed = step->speed;
  // Must follow the copies above, because it reads the chunk, offset and velocity just stored.
  apply_heading(body, heading);
  return {MoveOutcome::Rode, std::nullopt};
}

// Every refusal returns before the first write to the ride, so a refused call leaves the rider as
// it was.
MountOutcome WorldLease::mount_entity(const ServerEntities& entities, RiderBody* player,
                                      const std::function<bool(EntityId)>& ridden_by_another, EntityId id,
                                      const script::MountOptions& options) {
  using script::MountRefusal;
  if (player == nullptr) return MountRefusal::NotConnected;
  const Entity* entity = entities.get(id);
  if (entity == nullptr) return MountRefusal::NoSuchEntity;
  bool a_mirror = entity->source == kPlayerSource;
  for (const auto& [uuid, mirror] : entities.player_entities()) a_mirror = a_mirror || mirror == id;
  if (a_mirror) return MountRefusal::APlayer;
  if (!rideable_collider(entity->collider)) return MountRefusal::NoCollider;
  const std::string_view domain = entities.domain_of(id);
  if (domain != player->domain) return MountRefusal::AnotherDomain;
  if (ridden_by_another && ridden_by_another(id)) return MountRefusal::Ridden;
  RideState& ride = player->ride;
  // Mounting the same entity again is allowed and refreshes the seat and the options.
  if (ride.riding() && ride.mount != id) return MountRefusal::AlreadyRiding;

  // Read before the ride is filled in: a new ride starts in mode 0, a repeated mount keeps its
  // current mode.
  const uint8_t mode = ride.riding() ? ride.mode : 0;
  ride.domain = std::string(domain);
  ride.mount = id;
  ride.collider = *entity->collider;
  ride.offset = entity->offset;
  ride.velocity = entity->velocity;
  ride.on_ground = entity->on_ground;
  ride.mode = mode;
  // Without a given seat the rider sits on top of the collider: height 3 gives {0, 3, 0}.
  ride.seat = options.seat.value_or(std::array<float, 3>{0, entity->collider->height, 0});
  ride.chunk = entity->chunk;
  ride.speed = entity->speed;
  ride.sneak_dismounts = options.sneak_dismounts;
  apply_heading(*player, entity->yaw);
  player->fall = 0;
  return std::nullopt;
}

}  // namespace varnok
