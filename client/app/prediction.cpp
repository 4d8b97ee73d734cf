// The own body against the server: placed at the spawn on joining, its movement
// constants from the server's abilities, and each reported state reconciled by
// resetting to it and replaying the inputs the server has not applied yet.
#include "client/app/prediction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "client/app/app.h"
#include "core/cells.h"
#include "core/log.h"

namespace varnok::client {

namespace {

constexpr const char* kTarget = "client::app";
// The input tick counter stays this far ahead of the acknowledged tick.
constexpr uint64_t kLeadMin = 4;
// A counter beyond this lead is not slowed down: on_player_state drops it straight back to the
// minimum lead and clears the recorded inputs and states.
constexpr uint64_t kLeadMax = 36;
// A gap of up to four ticks is closed by simulating; with a larger one the four steps still run,
// then the counter is reset.
constexpr uint64_t kMaxCatchUp = 4;
// A correction further than this is drawn at once instead of eased out.
constexpr double kMaxSmoothing = 6.0;
constexpr int64_t kWarnEverySeconds = 5;

// Kept for the whole program run, like the log it limits.
int64_t g_last_unheld_warning = 0;

// Converting an out-of-range double or a NaN to an integer is undefined behaviour, so NaN becomes
// 0 and both ends are clamped before the cast.
int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Computed in double because a float loses the fraction of a cell far from the origin.
double world_cells(int32_t chunk, float offset) {
  return static_cast<double>(chunk) * kChunkCells + static_cast<double>(offset);
}

// Whether a box (cells relative to the view's base, max faces pulled in by a
// hair) overlaps a solid cell of the held chunks; chunks not held are empty.
bool box_overlaps_solid(VoxelWorld& world, const Vec3& min, const Vec3& max) {
  // Without the gap a box ending exactly on a face would count the neighbouring cell: a maximum of
  // 3.0 has to end at cell 2, not 3.
  std::array<int32_t, 3> lo{}, hi{};
  for (int a = 0; a < 3; ++a) {
    lo[a] = phys::floor_cell(min[a]);
    hi[a] = phys::floor_cell(max[a] - phys::kFaceGap);
    // A box of a body or a mount spans at most a chunk in each direction.
    if (hi[a] < lo[a] || int64_t{hi[a]} - lo[a] > kChunkCells * 2) return false;
  }
  for (int32_t z = lo[2]; z <= hi[2]; ++z) {
    for (int32_t y = lo[1]; y <= hi[1]; ++y) {
      for (int32_t x = lo[0]; x <= hi[0]; ++x) {
        const CellLookup c = world.cell_at(x, y, z);
        if (c.found && !world.body_passes(c.material)) return true;
      }
    }
  }
  return false;
}

std::string chunk_text(ChunkPos p) {
  return std::string("(").append(std::to_string(p.x)) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

// With no report the matched part stays empty, and the trace then prints the tick as unmatched.
PhysicsTraceLine trace_line(uint64_t acknowledged, uint64_t client_tick, const std::optional<ReconcileReport>& report) {
  PhysicsTraceLine line{acknowledged, client_tick, std::nullopt};
  if (!report) return line;
  const ReconcileReport& r = *report;
  PhysicsTraceLine::Matched m;
  for (int a = 0; a < 3; ++a) m.d[a] = static_cast<float>(r.error[a]);
  m.dist = r.distance;
  m.dv = r.velocity_error;
  m.footing_agreed = r.footing_agreed;
  m.server_ground = r.server_ground.value_or(false);
  m.loaded = r.held;
  m.ground = r.ground;
  m.inside = r.inside;
  line.matched = m;
  return line;
}

}  // namespace

MoveTuning move_params(float speed, float gravity) { return MoveTuning{}.scaled(speed, gravity); }

// Starts prediction from nothing: camera and body are placed separately, and whatever belonged to
// an earlier body (ride, report, correction) is dropped so it can't affect the first comparison.
void App::on_joined(const wire::ServerMessage::Joined& joined) {
  prediction.world_seed = joined.seed;
  renderer_.reset_stars(joined.seed);

  const BlockPos spawn = joined.spawn;
  // The eye is over the middle of the spawn block, two blocks up, so it can lie in a higher chunk
  // than the feet.
  const double eye[3] = {spawn.x + 0.5, spawn.y + 2.0, spawn.z + 0.5};
  int32_t chunk[3];
  for (int a = 0; a < 3; ++a) {
    chunk[a] = saturate_i32(std::floor(eye[a] / kChunkBlocks));
    float offset = static_cast<float>(std::clamp(eye[a] - static_cast<double>(chunk[a]) * kChunkBlocks, 0.0, 16.0));
    // The offset has to stay below 16, or the camera would sit in the next chunk while
    // camera_chunk names this one; rounding to float or the clamp above could yield exactly 16.
    if (offset >= 15.999999523f) offset = 15.999999f;
    camera_offset[a] = offset;
  }
  camera_chunk = ChunkPos{chunk[0], chunk[1], chunk[2]};

  // An operator may fly until the server's abilities say otherwise.
  prediction.fly_allowed = joined.is_operator;
  prediction.input_tick = joined.tick;
  prediction.joined = true;
  send(net::Command{net::Command::ViewDistance{requested_view.horizontal, requested_view.vertical}});

  PredictedBody fresh;
  // The shift rounds down and the mask stays non-negative, so the pair also works below zero: x =
  // -1 gives chunk -1 and block 15, hence offset 15 * 3 + 1.5 = 46.5 cells.
  fresh.chunk = ChunkPos{spawn.x >> 4, spawn.y >> 4, spawn.z >> 4};
  fresh.body.pos = {static_cast<float>((spawn.x & 15) * 3) + 1.5f, static_cast<float>((spawn.y & 15) * 3),
                    static_cast<float>((spawn.z & 15) * 3) + 1.5f};
  fresh.last_input_sequence = joined.tick;
  body = std::move(fresh);
  riding.reset();
  prediction.report.reset();
  prediction.correction = {};
}

// Losing a permission ends what it allowed at once, while gaining one only permits it: flight and
// sky winding are not switched on here.
void App::on_player_abilities(const wire::ServerMessage::PlayerAbilities& a) {
  PlayerAbilities& mine = prediction.abilities;
  mine.speed = ability_multiplier(a.speed, 16);
  mine.gravity = ability_multiplier(a.gravity, 4);
  mine.fly = a.fly;
  mine.sprint = a.sprint;
  mine.wind_sky = a.wind_sky;
  prediction.fly_allowed = a.fly;
  if (!a.wind_sky) prediction.sky_wound = false;
  if (!a.fly) prediction.flying = false;
}

// The order matters: first the tick counter is brought into range, then the ride is updated, the
// old prediction compared, settled history dropped, the body reset and the remaining inputs
// replayed. Only then is the jump of the body known and turned into a correction.
void App::on_player_state(const wire::ServerMessage::PlayerState& s) {
  Prediction& p = prediction;
  const uint64_t acked = s.sequence;
  p.acknowledged = acked;

  HeldChunks held(world.chunks);
  HeldFluid fluid(world.fluid);

  // Keep the input tick counter within A+4 ... A+36.
  const uint64_t floor_tick = acked > UINT64_MAX - kLeadMin ? UINT64_MAX : acked + kLeadMin;
  // Both bounds saturate instead of wrapping near the largest tick. For an acknowledged tick of
  // 100 they are 104 and 136, so a counter of 140 is reset to 104.
  const uint64_t ceiling_tick = acked > UINT64_MAX - kLeadMax ? UINT64_MAX : acked + kLeadMax;
  bool reset = ceiling_tick < p.input_tick;
  if (!reset && p.input_tick < floor_tick) {
    const uint64_t steps = std::min(floor_tick - p.input_tick, kMaxCatchUp);
    const bool rides = riding.has_value();
    // The riding field still describes the time before this message, so catch-up steps use the
    // earlier mount or walking constants; the replay further down uses those of the new state.
    const MoveTuning tuning =
        rides ? move_params(p.mount_speed, 1) : move_params(p.abilities.speed, p.abilities.gravity);
    Drive drive = p.last_input;
    if (rides) {
      drive.fly = false;
    } else {
      // The repeated input may date from before the abilities changed, so sprint and flight are
      // checked against them again.
      if (drive.gait == Gait::Sprint && !p.abilities.sprint) drive.gait = Gait::Walk;
      if (!p.fly_allowed) drive.fly = false;
    }
    for (uint64_t i = 0; i < steps; ++i) {
      ++p.input_tick;
      if (body) {
        VoxelWorld view(&held, tables.passable, tables.friction, &fluid, body->chunk);
        phys::predict_step(*body, view, p.input_tick, drive, tuning);
      }
    }
    reset = p.input_tick != floor_tick;
  }
  if (reset) {
    // The counter goes to the lower bound in either case. With the history empty, the search below
    // finds no match and the replay has nothing to run, so the body ends exactly at the server's
    // state.
    p.input_tick = floor_tick;
    if (body) {
      body->last_input_sequence = floor_tick;
      body->inputs.clear();
      body->states.clear();
    }
  }

  // A debugging jump far from the origin leaves prediction alone.
  if (origin_shift != ChunkPos{}) return;
  // The acknowledged tick and the input counter are already updated here, even when there is no
  // body to reconcile.
  if (!body) return;
  PredictedBody& b = *body;

  const MoveTuning tuning =
      s.riding ? move_params(s.riding->speed, 1) : move_params(p.abilities.speed, p.abilities.gravity);

  // The ride: a new mount, or getting on or off, starts the comparison afresh.
  bool ride_changed = false;
  if (s.riding) {
    const wire::Riding& r = *s.riding;
    if (!riding || riding->entity != r.mount) {
      ride_changed = true;
      // States predicted for another mount or on foot can't be compared with this one. The inputs
      // are kept, so the replay still runs them under the new constants.
      b.states.clear();
      p.report.reset();
    }
    riding = Riding{r.mount, r.seat};
    b.collider = BoxSize{r.width, r.height};
    p.mount_speed = r.speed;
  } else {
    if (riding) {
      ride_changed = true;
      b.states.clear();
      p.report.reset();
    }
    riding.reset();
    b.collider.reset();
  }

  // Compare with what was predicted for the acknowledged tick.
  auto match = std::find_if(b.states.begin(), b.states.end(), [&](const StateRecord& e) { return e.sequence == acked; });
  if (match != b.states.end()) {
    const BoxSize box = b.collider.value_or(PredictedBody::kPlayerBox);
    const float half = box.width / 2;
    ReconcileReport r;
    r.tick = acked;
    const int32_t server_chunk[3] = {s.chunk.x, s.chunk.y, s.chunk.z};
    const int32_t entry_chunk[3] = {match->chunk.x, match->chunk.y, match->chunk.z};
    double length2 = 0;
    for (int a = 0; a < 3; ++a) {
      // Compared in world cells because the two positions may be relative to different chunks;
      // subtracting offsets alone would show almost a whole chunk of error across a border.
      r.error[a] = world_cells(server_chunk[a], s.offset[a]) - world_cells(entry_chunk[a], match->pos[a]);
      length2 += r.error[a] * r.error[a];
      r.velocity_error[a] = s.velocity[a] - match->vel[a];
    }
    r.distance = static_cast<float>(std::sqrt(length2));
    const Vec3& o = s.offset;
    // The corner with the lowest x and z can lie outside the server's chunk: offset 0.5 with half
    // width 1 gives cell -1, and floor_div then picks the chunk one lower.
    const int32_t corner[3] = {phys::floor_cell(o[0] - half), phys::floor_cell(o[1]), phys::floor_cell(o[2] - half)};
    const ChunkPos corner_chunk{
        saturate_i32(static_cast<double>(s.chunk.x) + floor_div(corner[0], kChunkCells)),
        saturate_i32(static_cast<double>(s.chunk.y) + floor_div(corner[1], kChunkCells)),
        saturate_i32(static_cast<double>(s.chunk.z) + floor_div(corner[2], kChunkCells))};
    r.held = world.holds(corner_chunk);
    VoxelWorld there(&held, tables.passable, tables.friction, &fluid, s.chunk);
    // Looks at the three cells, one block, below the feet: with feet at 0 these are cells -3 to
    // -1. The inside test starts at the feet instead, so the floor itself does not count as
    // overlap.
    r.ground = box_overlaps_solid(there, {o[0] - half, o[1] - 3, o[2] - half},
                                  {o[0] + half, o[1] - phys::kFaceGap, o[2] + half});
    r.inside = box_overlaps_solid(there, {o[0] - half, o[1], o[2] - half}, {o[0] + half, o[1] + box.height, o[2] + half});
    r.footing_agreed = s.on_ground == match->on_ground;
    r.server_ground = s.on_ground;
    p.report = r;
  }

  // Everything up to the acknowledged tick is settled.
  std::erase_if(b.inputs, [&](const PredictedInput& e) { return e.sequence <= acked; });
  // Must follow the comparison, since match points into this list and erasing would invalidate it.
  std::erase_if(b.states, [&](const StateRecord& e) { return e.sequence <= acked; });

  const ChunkPos old_chunk = b.chunk;
  const Vec3 old_pos = b.body.pos;
  b.chunk = s.chunk;
  b.body.pos = s.offset;
  b.body.vel = s.velocity;
  b.body.on_ground = s.on_ground;
  b.body.jump_cooldown = s.jump_cooldown;

  VoxelWorld replay(&held, tables.passable, tables.friction, &fluid, b.chunk);
  // Runs the inputs still newer than the acknowledged tick, catch-up steps included, with the
  // drive each was recorded with.
  for (const PredictedInput& input : b.inputs) phys::step_body_client(b, replay, input.drive, tuning, true);

  const int32_t old_c[3] = {old_chunk.x, old_chunk.y, old_chunk.z};
  const int32_t new_c[3] = {b.chunk.x, b.chunk.y, b.chunk.z};
  std::array<double, 3> d{};
  double d2 = 0;
  for (int a = 0; a < 3; ++a) {
    // Old minus new, so adding the correction to the new position gives the old one: a body moved
    // by +0.5 gets -0.5 and is drawn where it was.
    d[a] = world_cells(old_c[a], old_pos[a]) - world_cells(new_c[a], b.body.pos[a]);
    d2 += d[a] * d[a];
  }
  // Getting on or off is meant to move the body, so nothing is eased and the leftover drawing
  // offsets are cleared too.
  if (ride_changed) {
    p.correction = {};
    b.displacement = {};
    b.step_offset = 0;
    b.step_offset_rate = 0;
  } else if (std::sqrt(d2) <= kMaxSmoothing) {
    for (int a = 0; a < 3; ++a) p.correction[a] = static_cast<float>(d[a]);
  } else {
    p.correction = {};
  }

  if (p.report) {
    const ReconcileReport& r = *p.report;
    p.stats.largest_error = std::max(p.stats.largest_error, r.distance);
    // Chunks not held read as empty, so without the held test each such state would count as a
    // mismatch.
    if (r.held && r.server_ground.value_or(false) && !r.ground) {
      ++p.stats.ground_mismatches;
      ++p.stats.ground_mismatches_total;
    }
  }

  if (physics_trace) physics_trace->write(trace_line(acked, p.input_tick, p.report));

  if (!replay.missing().empty()) {
    p.stats.into_unloaded = true;
    const int64_t now =
        std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(session_time()).count());
    if (now >= g_last_unheld_warning + kWarnEverySeconds) {
      g_last_unheld_warning = now;
      // The time limit covers the whole burst: one due warning logs a line for each missing chunk.
      for (ChunkPos pos : replay.missing()) {
        log::warn(kTarget, "the prediction ran into a chunk this client does not hold",
                  {{"pos", chunk_text(pos)}, {"holds", world.horizon.tiles.contains(pos) ? "a summary" : "nothing"}});
      }
    }
  }
}

}  // namespace varnok::client
