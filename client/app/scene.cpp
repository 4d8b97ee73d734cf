// The frame's scene, first half: the camera and the field of view, the
// figures of entities, model blocks and the player, and the flickering lights
// nearest the camera. The other phases live beside it (scene_props.cpp,
// scene_effects.cpp).
#include "client/app/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/app/app.h"
#include "client/app/world_light.h"
#include "client/render/particle.h"
#include "core/table_sine.h"
#include "core/text.h"

namespace varnok::client {

namespace {

constexpr double kThirdPersonBlocks = 4.0;
// The largest f32 below 16; anything that would round up to 16 is stored as it.
constexpr float kLastOffset = 15.999999f;
// About halfway between the last f32 below 16 and 16 itself. From here up a cast to f32 gives 16,
// an offset that belongs to the next chunk.
constexpr double kRoundsToSixteen = 15.999999523;
constexpr std::string_view kHumanoid = "engine:humanoid";
// Cells are a third of a block, so this is 1.8 blocks.
constexpr float kOwnHeightCells = 5.4f;
constexpr float kFlickerRadius = 8.0f;
// Model blocks drawn in a frame at most, the nearest the camera.
constexpr std::size_t kMaxBlockFigures = 4096;

std::array<double, 3> sample_feet(const SnapshotSample& s) {
  std::array<double, 3> out{};
  for (int a = 0; a < 3; ++a) out[a] = static_cast<double>(s.chunk[a]) * 16.0 + static_cast<double>(s.offset[a]) / 3.0;
  return out;
}

// Chunk arithmetic that wraps like the 32-bit positions it stands for.
int32_t block_coordinate(int32_t key, int32_t shift, uint8_t local) {
  // The unsigned arithmetic wraps where signed overflow would be undefined. Key 3, shift 1 and
  // local 5 give 48 - 16 + 5 = 37.
  return static_cast<int32_t>(static_cast<uint32_t>(key) * 16u - static_cast<uint32_t>(shift) * 16u + local);
}

}  // namespace

float session_seconds(SessionTime t) {
  return t <= SessionTime::zero() ? 0.0f : static_cast<float>(std::chrono::duration<double>(t).count());
}

// A binary search that relies on `entities` ascending by id. It finds nothing before scene_figures
// has filled the list, and the pointer it returns is good only while the list does not grow.
const SceneEntity* SceneFrame::entity(uint64_t id) const {
  auto it = std::lower_bound(entities.begin(), entities.end(), id,
                             [](const SceneEntity& e, uint64_t wanted) { return e.id < wanted; });
  return it != entities.end() && it->id == id ? &*it : nullptr;
}

// The subtraction is done in double and only the small difference is narrowed. Near 1,000,000
// blocks an f32 moves in steps of 1/16 block, which would show as jitter.
std::array<float, 3> SceneFrame::relative(const std::array<double, 3>& world) const {
  return {static_cast<float>(world[0] - camera[0]), static_cast<float>(world[1] - camera[1]),
          static_cast<float>(world[2] - camera[2])};
}

// Yaw 0 and pitch 0 look along +z, a quarter turn of yaw looks along -x, and positive pitch looks
// up. A length that is zero or not finite leaves the vector undivided.
std::array<float, 3> view_forward(float yaw, float pitch) {
  std::array<float, 3> f{-std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(pitch) * std::cos(yaw)};
  const float length = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  if (length > 0 && std::isfinite(length)) {
    for (float& c : f) c /= length;
  }
  return f;
}

std::array<float, 3> view_right(float yaw, float pitch) { return render::particle_axes(yaw, pitch).first; }

float flicker_phase(int32_t x, int32_t y, int32_t z) {
  const uint32_t h = static_cast<uint32_t>(x) * 73856093u + static_cast<uint32_t>(y) * 19349663u +
                     static_cast<uint32_t>(z) * 83492791u;
  // The signed remainder can be negative, hence the added 1000. Block (1, 0, 0) hashes to
  // 73856093, leaves 93 and gets phase 9.3.
  int32_t r = static_cast<int32_t>(h) % 1000;
  if (r < 0) r += 1000;
  return static_cast<float>(r) / 10.0f;
}

// Smooth value noise over time: each whole step of `s` has a hashed value, and the steps between
// are blended with a smoothstep weight. Position enters only through the phase, so the same block
// at the same time gives the same result.
float flicker_factor(int32_t x, int32_t y, int32_t z, uint8_t depth, uint8_t rate, float t) {
  const float s = static_cast<float>(rate) * t + flicker_phase(x, y, z);
  const int32_t i = saturating_cast<int32_t>(std::floor(s));
  const float f = s - static_cast<float>(i);
  const float w = f * f * (3.0f - 2.0f * f);
  const auto n = [](int32_t k) {
    uint32_t v = static_cast<uint32_t>(k) * 2654435761u;
    v ^= v >> 15;
    v *= 2246822507u;
    v ^= v >> 13;
    return static_cast<float>(v & 0xFFFF) / 65535.0f;
  };
  const float a = n(i);
  // The next step is formed unsigned because `i` may be saturated at the largest int32, where
  // adding 1 would overflow.
  const float b = n(static_cast<int32_t>(static_cast<uint32_t>(i) + 1u));
  // The order of arguments matters: std::max returns its first when the second is NaN, so a time
  // that is not finite still ends within 0..1.
  const float noise = std::max(0.0f, a + (b - a) * w);
  // Depth 0 never dims. Depth 51 is 0.2, so noise of 0.5 leaves 1 - 0.2 * 0.5 = 0.9 of the light.
  return 1.0f - std::min(1.0f, static_cast<float>(depth) / 255.0f) * std::min(1.0f, noise);
}

// Does nothing without a predicted body, so the renderer keeps what it was last given.
void App::prepare_scene(float alpha, float dt) {
  if (!body) return;
  SceneFrame frame;
  frame.now = std::max(session_time(), SessionTime::zero());
  frame.elapsed = session_seconds(frame.now);
  frame.dt = std::isfinite(dt) ? std::max(dt, 0.0f) : 0.0f;

  // The eye drop closes toward zero, in 0.1 s unless it has a rate of its own.
  float& drop = body->step_offset;
  float& rate = body->step_offset_rate;
  if (!std::isfinite(drop) || !std::isfinite(rate)) drop = rate = 0;
  if (drop != 0) {
    // The rate is fixed from the drop's first size, which makes the closing linear: a drop of 0.5
    // gets rate 5, and a frame of 0.016 s leaves 0.42. Recomputing it from what is left would
    // never quite reach zero.
    if (!(rate > 0)) rate = std::fabs(drop) / 0.1f;
    const float left = std::max(std::fabs(drop) - rate * frame.dt, 0.0f);
    drop = std::copysign(left, drop);
    if (left == 0) {
      drop = 0;
      // Cleared with the drop, so that the next one derives its own rate.
      rate = 0;
    }
  }

  // The order matters. The camera comes first because later phases measure from it, scene_figures
  // fills the entity list that badges look up, and scene_own_figure hands `figures` to the
  // renderer, so anything adding to them has to run before it.
  scene_camera(frame, alpha);
  SceneFigures figures;
  scene_figures(frame, figures);
  scene_model_blocks(frame, figures);
  scene_flicker_lights(frame);
  scene_own_figure(frame, figures);
  scene_blob_shadows(frame);
  scene_viewmodel(frame);
  scene_props(frame);
  scene_particles(frame);
  scene_lightning(frame);
}

void App::scene_camera(SceneFrame& frame, float alpha) {
  // Written so that a NaN fails the comparison and becomes 0.
  alpha = alpha >= 0.0f ? std::min(alpha, 1.0f) : 0.0f;
  const PredictedBody& b = *body;
  std::array<float, 3> cells{};
  for (int a = 0; a < 3; ++a) {
    // Steps back along the last displacement by the part of the tick still to come: position 10
    // with displacement 2 and alpha 0.25 gives 8.5, before the correction is added.
    cells[a] = b.body.pos[a] - (1.0f - alpha) * b.displacement[a] + prediction.correction[a];
  }
  cells[1] -= b.step_offset;

  const std::array<double, 3> chunk{static_cast<double>(b.chunk.x) + origin_shift.x,
                                    static_cast<double>(b.chunk.y) + origin_shift.y,
                                    static_cast<double>(b.chunk.z) + origin_shift.z};
  const auto world_of = [&](const std::array<float, 3>& c) {
    std::array<double, 3> out{};
    for (int a = 0; a < 3; ++a) out[a] = chunk[a] * 16.0 + static_cast<double>(c[a]) / 3.0;
    return out;
  };
  std::array<float, 3> own = cells;
  if (riding) {
    // The mount takes the body's own place and the player sits off it by the turned seat offset,
    // so `ridden` must be taken before the seat is added.
    frame.ridden = world_of(cells);
    const std::array<float, 3> seat = rotate_about_vertical(riding->seat_offset, -yaw);
    for (int a = 0; a < 3; ++a) own[a] += seat[a];
  }
  frame.own_feet = world_of(own);

  std::array<double, 3> eye = frame.own_feet;
  eye[1] += static_cast<double>(kEyeHeight) / 3.0;
  if (third_person) {
    const std::array<float, 3> f = view_forward(yaw, pitch);
    for (int a = 0; a < 3; ++a) eye[a] -= kThirdPersonBlocks * f[a];
  }
  std::array<int32_t, 3> camera{};
  for (int a = 0; a < 3; ++a) {
    // Floor rather than truncation keeps the offset positive: an eye at -5 is in chunk -1 with
    // offset 11.
    camera[a] = saturating_cast<int32_t>(std::floor(eye[a] / 16.0));
    double offset = eye[a] - static_cast<double>(camera[a]) * 16.0;
    offset = offset >= 0.0 ? std::min(offset, 16.0) : 0.0;
    camera_offset[a] = offset >= kRoundsToSixteen ? kLastOffset : static_cast<float>(offset);
    // Rebuilt from the stored chunk and the rounded offset rather than copied from `eye`, so the
    // scene is measured from the very point that camera_chunk and camera_offset name.
    frame.camera[a] = static_cast<double>(camera[a]) * 16.0 + camera_offset[a];
  }
  camera_chunk = ChunkPos{camera[0], camera[1], camera[2]};
  frame.own_relative = frame.relative(frame.own_feet);
  renderer_.set_own_view(frame.own_relative, third_person);

  // The view widens with speed: quickly on the way out, slowly back.
  const float vx = b.body.vel[0], vz = b.body.vel[2];
  // Degrees become radians, and horizontal speed adds up to 0.209, about 12 degrees, reached at
  // 0.84. Half that speed adds half as much.
  const float target = settings.fov_degrees * 0.017453292f + std::min(1.0f, std::sqrt(vx * vx + vz * vz) / 0.84f) * 0.209f;
  if (!std::isfinite(fov)) fov = target;
  const float k = target > fov ? -9.0f : -5.0f;
  // An exponential ease, so the result depends on time passed and not on the number of frames. In
  // 0.1 s it covers about 59% of the way out, but only 39% of the way back.
  fov += (target - fov) * (1.0f - std::exp(k * frame.dt));
  if (!std::isfinite(fov)) fov = target;
}

void App::scene_figures(SceneFrame& frame, SceneFigures& out) {
  frame.entities.reserve(entities.entries.size());
  // Entities without a sample are listed too, with feet left at zero, so readers have to check
  // `sample` first. The map's order becomes the order SceneFrame::entity searches.
  for (const auto& [id, record] : entities.entries) {
    SceneEntity e{id, &record, record.track.sample(frame.now), {}};
    if (e.sample) e.feet = sample_feet(*e.sample);
    frame.entities.push_back(e);
  }

  // The entities drawn as figures, nearest first up to kMaxFigures, in the order listed.
  std::vector<std::pair<float, std::size_t>> drawn;
  for (std::size_t i = 0; i < frame.entities.size(); ++i) {
    const SceneEntity& e = frame.entities[i];
    const EntityRecord& r = *e.record;
    if (!r.model || !e.sample) continue;
    // A registered model draws nothing until it is installed.
    if (*r.model != kHumanoid && !renderer_.has_model(*r.model)) continue;
    const std::array<float, 3> p = frame.relative(e.feet);
    const float d = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    const bool ridden = frame.ridden && riding->entity == e.id;
    // The mount's -1 sorts ahead of every squared distance, so the cut below cannot drop it.
    // Distances that are not finite go last, which also keeps NaN out of the comparisons.
    drawn.emplace_back(ridden ? -1.0f : std::isfinite(d) ? d : std::numeric_limits<float>::max(), i);
  }
  if (drawn.size() > kMaxFigures) {
    // Only the split into nearest and rest is needed, not a full sort; the sort by index
    // afterwards restores the listed order.
    std::nth_element(drawn.begin(), drawn.begin() + static_cast<std::ptrdiff_t>(kMaxFigures), drawn.end());
    drawn.resize(kMaxFigures);
    std::sort(drawn.begin(), drawn.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  }

  const WorldLight light(world.light);
  out.humanoids.reserve(drawn.size() + 1);
  for (const auto& [distance, index] : drawn) {
    const SceneEntity& e = frame.entities[index];
    const EntityRecord& r = *e.record;
    const bool humanoid = *r.model == kHumanoid;
    std::array<double, 3> feet = e.feet;
    render::Figure f;
    f.yaw = e.sample->yaw;
    f.pitch = humanoid ? 0.0f : e.sample->pitch;
    if (frame.ridden && riding->entity == e.id) {
      // The mount follows the predicted body and the player's yaw instead of its own snapshot, so
      // that it stays under its rider.
      feet = *frame.ridden;
      f.yaw = -yaw;
      f.pitch = 0;
    }
    const float height = r.collider ? r.collider->height : 0.0f;
    f.pivot = r.collider ? height * 0.5f : 0.0f;
    f.light = light.light_for_body(feet, height);
    // Staggers the animation by id so that figures alike do not move in step: id 10 runs 0.37 s
    // ahead.
    f.time = frame.elapsed + static_cast<float>(e.id % 977) * 0.037f;
    f.tint = e.sample->tint;
    f.motion = e.sample->anim;
    f.right_hand = r.main_hand ? 1 : 0;
    f.left_hand = r.off_hand ? 1 : 0;
    f.offset = frame.relative(feet);
    if (humanoid) {
      out.humanoids.push_back(f);
      // The figure is copied here, so everything the held item needs, the offset included, has to
      // be set above.
      if (r.main_hand || r.off_hand) frame.holders.emplace_back(&r, f);
    } else {
      out.models[*r.model].push_back(f);
    }
  }
  // Counted before the player's own figure is added, so it covers the humanoid entities alone.
  out.entity_figures = out.humanoids.size();
}

namespace {

// One listed block, by its squared distance from the camera and then by the
// order the lists are walked in (chunk, then place in the list).
struct Nearest {
  double distance;
  std::size_t chunk;
  std::size_t index;
  const BlockLists::value_type* list;
  // Ties are broken by walk order, which makes the choice the same however the blocks were
  // visited. As the heap's order, it keeps the farthest block at the front.
  bool operator<(const Nearest& o) const {
    if (distance != o.distance) return distance < o.distance;
    if (chunk != o.chunk) return chunk < o.chunk;
    return index < o.index;
  }
};

// The `limit` nearest blocks of the lists that `take` accepts, in walk order,
// or nothing but those when fewer are accepted. `centre(key, block)` is the
// point measured from the camera, `reach(key)` whether the chunk is looked at
// at all. Chunks are visited nearest first and the walk stops at the first
// whose box lies farther than the farthest kept, so a frame looks at a few
// chunks' lists however many are held.
template <class Centre, class Reach, class Take>
std::vector<Nearest> nearest_blocks(const BlockLists& lists, const std::array<double, 3>& camera, std::size_t limit,
                                    Centre centre, Reach reach, Take take) {
  struct Box {
    double distance;
    std::size_t chunk;
    const BlockLists::value_type* list;
  };
  std::vector<Box> boxes;
  std::size_t rank = 0;
  for (const auto& entry : lists) {
    // Chunks that are skipped still take a rank, so ranks follow the full walk.
    const std::size_t chunk = rank++;
    if (entry.second.empty() || !reach(entry.first)) continue;
    // The gap from the camera to the chunk's box, a block short on each axis
    // so that no centre's rounding lies nearer than its chunk.
    const std::array<int32_t, 3> key{entry.first.x, entry.first.y, entry.first.z};
    double d = 0;
    for (int a = 0; a < 3; ++a) {
      const double low = static_cast<double>(key[a]) * 16.0 - camera[a];
      // The box spans `low` to `low` + 16. With `low` 20 the gap is 19; with -40 the box ends at
      // -24 and the gap is 23; with the camera inside it is 0.
      const double gap = std::max({low - 1.0, -(low + 17.0), 0.0});
      d += gap * gap;
    }
    boxes.push_back({d, chunk, &entry});
  }
  std::sort(boxes.begin(), boxes.end(),
            [](const Box& a, const Box& b) { return a.distance != b.distance ? a.distance < b.distance : a.chunk < b.chunk; });
  std::vector<Nearest> kept;
  kept.reserve(limit);
  for (const Box& box : boxes) {
    // Strictly farther, because a block at an equal distance can still win on walk order. `limit`
    // must be at least 1 for front() to exist.
    if (kept.size() == limit && box.distance > kept.front().distance) break;
    const std::vector<mesher::ModelBlock>& list = box.list->second;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!take(list[i])) continue;
      const std::array<float, 3> c = centre(box.list->first, list[i]);
      const Nearest n{static_cast<double>(c[0]) * c[0] + static_cast<double>(c[1]) * c[1] +
                          static_cast<double>(c[2]) * c[2],
                      box.chunk, i, box.list};
      if (kept.size() < limit) {
        kept.push_back(n);
        std::push_heap(kept.begin(), kept.end());
      } else if (n < kept.front()) {
        // The farthest kept block makes way: with limit 2 and distances 4 and 9 held, a 5 replaces
        // the 9.
        std::pop_heap(kept.begin(), kept.end());
        kept.back() = n;
        std::push_heap(kept.begin(), kept.end());
      }
    }
  }
  // Still in heap order, so callers sort it as they need.
  return kept;
}

}  // namespace

