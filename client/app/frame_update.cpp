// The per-frame update's movement side: the view turned by the mouse, the
// free camera before the server has placed the player, and the predicted
// body stepped at 20 steps a second, each step sent to the server.
#include <algorithm>
#include <cmath>

#include "client/app/app.h"
#include "client/render/frame_uniforms.h"

namespace varnok::client {

namespace {
constexpr float kTurn = 6.2831855f;
constexpr float kPitchLimit = 1.5697963f;
constexpr float kStep = 0.05f;
constexpr int kMaxStepsPerFrame = 4;

enum StepFlags : uint32_t { kJump = 1, kSprint = 2, kSneak = 4, kFly = 8 };
}  // namespace

void App::prepare_render(FrameInput& input, float dt) {
  input.flying = prediction.flying ? 1 : 0;

  // Weather: every ease moves on, then the deck takes this frame's clouds.
  weather.advance(dt);
  prepare_clouds(dt);

  // The view.
  yaw = std::fmod(yaw + settings.mouse_sensitivity * input.look_x, kTurn);
  if (yaw < 0.0f) yaw += kTurn;
  pitch = std::clamp(pitch - settings.mouse_sensitivity * input.look_y, -kPitchLimit, kPitchLimit);

  if (!body) {
    // A free camera until the server places the player.
    if (input.forward != 0.0f || input.strafe != 0.0f || input.rise != 0.0f) {
      const float speed = dt * (input.sprint ? 4.0f : 1.0f) * settings.fly_speed;
      const std::array<float, 3> ahead{-std::cos(pitch) * std::sin(yaw), std::sin(pitch),
                                       std::cos(pitch) * std::cos(yaw)};
      const std::array<float, 3> right{-std::cos(yaw), 0.0f, -std::sin(yaw)};
      for (int a = 0; a < 3; ++a) {
        camera_offset[a] += speed * (ahead[a] * input.forward + right[a] * input.strafe + (a == 1 ? input.rise : 0.0f));
      }
      render::Camera::reanchor(camera_chunk, camera_offset);
    }
    return;
  }
  if (movement_paused) {
    step_accumulator = 0;
    return;
  }

  step_accumulator += dt;
  int steps = 0;
  Prediction& p = prediction;
  HeldChunks held(world.chunks);
  HeldFluid fluid(world.fluid);
  while (step_accumulator >= kStep && steps < kMaxStepsPerFrame) {
    step_accumulator -= kStep;
    ++steps;
    ++p.input_tick;

    const float move_x = -std::cos(yaw) * input.strafe - std::sin(yaw) * input.forward;
    const float move_z = std::cos(yaw) * input.forward - std::sin(yaw) * input.strafe;
    Drive drive;
    drive.walk = {move_x, move_z};
    drive.gait = input.sneak ? Gait::Sneak : input.sprint ? Gait::Sprint : Gait::Walk;
    if (!riding && drive.gait == Gait::Sprint && !p.abilities.sprint) drive.gait = Gait::Walk;
    drive.jump = input.jump != 0;
    drive.fly = !riding && p.flying && p.abilities.fly;
    p.last_input = drive;

    const MoveTuning tuning =
        riding ? move_params(p.mount_speed, 1) : move_params(p.abilities.speed, p.abilities.gravity);
    const bool was_on_ground = body->body.on_ground;
    VoxelWorld view(&held, tables.passable, tables.friction, &fluid, body->chunk);
    phys::predict_step(*body, view, p.input_tick, drive, tuning);
    if (view.touched_absent()) p.stats.into_unloaded = true;
    if (body->body.on_ground != was_on_ground) ++ground_changes;

    uint32_t flags = 0;
    if (drive.jump) flags |= kJump;
    if (drive.gait == Gait::Sprint) flags |= kSprint;
    if (drive.gait == Gait::Sneak) flags |= kSneak;
    if (drive.fly) flags |= kFly;
    send(net::Command{net::Command::PlayerInput{p.input_tick, {move_x, 0.0f, move_z}, {yaw / kTurn, pitch / kTurn}, flags}});
  }
  // A stall is dropped rather than caught up.
  if (steps == kMaxStepsPerFrame) step_accumulator = 0;

  // The drawn body eases toward the simulated one.
  const float k = 1.0f - std::clamp(dt / kStep * 0.5f, 0.0f, 1.0f);
  for (float& c : p.correction) c *= k;

  scene_step(dt);
}

}  // namespace varnok::client
