// What the player does with the pointer and the slot keys, as intents for the
// server: digging with a target that sticks to its block and a short pause
// between blocks, punching the figure under the crosshair, placing or using
// the carried stack, and choosing slots and tools.
#include <algorithm>
#include <cmath>
#include <limits>

#include "client/app/app.h"
#include "client/app/cell_scan.h"
#include "core/table_sine.h"

namespace varnok::client {

namespace {
using namespace std::chrono_literals;

// Direction components no larger than this count as zero in ray_box, which then does not divide by
// them.
constexpr float kParallel = 1.1920929e-7f;
constexpr SessionTime kSwing = 250ms;
constexpr SessionTime kPunchEvery = 400ms;
constexpr SessionTime kPauseBetweenBlocks = 200ms;

// Rounds down for negative cells too: with three cells to a block, cell 7 gives 6 and cell -1
// gives -3, where plain division would give 0.
int32_t block_first_cell(int32_t cell) { return floor_div(cell, kBlockCells) * kBlockCells; }

std::array<int32_t, 3> block_of_cell(const std::array<int32_t, 3>& c) {
  return {floor_div(c[0], kBlockCells), floor_div(c[1], kBlockCells), floor_div(c[2], kBlockCells)};
}

// Where a ray from the origin enters and leaves an axis-aligned box given
// relative to the origin, t from 0 on; none when it misses.
std::optional<std::pair<float, float>> ray_box(const std::array<float, 3>& lo, const std::array<float, 3>& hi,
                                               const std::array<float, 3>& dir) {
  float t_near = 0.0f;
  float t_far = std::numeric_limits<float>::infinity();
  for (int a = 0; a < 3; ++a) {
    // A ray parallel to this pair of faces never crosses them: it misses if the origin lies
    // outside them, otherwise the axis sets no limit.
    if (std::abs(dir[a]) <= kParallel) {
      if (lo[a] > 0.0f || hi[a] < 0.0f) return std::nullopt;
      continue;
    }
    const float t1 = lo[a] / dir[a];
    const float t2 = hi[a] / dir[a];
    // Sorting t1 and t2 covers rays that run towards the negative side. The ray is inside the box
    // from the latest entry to the earliest exit over the three axes: with direction +x and a box
    // from x = 2 to 5 around the ray, that is 2 to 5.
    t_near = std::max(t_near, std::min(t1, t2));
    t_far = std::min(t_far, std::max(t1, t2));
  }
  // A box wholly behind the origin fails here, as t_far is negative and t_near starts at 0. An
  // origin inside the box gives t_near = 0.
  if (!(t_near <= t_far)) return std::nullopt;
  return std::pair{t_near, t_far};
}

// Values outside the range become 0 rather than the nearest limit.
int8_t signed_byte(int32_t v) { return v >= -128 && v <= 127 ? static_cast<int8_t>(v) : 0; }

BlockPos as_pos(const std::array<int32_t, 3>& c) { return {c[0], c[1], c[2]}; }
}  // namespace

// Measured in cells from the corner of body->chunk, which keeps the floats small far from the
// world's origin. Reads body unchecked, so callers test it first.
std::array<float, 3> App::eye_in_body_chunk() const {
  std::array<float, 3> eye = body->body.pos;
  eye[1] += kEyeHeight;
  if (riding) {
    const std::array<float, 3> seat = rotate_about_vertical(riding->seat_offset, -yaw);
    for (int a = 0; a < 3; ++a) eye[a] += seat[a];
  }
  return eye;
}

// Yaw 0 looks along +z and yaw -pi/2 along +x. The unit length matters to callers: it makes the t
// values from ray_box distances in cells, comparable with kReachCells.
std::array<float, 3> App::view_direction() const {
  std::array<float, 3> dir{-std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(pitch) * std::cos(yaw)};
  const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (float& d : dir) d /= length;
  return dir;
}

std::optional<std::array<int32_t, 3>> App::aimed_cell() {
  if (!body) return std::nullopt;
  const std::optional<AimHit> hit = aim_target();
  // The hit is relative to the body's chunk, so body is tested again after aim_target before its
  // chunk is read.
  if (!hit || !body) return std::nullopt;
  const ChunkPos c = body->chunk;
  return std::array<int32_t, 3>{c.x * kChunkCells + hit->cell[0], c.y * kChunkCells + hit->cell[1],
                                c.z * kChunkCells + hit->cell[2]};
}

// May be called each frame while a button is held: a swing under way runs its 250 ms before a new
// one starts.
void App::start_swing() {
  const SessionTime now = session_time();
  if (!swing_start || now - *swing_start >= kSwing) swing_start = now;
}

bool App::block_has_solid_cell(std::array<int32_t, 3> cell) const {
  std::array<int32_t, 3> first{};
  for (int a = 0; a < 3; ++a) first[a] = block_first_cell(cell[a]);
  for (int32_t dz = 0; dz < kBlockCells; ++dz) {
    for (int32_t dy = 0; dy < kBlockCells; ++dy) {
      for (int32_t dx = 0; dx < kBlockCells; ++dx) {
        const CellPos at{first[0] + dx, first[1] + dy, first[2] + dz};
        auto it = world.chunks.find(chunk_of(at));
        if (it == world.chunks.end()) continue;  // not held: air
        const std::optional<MaterialId> m = it->second.cell_material(at);
        if (m && *m != 0) return true;
      }
    }
  }
  return false;
}

std::optional<MaterialId> App::held_cell_material(std::array<int32_t, 3> cell) const {
  const CellPos at{cell[0], cell[1], cell[2]};
  auto it = world.chunks.find(chunk_of(at));
  if (it == world.chunks.end()) return std::nullopt;
  return it->second.cell_material(at);
}

// True for cells where the aim stands for the whole block. Such targets can be held by dig_target
// and spread over their block by outline_cells; others stay single cells.
bool App::cell_selectable(std::array<int32_t, 3> cell) const { return targets_whole_block(cell); }

// The held target wins over the aim as long as it stands for a whole block, that block still has a
// solid cell, and the view ray crosses the block's cube. The cell sent to the server therefore
// stays the same while the crosshair wanders over one block.
std::optional<std::array<int32_t, 3>> App::dig_target() {
  if (held_dig_target && body && cell_selectable(*held_dig_target) && block_has_solid_cell(*held_dig_target)) {
    const std::array<float, 3> eye = eye_in_body_chunk();
    std::array<float, 3> lo{}, hi{};
    const int32_t origin[3] = {body->chunk.x, body->chunk.y, body->chunk.z};
    for (int a = 0; a < 3; ++a) {
      // Widened to 64 bits because chunk times cells can exceed int32 far out, and turned into a
      // float after the subtraction, when the number is small. With the eye at x = 0.5 and held
      // cell 7, first is 6, the centre 7 and the box 5.5 to 8.5.
      const int64_t first = int64_t{block_first_cell((*held_dig_target)[a])} - int64_t{origin[a]} * kChunkCells;
      const float centre = static_cast<float>(static_cast<double>(first) + 1.5 - static_cast<double>(eye[a]));
      lo[a] = centre - 1.5f;
      hi[a] = centre + 1.5f;
    }
    if (ray_box(lo, hi, view_direction())) return held_dig_target;
  }
  return aimed_cell();
}

std::vector<std::array<int32_t, 3>> App::outline_cells() {
  const std::optional<std::array<int32_t, 3>> target = dig_target();
  if (!target) return {};
  if (!cell_selectable(*target)) return {*target};
  const CellPos at{(*target)[0], (*target)[1], (*target)[2]};
  // A block's cells all lie in one chunk: 48 cells is a whole number of blocks.
  auto chunk = world.chunks.find(chunk_of(at));
  if (chunk == world.chunks.end()) return {*target};
  const std::optional<MaterialId> material = chunk->second.cell_material(at);
  if (!material) return {*target};
  // For a material in the whole set the outline takes the block's cells outside that set; for
  // another it takes the cells of the target's own material.
  const CellFilter filter =
      tables.whole.contains(*material) ? CellFilter::outside(tables.whole) : CellFilter::only(*material);
  const CellPos base{block_first_cell(at.x), block_first_cell(at.y), block_first_cell(at.z)};
  std::vector<std::array<int32_t, 3>> out;
  for (int32_t k = 0; k < kBlockCells; ++k) {
    // The layer carries the scan's place from one call to the next, so it is made once per k; made
    // anew inside the loop it would give the same cell without end.
    CellScan layer{.first = 0, .last = kBlockCells, .k = k};
    while (const std::optional<CellPos> cell = find_cell_in_set(chunk->second, filter, base, layer)) {
      out.push_back({cell->x, cell->y, cell->z});
    }
  }
  // No cell passed the filter, so the target alone is outlined.
  if (out.empty()) return {*target};
  return out;
}

// Returns the nearest figure whose box the view ray enters, provided no aimed cell is closer.
// Figures without a collider or without a position at this moment are passed over.
std::optional<uint64_t> App::figure_under_crosshair() {
  if (!body) return std::nullopt;
  const std::array<float, 3> eye = eye_in_body_chunk();
  const std::array<float, 3> dir = view_direction();
  float reach = kReachCells;
  if (const std::optional<AimHit> hit = aim_target()) {
    float sum = 0;
    for (int a = 0; a < 3; ++a) {
      // Measured to the cell's low corner. An aimed cell at (3, 24, 25) seen from (0.5, 24.5,
      // 25.5) is about 2.6 cells away, and figures entered beyond that are hidden.
      const float d = static_cast<float>(hit->cell[a]) - eye[a];
      sum += d * d;
    }
    reach = std::sqrt(sum);
  }
  const SessionTime now = session_time();
  std::optional<uint64_t> nearest;
  float nearest_t = std::numeric_limits<float>::infinity();
  const int32_t origin[3] = {body->chunk.x, body->chunk.y, body->chunk.z};
  for (const auto& [id, record] : entities.entries) {
    if (!record.collider) continue;
    const std::optional<SnapshotSample> at = record.track.sample(now);
    if (!at) continue;
    std::array<float, 3> lo{}, hi{};
    for (int a = 0; a < 3; ++a) {
      // Chunks are subtracted as 64-bit integers first, so nearby figures keep their precision at
      // large coordinates.
      const double chunks = static_cast<double>(int64_t{at->chunk[a]} - origin[a]);
      const float pos = static_cast<float>(chunks * kChunkCells + at->offset[a] - eye[a]);
      // The position is the middle of the figure's base: the box rises by the height from there
      // and reaches half the width to each side.
      if (a == 1) {
        lo[a] = pos;
        hi[a] = pos + record.collider->height;
      } else {
        lo[a] = pos - record.collider->width / 2;
        hi[a] = pos + record.collider->width / 2;
      }
    }
    const auto hit = ray_box(lo, hi, dir);
    if (!hit || hit->first > kReachCells || hit->first > reach) continue;
    if (hit->first < nearest_t) {
      nearest_t = hit->first;
      nearest = id;
    }
  }
  return nearest;
}

// Sends the empty dig on each call, whether or not a dig was under way.
void App::cancel_action() {
  pushed.dig.reset();
  held_dig_target.reset();
  send(net::Command{net::Command::Dig{std::nullopt}});
}

// One step of the held dig button. A figure under the crosshair comes first, then the pause
// between blocks, then the check whether the held block is gone, and last the dig itself, which is
// sent again on each call.
void App::advance() {
  start_swing();
  const SessionTime now = session_time();
  if (const std::optional<uint64_t> figure = figure_under_crosshair()) {
    if (now - last_punch >= kPunchEvery) {
      last_punch = now;
      send(net::Command{net::Command::Punch{*figure}});
    }
    // Runs between punches too, so no dig goes on while a figure is in the way.
    cancel_action();
    return;
  }
  if (dig_pause_until) {
    if (now < *dig_pause_until) return;
    dig_pause_until.reset();
  }
  // The held block has been emptied. If the aim now rests on another block, the dig stops and a
  // pause of 200 ms begins; with nothing aimed at there is no pause.
  if (held_dig_target && !block_has_solid_cell(*held_dig_target)) {
    const std::array<int32_t, 3> old_block = block_of_cell(*held_dig_target);
    held_dig_target.reset();
    const std::optional<std::array<int32_t, 3>> next = aimed_cell();
    if (next && block_of_cell(*next) != old_block) {
      dig_pause_until = now + kPauseBetweenBlocks;
      cancel_action();
      return;
    }
  }
  if (const std::optional<std::array<int32_t, 3>> target = dig_target()) {
    held_dig_target = target;
    send(net::Command{net::Command::Dig{as_pos(*target)}});
  }
}

// A stack whose material is not in tables.items is placed against the aimed face; an empty hand or
// an item is used instead. Placing needs an aimed cell, while a use is sent without one, with no
// position.
void App::use_selected_slot() {
  start_swing();
  const std::size_t slot = pushed.selected_slot;
  const std::optional<wire::WireStack>* held =
      slot < pushed.hotbar.size() && pushed.hotbar[slot] ? &pushed.hotbar[slot] : nullptr;
  const std::optional<AimHit> hit = body ? aim_target() : std::nullopt;
  std::optional<std::array<int32_t, 3>> aimed;
  if (hit && body) {
    const int32_t origin[3] = {body->chunk.x, body->chunk.y, body->chunk.z};
    aimed.emplace();
    for (int a = 0; a < 3; ++a) (*aimed)[a] = origin[a] * kChunkCells + hit->cell[a];
  }
  if (held != nullptr && !tables.items.contains((*held)->material)) {
    if (!aimed) return;
    const wire::WireStack& stack = **held;
    net::Command::Place place;
    // The normal leads from the aimed cell to its neighbour outside the face: cell (6, 24, 25) hit
    // on its -x side places at (5, 24, 25).
    place.pos = {(*aimed)[0] + hit->normal[0], (*aimed)[1] + hit->normal[1], (*aimed)[2] + hit->normal[2]};
    place.material = stack.material;
    place.shape = stack.shape;
    for (int a = 0; a < 3; ++a) place.place_bytes[a] = static_cast<uint8_t>(signed_byte(hit->normal[a]));
    place.place_detail = stack.detail;
    place.place_cells = stack.cells;
    send(net::Command{std::move(place)});
    return;
  }
  std::optional<BlockPos> use;
  if (aimed) use = as_pos(*aimed);
  send(net::Command{net::Command::Use{use}});
}

void App::scroll_hotbar(float delta) {
  // At least 1, so an empty hotbar does not divide by zero.
  const std::size_t n = std::max<std::size_t>(pushed.hotbar.size(), 1);
  const std::size_t selected = pushed.selected_slot % n;
  // Adding n - 1 steps back without going below zero in unsigned arithmetic: of nine slots, 0 goes
  // to 8.
  const std::size_t next = delta < 0.0f ? (selected + 1) % n : (selected + n - 1) % n;
  select_hotbar_slot(static_cast<uint16_t>(next));
}

void App::swap_offhand() { send(net::Command{net::Command::SwapOffhand{pushed.selected_slot}}); }

void App::send_selected_tool() {
  std::optional<std::string> id;
  // With no tool at that index the command carries no id.
  if (selected_tool < tools.size()) id = tools[selected_tool].id;
  send(net::Command{net::Command::SelectTool{std::move(id)}});
}

void App::next_tool() {
  if (tools.empty()) return;
  selected_tool = (selected_tool + 1) % tools.size();
  send_selected_tool();
}

}  // namespace varnok::client