void App::scene_model_blocks(const SceneFrame& frame, SceneFigures& out) {
  if (tables.block_models.empty()) return;
  // The drawable models of the table, looked up once a frame.
  std::vector<std::pair<MaterialId, const std::string*>> drawable;
  for (const auto& [material, model] : tables.block_models) {
    if (renderer_.has_model(model)) drawable.emplace_back(material, &model);
  }
  if (drawable.empty()) return;
  auto model_of = [&](MaterialId m) -> const std::string* {
    // Needs `drawable` ascending by material, which it takes over from the iteration order of the
    // block model table.
    auto it = std::lower_bound(drawable.begin(), drawable.end(), m,
                               [](const auto& e, MaterialId wanted) { return e.first < wanted; });
    return it != drawable.end() && it->first == m ? it->second : nullptr;
  };
  auto base_of = [&](ChunkPos key) {
    return std::array<double, 3>{static_cast<double>(key.x) * 16.0 - frame.camera[0],
                                 static_cast<double>(key.y) * 16.0 - frame.camera[1],
                                 static_cast<double>(key.z) * 16.0 - frame.camera[2]};
  };
  auto feet = [&](ChunkPos key, const mesher::ModelBlock& m) {
    const std::array<double, 3> base = base_of(key);
    // The half block centres the figure in x and z, while y stays at the block's floor.
    return std::array<float, 3>{static_cast<float>(base[0] + m.x + 0.5), static_cast<float>(base[1] + m.y),
                                static_cast<float>(base[2] + m.z + 0.5)};
  };
  const BlockLists& lists = renderer_.model_blocks();
  std::vector<Nearest> chosen = nearest_blocks(
      lists, frame.camera, kMaxBlockFigures, feet,
      [&](ChunkPos key) { return !chunk_out_of_range(shift_chunk(key, {-origin_shift.x, -origin_shift.y, -origin_shift.z})); },
      [&](const mesher::ModelBlock& m) { return model_of(m.material) != nullptr; });
  // Handed on in the order the lists are walked, as when every block is drawn.
  std::sort(chosen.begin(), chosen.end(),
            [](const Nearest& a, const Nearest& b) { return a.chunk != b.chunk ? a.chunk < b.chunk : a.index < b.index; });

  const WorldLight light(world.light);
  const float t = renderer_.animation_clock();
  for (const Nearest& n : chosen) {
    const ChunkPos key = n.list->first;
    const mesher::ModelBlock& m = n.list->second[n.index];
    const BlockPos block{block_coordinate(key.x, origin_shift.x, m.x), block_coordinate(key.y, origin_shift.y, m.y),
                         block_coordinate(key.z, origin_shift.z, m.z)};
    render::Figure f;
    f.light = light.light_around(block);
    if (auto flicker = tables.flicker.find(m.material); flicker != tables.flicker.end()) {
      const float k = flicker_factor(block.x, block.y, block.z, flicker->second.first, flicker->second.second, t);
      // Starts at 1: the first component of the light is left as it is and only the other three
      // flicker.
      for (int c = 1; c < 4; ++c) f.light[c] *= k;
    }
    f.offset = feet(key, m);
    // The lookup cannot come back null, since only blocks with a drawable model were accepted
    // above.
    out.models[*model_of(m.material)].push_back(f);
  }
}

