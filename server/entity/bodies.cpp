// Entities move as bodies with voxel collision: each tick the entity pass
// steps every body of a domain by its own drive, and a ridden mount is
// stepped earlier by its rider's input instead.
#include <utility>

#include "server/entity/anchor.h"
#include "server/entity/server_entities.h"

namespace varnok {

namespace {

Drive drive_of(const EntityDrive& d) { return Drive{d.walk, d.gait, d.jump, false}; }

}  // namespace

BodyStepResult ServerEntities::step_body(EntityId id, VoxelWorld& world, const EntityDrive& drive, uint8_t mode) {
  BodyStepResult result;
  Entity* entity = entities_.get(id);
  // An entity without a collider is a marker and stays where it was put.
  if (entity == nullptr || !entity->collider) return result;
  result.chunk_before = entity->chunk;

  const Body body{entity->offset, entity->velocity, mode, entity->on_ground};
  // The standard tuning, its paces scaled unless the speed is exactly 1.
  const MoveTuning tuning = MoveTuning{}.scaled(entity->speed, 1.0f);
  world.set_base(entity->chunk);
  const Body moved = phys::step_body(world, body, drive_of(drive), tuning, entity->collider->width,
                                     entity->collider->height);

  const Anchored anchored = reanchor(entity->chunk, moved.pos);
  std::array<float, 3> velocity = moved.vel;
  // At the world's edge the body stops instead of leaving the anchored range.
  if (anchored.at_edge) velocity = {0, 0, 0};

  entity->chunk = anchored.chunk;
  entity->offset = anchored.offset;
  entity->velocity = velocity;
  entity->on_ground = moved.on_ground;

  result.outcome = anchored.chunk != result.chunk_before ? BodyStepResult::Crossed : BodyStepResult::Stayed;
  result.chunk_after = anchored.chunk;
  result.offset = anchored.offset;
  result.velocity = velocity;
  result.mode = moved.jump_cooldown;
  result.on_ground = moved.on_ground;
  return result;
}

void ServerEntities::step_all(std::string_view domain, const BodyWorld& world) {
  const std::vector<EntityId> ids = entities_.ids();
  for (EntityId id : ids) {
    if (domain_of(id) != domain) continue;
    Flash& flash = entities_.get(id)->flash;
    if (!flash.active) continue;
    const uint16_t before = flash.remaining;
    flash.remaining = before > 0 ? before - 1 : 0;
    if (before <= 1) flash.active = false;
  }

  VoxelWorld view(world.chunks, world.passable, world.friction, world.fluid, ChunkPos{});
  std::vector<std::pair<ChunkPos, ChunkPos>> crossings;
  for (EntityId id : ids) {
    if (domain_of(id) != domain || is_mirror(id) || rider_stepped_.count(id) != 0) continue;
    const EntityDrive drive = entities_.get(id)->drive;
    const BodyStepResult step = step_body(id, view, drive, 0);
    if (step.outcome == BodyStepResult::Crossed) crossings.emplace_back(step.chunk_before, step.chunk_after);
  }
  for (const auto& [before, after] : crossings) {
    mark_chunk_dirty(domain, before);
    mark_chunk_dirty(domain, after);
  }
}

std::optional<MountStep> ServerEntities::step_one(EntityId id, std::string_view domain, const BodyWorld& world,
                                                  const EntityDrive& drive, uint8_t mode, float heading) {
  if (is_mirror(id) || domain_of(id) != domain) return std::nullopt;
  const Entity* mount = entities_.get(id);
  if (mount == nullptr || !rideable_collider(mount->collider)) return std::nullopt;

  VoxelWorld view(world.chunks, world.passable, world.friction, world.fluid, mount->chunk);
  const BodyStepResult step = step_body(id, view, drive, mode);
  if (step.outcome == BodyStepResult::NotStepped) return std::nullopt;
  if (step.outcome == BodyStepResult::Crossed) {
    mark_chunk_dirty(domain, step.chunk_before);
    mark_chunk_dirty(domain, step.chunk_after);
  }
  Entity* moved = entities_.get(id);
  moved->yaw = heading;
  rider_stepped_.insert(id);
  return MountStep{*moved->collider, step.chunk_after, moved->speed, step.offset, step.velocity, step.mode,
                   step.on_ground};
}

}  // namespace varnok
