// The simulation thread owns the world; around every call into the mods'
// hooks it lends it through the lease, so that the host objects answering the
// mods' API calls on the same thread can read it, and takes it back after.
// The module also answers what a player aims at, turns world positions into
// blocks for path finding, and runs riding: seating a player on an entity,
// moving the mount by its rider's input, and taking the rider off.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/material.h"
#include "core/panic.h"
#include "core/plan.h"
#include "core/script/ports/entity_port.h"
#include "core/script/ports/plan_port.h"
#include "core/script/ports/world_read_port.h"
#include "server/entity/server_entities.h"
#include "server/lease/ride.h"
#include "server/world/server_world.h"

namespace varnok {

// What a player aims at: a cell, an entity, or nothing.
using AimTarget = std::optional<script::AimHit>;

// None: mounted.
using MountOutcome = std::optional<script::MountRefusal>;

class WorldLease {
 public:
  using Slot = std::optional<world::ServerWorld>;
  using Guard = GuardedLock<Slot>;

  // Reach, in cells (4.5 blocks), of aiming.
  static constexpr float kReach = 13.5f;

  WorldLease() : slot_("the world lease") {}

  // Puts the world in for one hooked call. The slot must be empty; a
  // poisoned slot stops the simulation thread.
  void lend(world::ServerWorld world);
  // Takes the world back out; stops the thread when it did not come back.
  world::ServerWorld take_back();
  // The slot for the length of one answer; empty while nothing is lent. A
  // poisoned slot is "the world lease is poisoned; the simulation thread panicked".
  Result<Guard> read();

  // ---- Aim ----
  // `feet` and `eye` are cells relative to `origin`; the look is in turns.
  // Entities are left out when `entities` is null; the `exclude` player's own
  // mirror is never the answer.
  static AimTarget aim(const world::ServerWorld& world, const ServerEntities* entities, std::string_view domain,
                       ChunkPos origin, const std::array<float, 3>& feet, const std::array<float, 3>& eye,
                       float yaw_turns, float pitch_turns, const std::optional<PlayerUuid>& exclude);

  // The block holding a world position given in blocks; none when a
  // coordinate is not finite.
  static std::optional<BlockPos> position_to_cell(const std::array<double, 3>& position);

  // ---- Plans (server/plans/capture.cpp) ----
  // The blocks of the box between two corners (either may be the larger on
  // any axis), at most 64 along each axis, every one in a resident chunk.
  static Result<Plan, script::PlanCaptureError> capture_plan(const world::ServerWorld& world,
                                                             const MaterialRegistry& names, std::string_view domain,
                                                             BlockPos from, BlockPos to);

  // ---- Riding ----
  // Seats the rider on its mount, turned by `heading` (radians).
  static void apply_heading(RiderBody& player, float heading);
  // Moves the player's mount by the player's input, before the player's own
  // body step (which is skipped when the mount moved).
  static MoveOutcome move_body(ServerEntities& entities, const PlayerUuid& player, RiderBody& body,
                               const EntityDrive& input, const BodyWorld& world);
  // `player` is null when the player is not connected; `ridden_by_another`
  // says whether another connected player rides the entity.
  static MountOutcome mount_entity(const ServerEntities& entities, RiderBody* player,
                                   const std::function<bool(EntityId)>& ridden_by_another, EntityId entity,
                                   const script::MountOptions& options);
  // Takes the player off its mount: staying where it is, or put at the
  // mount's feet. None when it rode nothing.
  static std::optional<DismountRecord> take_body(const PlayerUuid& player, RiderBody& body, DismountReason reason,
                                                 bool stay);

 private:
  Guarded<Slot> slot_;
};

}  // namespace varnok