void App::scene_flicker_lights(const SceneFrame& frame) {
  FlickerTable table{};
  std::size_t count = 0;
  if (!tables.flicker.empty()) {
    auto centre = [&](ChunkPos key, const mesher::FlickerBlock& m) {
      return std::array<float, 3>{static_cast<float>(static_cast<double>(key.x) * 16.0 - frame.camera[0] + m.x + 0.5),
                                  static_cast<float>(static_cast<double>(key.y) * 16.0 - frame.camera[1] + m.y + 0.5),
                                  static_cast<float>(static_cast<double>(key.z) * 16.0 - frame.camera[2] + m.z + 0.5)};
    };
    const BlockLists& lists = renderer_.flicker_blocks();
    std::vector<Nearest> chosen = nearest_blocks(
        lists, frame.camera, kMaxFlickerLights, centre, [](ChunkPos) { return true; },
        [&](const mesher::FlickerBlock& m) { return tables.flicker.contains(m.material); });
    // Nearest first, unlike the walk order used for model blocks.
    std::sort(chosen.begin(), chosen.end());
    for (const Nearest& n : chosen) {
      const ChunkPos key = n.list->first;
      const mesher::FlickerBlock& m = n.list->second[n.index];
      const auto flicker = tables.flicker.find(m.material);
      const std::array<float, 3> c = centre(key, m);
      const float phase = flicker_phase(block_coordinate(key.x, origin_shift.x, m.x),
                                        block_coordinate(key.y, origin_shift.y, m.y),
                                        block_coordinate(key.z, origin_shift.z, m.z));
      // The dimming is not worked out here: depth scaled to 0..1, rate and phase go along with
      // each light for the renderer to use.
      table[count++] = {c[0], c[1], c[2], kFlickerRadius, static_cast<float>(flicker->second.first) / 255.0f,
                        static_cast<float>(flicker->second.second), phase, 0.0f};
    }
  }
  // Sent even when nothing flickers, so that a count of 0 replaces the last frame's lights.
  renderer_.set_flicker_lights(table, count);
}

