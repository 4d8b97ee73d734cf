// The per-frame update: the frame statistics, the day's clock, the sky, light
// and fog the renderer draws with, the view turned by the mouse, the free
// camera before the server has placed the player, the predicted body stepped
// at 20 steps a second with each step sent to the server, the target's
// outline and the debug teleport.
#include <algorithm>
#include <cmath>
#include <utility>

#include "client/app/app.h"
#include "client/app/frame_stats.h"
#include "client/render/frame_uniforms.h"
#include "core/phys/swim.h"
#include "core/table_sine.h"

namespace varnok::client {

namespace {
constexpr float kTurn = 6.2831855f;
constexpr float kPitchLimit = 1.5697963f;
constexpr float kStep = 0.05f;
constexpr int kMaxStepsPerFrame = 4;

enum StepFlags : uint32_t { kJump = 1, kSprint = 2, kSneak = 4, kFly = 8 };

float lerp(float a, float b, float t) { return a + (b - a) * t; }

struct ModifierProgress {
  bool easing = false;
  float t = 1;
};

ModifierProgress progress(const SkyBlend& blend) {
  if (blend.duration > 0 && blend.elapsed < blend.duration) return {true, blend.elapsed / blend.duration};
  return {};
}

// A value the sky modifier may set: eased between its two records while the
// modifier eases, each end falling back to `fallback` where a record has none.
float eased(const ModifierProgress& p, std::optional<float> from, std::optional<float> to, float fallback) {
  if (!p.easing) return to.value_or(fallback);
  return lerp(from.value_or(fallback), to.value_or(fallback), p.t);
}

std::array<float, 3> towards(const std::array<float, 3>& a, const std::array<float, 3>& b, float t) {
  return {lerp(a[0], b[0], t), lerp(a[1], b[1], t), lerp(a[2], b[2], t)};
}

// The last one-second window closes: its figures become the last second's.
void roll_second(App& app) {
  SecondStats& now = app.frame_stats.current;
  PredictionStats& p = app.prediction.stats;
  now.remesh = std::exchange(app.remesh_second, RemeshStats{});
  now.ground_changes = std::exchange(app.ground_changes, 0);
  now.into_unloaded = std::exchange(p.into_unloaded, false);
  now.terrain_conflicts = std::exchange(p.ground_mismatches, 0);
  now.worst_divergence = std::exchange(p.largest_error, 0.0f);
  app.frame_stats.last = std::exchange(now, SecondStats{});
  app.frame_stats.second_elapsed = 0;
}
}  // namespace

void App::on_facing(float yaw_turns, float pitch_turns) {
  yaw = std::fmod(yaw_turns * kTurn, kTurn);
  if (yaw < 0.0f) yaw += kTurn;
  pitch = std::clamp(pitch_turns * kTurn, -kPitchLimit, kPitchLimit);
}

void App::frame_presented(const std::array<float, 7>& phases_ms) {
  frame_stats.phases_ms = phases_ms;
  ++frame_stats.current.presented;
}

void count_frame(App& app, float interval) {
  FrameStats& stats = app.frame_stats;
  stats.dt = interval;
  if (interval > 0.0f) {
    stats.fps = stats.fps == 0.0f ? 1.0f / interval : stats.fps * 0.9f + (1.0f / interval) * 0.1f;
  }
  if (interval * 1000.0f > stats.current.worst_frame_ms) {
    stats.current.worst_frame_ms = interval * 1000.0f;
    stats.current.worst_phases_ms = stats.phases_ms;
  }
  // A broken clock must not stop the window from ever closing.
  if (std::isfinite(interval) && interval > 0.0f) stats.second_elapsed += interval;
  if (stats.second_elapsed >= 1.0f) roll_second(app);
}

void App::prepare_render(FrameInput& input, float dt) {
  input.flying = prediction.flying ? 1 : 0;

  // The day's clock, the renderer's clock and the eases of the weather.
  sky.time = weather.day_fraction;
  sky.advance(dt);
  weather.day_fraction = sky.time;
  if (std::isfinite(dt)) renderer_.advance_clock(dt);
  weather.advance(dt);

  // The sky as the modifier changes it.
  const render::SkySample sample = sky.sample();
  const wire::SkyModifierState modifier = weather.modifier.shown();
  const ModifierProgress ease = progress(weather.modifier);
  const float brightness = std::max(sample.intensity, 0.85f) * modifier.intensity;
  daylight = std::isfinite(brightness) ? std::clamp(brightness, 0.0f, 1.0f) : 1.0f;

  FrameSky frame;
  frame.grade = sample.grade;
  if (modifier.saturation != 1.0f) frame.grade[8] = std::clamp(sample.grade[8] * modifier.saturation, 0.0f, 4.0f);
  frame.stars = std::clamp(eased(ease, weather.modifier.from.stars, weather.modifier.to.stars, sample.stars), 0.0f, 1.0f);
  const FlashLight flashes = frame_flashes(dt);
  frame.sky_colour = towards(sample.sky, {modifier.sky[0], modifier.sky[1], modifier.sky[2]}, modifier.sky_mix);
  // The clouds take this frame's eased weather; the bolts age.
  prepare_clouds(dt);

  // The light, brightened and coloured by flashes.
  frame.sun_colour = sample.sun;
  if (flashes.sum > 0.0f) {
    const float w = std::min(1.0f, flashes.sum);
    frame.sun_colour = towards(frame.sun_colour, flashes.colour, w);
    frame.sky_colour = towards(frame.sky_colour, flashes.colour, 0.5f * w);
  }
  const float floor =
      std::clamp(eased(ease, weather.modifier.from.light_floor, weather.modifier.to.light_floor, 0.0f), 0.0f, 1.0f);
  frame.light_floor = std::isfinite(floor) ? floor : 0.0f;
  frame.sun_intensity =
      std::clamp(std::max(sample.intensity * modifier.intensity + flashes.sum, frame.light_floor), 0.0f, 1.0f);
  frame.day_turn = sun_direction(sky.time);
  frame.sun_direction = sample.sun_direction;
  frame.light_direction = sample.light_direction;
  frame.rainbow = std::clamp(weather.rainbow.intensity.shown(), 0.0f, 1.0f);

  // Fog: the fluid the eye is in, else the open air's, as far as the view.
  uint8_t fluid = 0;
  if (body) {
    const std::array<float, 3> eye = eye_in_body_chunk();
    HeldChunks held(world.chunks);
    HeldFluid fluid_layers(world.fluid);
    VoxelWorld view(&held, tables.passable, tables.friction, &fluid_layers, body->chunk);
    fluid = phys::fluid_id_at_point(view, Vec3{eye[0], eye[1], eye[2]});
  }
  frame.eye_in_fluid = fluid != 0;
  frame.fog_curve = 2.0f;
  if (fluid >= 1 && fluid <= 15) {
    const float distance = std::max(1.0f, 16.0f * std::clamp(1.0f - world.fluid_opacity[fluid], 0.0f, 1.0f));
    frame.fog_far = frame.fog_vertical = distance;
    frame.sky_colour = frame.cave_fog = world.fluid_colour[fluid];
  } else {
    const float far = modifier.fog_distance * static_cast<float>(settings.fog_chunks) * 16.0f;
    const float vertical = modifier.fog_distance * static_cast<float>(requested_view.vertical) * 16.0f;
    fog_radii = {far, vertical};
    frame.fog_far = std::max(far, 1.0f);
    frame.fog_vertical = std::max(vertical, 1.0f);
    frame.cave_fog = sky.cave_fog;
  }
  renderer_.set_frame_sky(frame);

  // The view; it stays as it was left while the world stands still.
  if (!movement_paused) {
    yaw = std::fmod(yaw + settings.mouse_sensitivity * input.look_x, kTurn);
    if (yaw < 0.0f) yaw += kTurn;
    pitch = std::clamp(pitch - settings.mouse_sensitivity * input.look_y, -kPitchLimit, kPitchLimit);
  }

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
  } else if (!movement_paused) {
    step_body(input, dt);
    frame_scene(step_accumulator / kStep, dt);
    write_outline();
  }

