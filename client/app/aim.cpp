// What the player points at: a walk of the view ray from cell to cell through
// the held chunks, and whether the aimed cell stands for its whole block.
#include <cmath>
#include <limits>

#include "client/app/app.h"
#include "core/table_sine.h"

namespace varnok::client {

namespace {

constexpr float kFarthestEye = 1.0e6f;
constexpr float kNever = std::numeric_limits<float>::max();

}  // namespace

std::optional<AimHit> App::aim_target() {
  if (!body) return std::nullopt;
  const std::array<float, 3> eye = eye_in_body_chunk();

  // A body reported absurdly far out of its chunk has nothing in reach; the
  // walk below counts on the eye's cell being a small number.
  for (float e : eye) {
    if (!(std::abs(e) < kFarthestEye)) return std::nullopt;
  }

  std::array<float, 3> dir{-std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(pitch) * std::cos(yaw)};
  const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (float& d : dir) d /= length;
  if (!(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2] > 0.0f)) return std::nullopt;

  HeldChunks held(world.chunks);
  VoxelWorld view(&held, {}, {}, nullptr, body->chunk);
  // Air of a held chunk lets the ray through; anything else stops it.
  auto blocks = [&](const std::array<int32_t, 3>& c) {
    const CellLookup found = view.cell_at(c[0], c[1], c[2]);
    return !found.found || found.material != 0;
  };

  std::array<int32_t, 3> cell{phys::floor_cell(eye[0]), phys::floor_cell(eye[1]), phys::floor_cell(eye[2])};
  if (blocks(cell)) {
    const float ax = std::abs(dir[0]), ay = std::abs(dir[1]), az = std::abs(dir[2]);
    const uint8_t axis = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
    AimHit hit{.axis = axis, .cell = cell};
    hit.normal[axis] = dir[axis] > 0.0f ? -1 : 1;
    return hit;
  }

  std::array<int32_t, 3> step{};
  std::array<float, 3> t_max{}, t_delta{};
  for (int a = 0; a < 3; ++a) {
    const float d = dir[a];
    if (d > 0.0f) {
      step[a] = 1;
      t_max[a] = (static_cast<float>(cell[a]) + 1.0f - eye[a]) / d;
      t_delta[a] = 1.0f / d;
    } else if (d < 0.0f) {
      step[a] = -1;
      t_max[a] = (static_cast<float>(cell[a]) - eye[a]) / d;
      t_delta[a] = -1.0f / d;
    } else {
      t_max[a] = t_delta[a] = kNever;
    }
  }

  for (;;) {
    // Ties go to z, then y; x only when strictly nearest.
    int axis = 1;
    if (t_max[0] < t_max[1] && t_max[0] < t_max[2]) {
      axis = 0;
    } else if (t_max[2] <= t_max[1]) {
      axis = 2;
    }
    // Written so that a NaN (an eye far outside any chunk) ends the walk too.
    if (!(t_max[axis] <= kReachCells)) return std::nullopt;
    cell[axis] += step[axis];
    t_max[axis] += t_delta[axis];
    if (blocks(cell)) {
      AimHit hit{.axis = static_cast<uint8_t>(axis), .cell = cell};
      hit.normal[axis] = -step[axis];
      return hit;
    }
  }
}

bool App::targets_whole_block(std::array<int32_t, 3> cell) const {
  if (selected_tool >= tools.size() || tools[selected_tool].brush != "subnode") return true;
  if (tables.whole.empty() || world.chunks.empty()) return false;
  const CellPos at{cell[0], cell[1], cell[2]};
  auto it = world.chunks.find(chunk_of(at));
  if (it == world.chunks.end()) return false;
  const std::optional<MaterialId> material = it->second.cell_material(at);
  return material && tables.whole.contains(*material);
}

}  // namespace varnok::client