void App::scene_own_figure(SceneFrame& frame, SceneFigures& out) {
  render::Figure own;
  if (!riding) {
    const float vx = body->body.vel[0], vz = body->body.vel[2];
    const float s2 = vx * vx + vz * vz;
    // The limits are squared speeds, 0.55 and 0.05, which saves a square root: speed 0.3 gives
    // 0.09 and motion 1. While riding, the motion stays at its default.
    own.motion = s2 > 0.3025f ? 2 : 1;
    if (s2 < 0.0025f) own.motion = 0;
  }
  own.yaw = -yaw;
  own.time = frame.elapsed;
  const std::size_t slot = pushed.selected_slot;
  // The slot is checked against the hotbar's size first, so a selection beyond its end counts as
  // an empty hand.
  own.right_hand = slot < pushed.hotbar.size() && pushed.hotbar[slot] ? 1 : 0;
  own.left_hand = offhand_stack() ? 1 : 0;
  own.light = WorldLight(world.light).light_for_body(frame.own_feet, kOwnHeightCells);
  own.offset = frame.own_relative;
  // A copy stays in the frame for later phases, because the list is moved away below.
  frame.own_figure = own;
  out.humanoids.push_back(own);
  out.own_figure = true;
  // `out` is spent after this move; a figure added later would not be drawn.
  renderer_.set_figures(std::move(out));
}

}  // namespace varnok::client