  if (input.teleport != 2) debug_teleport(input.teleport == 1);
}

void App::step_body(const FrameInput& input, float dt) {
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
  const auto& c = p.correction;
  const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  if (length > frame_stats.current.worst_correction) {
    frame_stats.current.worst_correction = length;
    frame_stats.current.vertical_share = length > 0.0f ? std::abs(c[1]) / length : 0.0f;
  }
}

void App::write_outline() {
  const std::vector<std::array<int32_t, 3>> cells = outline_cells();
  std::vector<std::array<float, 3>> boxes;
  boxes.reserve(cells.size());
  const std::array<double, 3> camera{camera_offset[0] + camera_chunk.x * 16.0, camera_offset[1] + camera_chunk.y * 16.0,
                                     camera_offset[2] + camera_chunk.z * 16.0};
  const std::array<double, 3> shift{origin_shift.x * 16.0, origin_shift.y * 16.0, origin_shift.z * 16.0};
  for (const auto& cell : cells) {
    std::array<float, 3> box{};
    for (int a = 0; a < 3; ++a) box[a] = static_cast<float>((cell[a] / 3.0 + shift[a] - camera[a]) * 3.0);
    boxes.push_back(box);
  }
  renderer_.write_selection_boxes(boxes);
}

}  // namespace varnok::client
