// The session's debug controls and the overlay's lines: the lighting and
// shadow switches, the far-origin jump, and the sixteen lines gathered from
// the session and its renderer.
#include <cstdint>

#include "client/app/app.h"
#include "client/app/debug_overlay.h"

namespace varnok::client {

namespace {
// Adds as uint32_t because signed overflow is undefined behaviour, while unsigned sums wrap:
// INT32_MAX plus 1 comes out as INT32_MIN.
int32_t add_wrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
}  // namespace

// Steps the mode 0, 1, 2 and back to 0. The unchanged shadow quality goes along because
// set_lighting takes both values at once.
void App::cycle_lighting_mode() {
  const uint8_t mode = debug::next_lighting_mode(static_cast<uint8_t>(settings.lighting_mode));
  settings.lighting_mode = static_cast<config::LightingMode>(mode);
  renderer_.set_lighting(mode, static_cast<uint8_t>(settings.shadow_quality));
  // Meshes depend on the mode.
  for (const auto& [pos, chunk] : world.chunks) world.remesh.insert(pos);
}

// Steps the quality 0 to 3 and back to 0. Unlike a change of lighting mode, this queues no remesh.
// The notice needs the mode too, since its wording differs outside mode 2.
void App::cycle_shadow_quality() {
  const uint8_t quality = debug::next_shadow_quality(static_cast<uint8_t>(settings.shadow_quality));
  settings.shadow_quality = static_cast<config::ShadowQuality>(quality);
  const auto mode = static_cast<uint8_t>(settings.lighting_mode);
  renderer_.set_lighting(mode, quality);
  notify(debug::shadow_notice(quality, mode));
}

// Moves to an absolute shift, either zero or kFarOffset, so repeating the same jump changes
// nothing but still shows the notice.
void App::debug_teleport(bool home) {
  const std::array<int32_t, 3> target = home ? std::array<int32_t, 3>{} : debug::kFarOffset;
  // The step is the target minus the shift already in force. From the origin the far jump gives
  // 3125, 0, 3125; a second one gives zeros; going home then gives -3125, 0, -3125.
  const std::array<int32_t, 3> delta{add_wrapping(target[0], -origin_shift.x), add_wrapping(target[1], -origin_shift.y),
                                     add_wrapping(target[2], -origin_shift.z)};
  // The camera and everything drawn move together, so the frame looks the same.
  camera_chunk = {add_wrapping(camera_chunk.x, delta[0]), add_wrapping(camera_chunk.y, delta[1]),
                  add_wrapping(camera_chunk.z, delta[2])};
  if (delta != std::array<int32_t, 3>{}) renderer_.shift_chunk_keys(delta);
  // Holds the total shift, not the last step; the next call subtracts it to find its delta.
  origin_shift = {target[0], target[1], target[2]};
  notify(debug::teleport_notice(home, camera_chunk));
}

// Copies the session's values into one snapshot, lets the renderer add its own, and formats the
// result. Frame figures come from the last completed second, the rest from the current state.
std::vector<std::string> App::debug_overlay_text() {
  debug::OverlayInputs in;
  const SecondStats& last = frame_stats.last;
  in.fps = frame_stats.fps;
  in.presented = last.presented;
  in.worst_frame_ms = last.worst_frame_ms;
  in.worst_phases_ms = last.worst_phases_ms;
  in.worst_remesh_ms = static_cast<float>(last.remesh.worst_ms);
  in.worst_remesh_mesh_ms = static_cast<float>(last.remesh.meshing_ms);
  in.worst_remesh_chunks = static_cast<uint32_t>(last.remesh.chunks);
  in.worst_correction = last.worst_correction;
  in.vertical_share = last.vertical_share;
  in.worst_divergence = last.worst_divergence;
  in.footing_changes = last.ground_changes;
  in.terrain_conflicts = last.terrain_conflicts;
  in.unloaded = last.into_unloaded;
  in.tick = prediction.input_tick;
  in.confirmed = prediction.acknowledged;

  in.camera_chunk = camera_chunk;
  in.camera_offset = camera_offset;
  in.yaw = yaw;
  in.seed = prediction.world_seed;
  // Left empty when flying is not allowed, which drops the flying text altogether instead of
  // showing "not flying".
  if (prediction.fly_allowed) in.flying = prediction.flying;

  in.chunks_held = world.chunks.size();
  // Sums both remesh queues, so a position waiting in each would count twice.
  in.queued = world.remesh.size() + world.remesh_now.size();
  // The granted distance wins; the requested one stands in until there is a grant.
  in.view_distance = granted_view ? granted_view->horizontal : requested_view.horizontal;
  in.horizon_held = world.horizon.tiles.size();
  in.horizon_queued = world.horizon.dirty.size();
  in.summaries_waiting = horizon_parked.size();
  in.material_names = tables.names.size();
  in.textured_materials = tables.atlas_texture_count;

  in.has_sky = !sky.keyframes.empty() && sky.day_length_ticks != 0;
  in.day_fraction = weather.day_fraction;
  in.daylight = daylight;
  in.local_time = prediction.sky_wound;

  in.present_mode = present_mode;
  in.vsync = settings.vsync;
  in.status = status;
  in.lighting_mode = static_cast<uint8_t>(settings.lighting_mode);
  in.shadow_quality = static_cast<uint8_t>(settings.shadow_quality);

  // An index into in.stacks, not into the hotbar, since empty slots are skipped. With slots 1 and
  // 3 filled and 3 selected it becomes 1. If the selected slot is empty it stays UINT32_MAX and no
  // stack is marked.
  in.selected_slot = UINT32_MAX;
  for (std::size_t slot = 0; slot < pushed.hotbar.size(); ++slot) {
    const std::optional<wire::WireStack>& stack = pushed.hotbar[slot];
    if (!stack) continue;
    // Must come before the push_back: the current size is the index this stack is about to take.
    if (slot == pushed.selected_slot) in.selected_slot = static_cast<uint32_t>(in.stacks.size());
    auto name = tables.names.find(stack->material);
    in.stacks.push_back(
        {name != tables.names.end() ? name->second : std::string("#").append(std::to_string(stack->material)),
         stack->units});
  }
  // An index past the end, as with an empty tool list, leaves the tool unset.
  if (selected_tool < tools.size()) in.tool = {{tools[selected_tool].name, tools[selected_tool].brush}};
  if (std::optional<AimHit> hit = aim_target()) {
    debug::OverlayInputs::Aim aim{hit->cell, hit->normal, std::nullopt};
    if (body) {
      const ChunkPos c = body->chunk;
      // The cell on the other side of the hit face, counted from the world origin at 48 cells per
      // chunk. Chunk 3125, cell 5, normal -1 gives 150004. Widening to 64 bits first keeps the
      // product from overflowing for distant chunks.
      aim.across = std::array<int64_t, 3>{int64_t{c.x} * 48 + hit->cell[0] + hit->normal[0],
                                          int64_t{c.y} * 48 + hit->cell[1] + hit->normal[1],
                                          int64_t{c.z} * 48 + hit->cell[2] + hit->normal[2]};
    }
    in.aim = aim;
  }
  in.keys = debug::bound_key_texts(keys);
  // Supplies the renderer's counters, such as meshed and drawn, which nothing above sets.
  renderer_.fill_overlay(in);
  in.borders = chunk_borders;
  return debug::overlay_lines(in);
}

void App::open_traces() {
  open_traces_from_env(frame_trace, physics_trace);
  // Runs after the traces are opened because pass costs are recorded only for the frame trace,
  // whose rows are where write_frame_trace puts them.
  if (frame_trace && owned_renderer()) owned_renderer()->gpu.queue.record_pass_costs(true);
}

// Writes one row per call, or nothing without an open trace. The duration, phases and presented
// flag belong to this frame; the fps, corrections and conflicts are running statistics, so
// neighbouring rows can repeat them.
void App::write_frame_trace(const std::array<float, 7>& phases_ms, bool presented) {
  if (!frame_trace) return;
  // A scratch snapshot, used just for the four renderer counters copied below.
  debug::OverlayInputs counts;
  renderer_.fill_overlay(counts);
  const SecondStats& last = frame_stats.last;
  FrameTraceRow row;
  row.dt_ms = frame_stats.dt * 1000.0f;
  row.presented = presented;
  row.phases_ms = phases_ms;
  row.fps = frame_stats.fps;
  row.chunks_held = world.chunks.size();
  row.meshed = counts.meshed;
  row.drawn = counts.drawn;
  row.queued = world.remesh.size() + world.remesh_now.size();
  row.buffers_created = counts.buffers_created;
  row.buffers_reused = counts.buffers_reused;
  row.tick = prediction.input_tick;
  row.confirmed = prediction.acknowledged;
  row.worst_correction = last.worst_correction;
  row.vertical_share = last.vertical_share;
  row.worst_divergence = last.worst_divergence;
  row.footing_changes = last.ground_changes;
  row.unloaded = last.into_unloaded;
  row.terrain_conflicts = last.terrain_conflicts;
  if (body) {
    row.body = FrameTraceRow::Body{body->body.pos, body->body.vel, body->body.on_ground, body->step_offset};
  }
  // Chunk 4 with offset 0.5 gives 64.5.
  row.camera_y = camera_chunk.y * 16.0 + camera_offset[1];
  if (render::Renderer* r = owned_renderer()) {
    // Without waiting for the render thread, which would stop it overlapping the next frame.
    for (const gpu::PassCost& pass : r->gpu.queue.take_finished_pass_costs()) {
      // Costs of other passes are taken from the queue too, then dropped. The sums allow for
      // several finished world passes arriving together, and these may stem from earlier frames
      // than the row's own.
      if (pass.label != "world") continue;
      row.world_pass_main_ms += static_cast<float>(pass.main_wall_seconds * 1e3);
      row.world_pass_replay_ms += static_cast<float>(pass.wall_seconds * 1e3);
    }
  }
  frame_trace->write_row(row);
}

}  // namespace varnok::client
