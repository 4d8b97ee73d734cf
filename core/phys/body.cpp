/*
 * Turns a drive into a velocity and sweeps the body's box through the voxel world. step_body reads
 * the state at the start of the tick (submersion, ground, cooldown), picks the factors for flying,
 * jumping, ground, air or fluid, and then moves along x, y and z in that order. move_axis handles
 * the two horizontal moves with their ledge, lip and wall rules, while the vertical move and the
 * final pull down a step stay in step_body. The results depend on the order of these steps, so
 * reordering them changes where a body ends up.
 */
#include "core/phys/body.h"

#include <algorithm>
#include <cmath>

#include "core/phys/swim.h"

namespace varnok {

namespace {

// The edge guard always tests a player-sized footprint, whatever the body's width.
constexpr float kEdgeFootprint = 1.8f;

float gait_top(const MoveTuning& t, Gait gait) {
  switch (gait) {
    case Gait::Sprint:
      return t.sprint_speed;
    case Gait::Sneak:
      return t.sneak_speed;
    case Gait::Walk:
      break;
  }
  return t.walk_speed;
}

float gait_accel(const MoveTuning& t, Gait gait) { return gait == Gait::Sprint ? t.sprint_accel : t.walk_accel; }

Vec3 moved(Vec3 pos, int axis, float by) {
  pos[axis] += by;
  return pos;
}

// The grip of the ground under the centre of the feet: 1 unless the world
// lists frictions and the cell there is a listed solid material.
float ground_friction(VoxelWorld& world, const Vec3& pos) {
  const auto list = world.friction();
  if (list.empty()) return 1.0f;
  // Feet resting at y 9 would floor to cell 9, the air above the ground; lowering the point by the
  // probe first finds cell 8.
  const CellLookup cell = phys::cell_at(world, phys::floor_cell(pos[0]), phys::floor_cell(pos[1] - phys::kSupportProbe),
                                        phys::floor_cell(pos[2]));
  if (!cell.found || world.body_passes(cell.material)) return 1.0f;
  // The binary search needs the friction list sorted by ascending material. An unlisted material
  // ends at a neighbour or at the end, hence the equality test below.
  const auto it = std::lower_bound(list.begin(), list.end(), cell.material,
                                   [](const MaterialFriction& f, MaterialId m) { return f.material < m; });
  return it != list.end() && it->material == cell.material ? it->friction : 1.0f;
}

// The unit direction of a walk, or (0, 0) for no push. A direction too long to
// square is scaled down first, so that any finite walk keeps its direction.
std::array<float, 2> walk_direction(std::array<float, 2> walk) {
  float len2 = walk[0] * walk[0] + walk[1] * walk[1];
  // Finite parts can still overflow when squared: (1e30, 1e30) is divided by its largest part to
  // (1, 1) and then measured again. An infinite or NaN part skips this and gives no push below.
  if (std::isinf(len2) && std::isfinite(walk[0]) && std::isfinite(walk[1])) {
    const float largest = std::max(std::fabs(walk[0]), std::fabs(walk[1]));
    walk = {walk[0] / largest, walk[1] / largest};
    len2 = walk[0] * walk[0] + walk[1] * walk[1];
  }
  if (!(len2 > 0) || !std::isfinite(len2)) return {0, 0};
  const float len = std::sqrt(len2);
  return {walk[0] / len, walk[1] / len};
}

}  // namespace

MoveTuning MoveTuning::scaled(float speed, float gravity_multiplier) const {
  MoveTuning t = *this;
  // Flight scales too, although fly_factor is left alone, because step_body multiplies the scaled
  // gait speed by it. Jump and swim fields keep their values.
  if (speed != 1.0f) {
    t.walk_speed *= speed;
    t.sprint_speed *= speed;
    t.sneak_speed *= speed;
    t.walk_accel *= speed;
    t.sprint_accel *= speed;
    t.air_accel *= speed;
  }
  if (gravity_multiplier != 1.0f) t.gravity *= gravity_multiplier;
  return t;
}

float ability_multiplier(float value, float max) {
  if (!std::isfinite(value)) return 1.0f;
  return std::clamp(value, 0.0f, max);
}

namespace phys {

Box body_box(const Vec3& pos, float width, float height) {
  const float half = width / 2;
  return {{pos[0] - half, pos[1], pos[2] - half}, {pos[0] + half, pos[1] + height, pos[2] + half}};
}

void move_axis(VoxelWorld& world, Vec3& pos, Vec3& vel, int axis, SweepFlags flags, float width, float height,
               float step_height) {
  const float d = vel[axis];
  if (d == 0) return;
  const SweepResult sweep = sweep_axis(world, body_box(pos, width, height), axis, d);

  // The guard tests where the sweep really ends, so a wall in front of the ledge counts. It comes
  // before the lip and wall rules, and a guarded stop skips both.
  if (flags.edge_guard && !has_support(world, moved(pos, axis, sweep.travelled), kEdgeFootprint)) {
    // Find the furthest supported distance by halving, to 1/16 of the move.
    float t = 0;
    float h = sweep.travelled;
    // Only distances that passed the support test are added to t. For a sweep of 0.16 the tries
    // begin at 0.08, then 0.12 or 0.04; if none is supported the body stays put.
    for (int i = 0; i < 4; ++i) {
      h /= 2;
      if (has_support(world, moved(pos, axis, t + h), kEdgeFootprint)) t += h;
    }
    pos[axis] += t;
    vel[axis] = 0;
    return;
  }
  if (!sweep.hit) {
    pos[axis] += sweep.travelled;
    return;
  }
  if (flags.step_up) {
    const float s = step_height;
    // Climbing needs room overhead for the whole step and a clear path for the whole move at the
    // raised height. If either sweep hits, the body stays down and stops at the obstacle.
    if (!sweep_axis(world, body_box(pos, width, height), 1, s).hit &&
        !sweep_axis(world, body_box(moved(pos, 1, s), width, height), axis, d).hit) {
      pos[1] += s;
      pos[axis] += d;
      return;
    }
  }
  pos[axis] += sweep.travelled;
  // Without the flag, as for a body in the air, the speed into the wall survives to the next tick.
  if (flags.stop_on_hit) vel[axis] = 0;
}

Body step_body(VoxelWorld& world, const Body& body, const Drive& drive, const MoveTuning& tuning, float width,
               float height) {
  Body out = body;
  Vec3& pos = out.pos;
  Vec3& vel = out.vel;
  out.jump_cooldown = body.jump_cooldown > 0 ? body.jump_cooldown - 1 : 0;

  const float sub = swim::submerged_fraction(world, body_box(body.pos, width, height));
  const bool sneaking = drive.gait == Gait::Sneak;

  float keep = 0, push = 0, top = 0;
  bool grounded = false;
  const auto use_ground = [&] {
    const float f = ground_friction(world, body.pos);
    push = gait_accel(tuning, drive.gait);
    keep = tuning.ground_keep;
    if (f != 1.0f) {
      push *= f;
      // Friction scales the speed lost, not the speed kept: with ground_keep 0.7 and f 0.1, keep
      // is 1 - 0.3 * 0.1 = 0.97. At f 0 the body neither slows nor gets a push.
      keep = 1 - (1 - tuning.ground_keep) * f;
    }
    top = gait_top(tuning, drive.gait);
    grounded = true;
  };

  if (drive.fly) {
    // Jump rises at the gait's flying speed; sneaking without jump sinks at it.
    const float rise = gait_top(tuning, drive.gait) * tuning.fly_factor;
    vel[1] = drive.jump ? rise : (sneaking ? -rise : 0.0f);
    keep = tuning.ground_keep;
    push = gait_accel(tuning, drive.gait) * tuning.fly_factor;
    top = gait_top(tuning, drive.gait) * tuning.fly_factor;
    // Flying takes no friction or ground gait, but a body that starts on the ground still gets the
    // lip climbing.
    grounded = body.on_ground;
  } else if (drive.jump && body.on_ground && body.jump_cooldown < 2) {
    // The test reads the cooldown from before this tick's decrement, so a value of 1 already
    // allows the jump. Gravity is not applied on the tick a jump starts.
    vel[1] = tuning.jump_speed;
    out.jump_cooldown = tuning.jump_cooldown;
    use_ground();
  } else {
    float vy = vel[1];
    if (sub <= 0) {
      vy = std::max(vy - tuning.gravity, -tuning.terminal_fall);
    } else {
      const Vec3 head{body.pos[0], body.pos[1] + height - kFaceGap, body.pos[2]};
      const bool head_out = fluid_id_at_point(world, head) == 0;
      // Buoyancy above 1 lifts: at 1.25 a fully submerged body gains 0.25 * 0.24 = 0.06 a tick,
      // and the two forces cancel at a fraction of 0.8.
      vy = vy - (1 - tuning.buoyancy * sub) * tuning.gravity;
      const float drag = 1 + (tuning.fluid_keep - 1) * sub;
      if (!drive.jump) {
        if (sneaking) vy = vy - tuning.sneak_sink * sub;
        vy = vy * drag;
      } else {
        const float u = (vy + sub * tuning.swim_up_accel) * drag;
        vy = head_out && u < tuning.surface_exit_speed ? tuning.surface_exit_speed : u;
      }
      vy = std::max(vy, -(tuning.terminal_fall + (tuning.fluid_terminal - tuning.terminal_fall) * sub));
    }
    vel[1] = vy;
    if (body.on_ground) {
      use_ground();
    } else {
      keep = tuning.air_keep;
      push = tuning.air_accel;
      top = gait_top(tuning, drive.gait);
    }
  }

  if (sub > 0) {
    // Blends from the ground or air values towards the fluid ones by the submerged fraction: half
    // under, a walk's top speed of 0.645 becomes 0.4725.
    keep = keep + sub * (tuning.fluid_keep - keep);
    top = top + sub * (tuning.swim_speed - top);
    push = push + sub * (tuning.swim_accel - push);
  }

  const std::array<float, 2> dir = walk_direction(drive.walk);
  // The push is added before keep is applied, so walking settles at 0.7 * 0.27642858 / 0.3 =
  // 0.645, its own top speed. Sneaking uses the same push and is held at 0.195 by the cap below.
  vel[0] = keep * (vel[0] + push * dir[0]);
  vel[2] = keep * (vel[2] + push * dir[1]);
  const float speed2 = vel[0] * vel[0] + vel[2] * vel[2];
  if (speed2 > top * top) {
    const float scale = top / std::sqrt(speed2);
    vel[0] *= scale;
    vel[2] *= scale;
  }

  // Saved because the vertical sweep may zero vel[1]; the check after the z move must still know
  // whether the body was rising.
  const float vy_set = vel[1];
  const SweepFlags flags{grounded, grounded && vy_set <= 0, grounded && sneaking};

  move_axis(world, pos, vel, 0, flags, width, height, tuning.step_height);

  if (vel[1] == 0) {
    out.on_ground = has_support(world, pos, width);
  } else {
    const SweepResult fall = sweep_axis(world, body_box(pos, width, height), 1, vel[1]);
    pos[1] += fall.travelled;
    if (fall.hit) {
      // Hitting something while rising is a ceiling, which stops the body without grounding it.
      out.on_ground = vel[1] < 0;
      vel[1] = 0;
    } else {
      out.on_ground = false;
    }
  }

  move_axis(world, pos, vel, 2, flags, width, height, tuning.step_height);

  // Only a body that started on the ground, is not rising and found nothing underneath is pulled
  // down. Leaving a one-cell step, it has fallen to 8.76 and this sweep finds the ground at 8.
  if (vy_set <= 0 && grounded && !out.on_ground) {
    const SweepResult down = sweep_axis(world, body_box(pos, width, height), 1, -tuning.step_height);
    if (down.hit) {
      const float h2 = vel[0] * vel[0] + vel[2] * vel[2];
      if (h2 == 0) {
        pos[1] += down.travelled;
      } else {
        const float hs = std::sqrt(h2);
        // Looks one body width ahead along the motion. Support there means a narrow gap, so the
        // body is lifted back towards its starting height instead of dropping in.
        const Vec3 ahead{pos[0] + vel[0] * width / hs, pos[1], pos[2] + vel[2] * width / hs};
        if (!has_support(world, ahead, width)) {
          pos[1] += down.travelled;
        } else if (pos[1] < body.pos[1]) {
          pos[1] += sweep_axis(world, body_box(pos, width, height), 1, body.pos[1] - pos[1]).travelled;
        }
      }
      out.on_ground = true;
      vel[1] = 0;
    }
  }
  return out;
}

}  // namespace phys

}  // namespace varnok
