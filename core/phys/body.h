// The movement step every body takes once a tick: what it tries to do (its
// drive) becomes a new velocity, then the box moves through the voxel world one
// axis at a time (x, y, z), climbing lips of one step height, refusing to let a
// sneaking body walk off an edge and sticking a walking body to the ground on
// the way down a step. The server steps players and entities with it and the
// client predicts its own body with it, so both must run exactly this code.
#pragma once

#include <array>
#include <cstdint>

#include "core/phys/voxel_world.h"

namespace varnok {

enum class Gait : uint8_t { Walk = 0, Sprint = 1, Sneak = 2 };

// A moving box's state, kept by the caller between ticks with the body's chunk.
struct Body {
  // Cells relative to the body's chunk: x and z the centre of the box, y its feet.
  Vec3 pos{};
  // Cells per tick.
  Vec3 vel{};
  // Ticks until a jump may start; 0 when free.
  uint8_t jump_cooldown = 0;
  // The body ended its last step resting on something.
  bool on_ground = false;
  friend bool operator==(const Body&, const Body&) = default;
};

// What a body tries to do this step.
struct Drive {
  // Desired horizontal direction (x, z); only its direction counts.
  std::array<float, 2> walk{};
  Gait gait = Gait::Walk;
  // Jump on the ground, swim up in fluid, rise when flying.
  bool jump = false;
  // No gravity; vertical speed comes from the keys.
  bool fly = false;
};

// The movement constants, in cells and ticks.
struct MoveTuning {
  float gravity = 0.24f;
  float terminal_fall = 11.76f;
  float jump_speed = 1.3416408f;
  float walk_speed = 0.645f;
  float sprint_speed = 0.84f;
  float sneak_speed = 0.195f;
  float fly_factor = 2.5f;
  float ground_keep = 0.7f;
  float air_keep = 0.91f;
  float walk_accel = 0.27642858f;
  float sprint_accel = 0.36f;
  float air_accel = 0.06f;
  float step_height = 1.0f;
  float buoyancy = 1.25f;
  float fluid_keep = 0.8f;
  float swim_up_accel = 0.03375f;
  float sneak_sink = 0.135f;
  float swim_speed = 0.3f;
  float swim_accel = 0.075f;
  float fluid_terminal = 0.9f;
  float surface_exit_speed = 1.0733126f;
  uint8_t jump_cooldown = 20;

  // This tuning with a speed multiplier (walking, sprinting and sneaking speeds
  // and pushes) and a gravity multiplier applied; a multiplier of exactly 1
  // leaves its fields untouched. Players, entities and mounts differ only in
  // where the multipliers come from.
  MoveTuning scaled(float speed, float gravity) const;
};

// A player's ability value as a multiplier: clamped to 0..`max` (16 for speed,
// 4 for gravity), a non-finite value counting as 1.
float ability_multiplier(float value, float max);

namespace phys {

// The box of a body of this width and height at `pos`.
Box body_box(const Vec3& pos, float width, float height);

// What a horizontal move may do when it meets something.
struct SweepFlags {
  bool step_up = false;      // climb a lip of `step_height`
  bool stop_on_hit = false;  // cancel the velocity into what stopped it
  bool edge_guard = false;   // never leave support (sneaking)
};

// Moves `pos` along horizontal axis 0 or 2 by that axis's velocity.
void move_axis(VoxelWorld& world, Vec3& pos, Vec3& vel, int axis, SweepFlags flags, float width, float height,
               float step_height);

// One tick of movement. `world` is based at the body's chunk; the caller moves
// whole chunks out of the resulting position afterwards.
Body step_body(VoxelWorld& world, const Body& body, const Drive& drive, const MoveTuning& tuning, float width,
               float height);

}  // namespace phys

}  // namespace varnok
