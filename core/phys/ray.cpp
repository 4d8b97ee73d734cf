/*
 * Converts world points in blocks to cells around a chunk, then walks rays through the voxel grid
 * from face to face. A sight check runs line_of_sight_segment first, so that refused ends never
 * reach the world, and passes the resulting segment to voxel_ray, where a hit means blocked. The
 * walk reads cells through the view it is given, relative to that view's base, so the segment's
 * base must also be the view's.
 */
#include "core/phys/ray.h"

#include <cmath>
#include <limits>

#include "core/text.h"

namespace varnok {

std::optional<SightSegment> line_of_sight_segment(const std::array<double, 3>& from, const std::array<double, 3>& to) {
  double length2 = 0;
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(from[a]) || !std::isfinite(to[a])) return std::nullopt;
    const double d = to[a] - from[a];
    length2 += d * d;
  }
  // Compared as squares, so exactly 64 blocks (4096) still passes. A difference too large for a
  // double becomes infinite and is refused here too.
  if (!(length2 <= kMaxSightBlocks * kMaxSightBlocks)) return std::nullopt;
  SightSegment seg;
  int32_t base[3];
  for (int a = 0; a < 3; ++a) {
    // The chunk comes from the single-precision quotient, as positions elsewhere.
    base[a] = saturating_cast<int32_t>(std::floor(static_cast<float>(from[a] * 0.0625)));
    // The chunk's origin is taken off in double before narrowing to float, which keeps the
    // fraction far from the world's origin. For x = -0.5 the base is -1 and the origin -16, giving
    // (-0.5 + 16) * 3 = 46.5 cells.
    const double origin = 16.0 * base[a];
    seg.from[a] = static_cast<float>((from[a] - origin) * 3.0);
    seg.to[a] = static_cast<float>((to[a] - origin) * 3.0);
  }
  seg.base = ChunkPos{base[0], base[1], base[2]};
  return seg;
}

namespace phys {

std::optional<RayHit> voxel_ray(VoxelWorld& world, const Vec3& origin, const Vec3& direction, float max_distance) {
  const float length2 = direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
  // Refuses a NaN direction as well as a zero one, before the division by the length.
  if (!(length2 > 0)) return std::nullopt;
  const float length = std::sqrt(length2);
  const Vec3 d{direction[0] / length, direction[1] / length, direction[2] / length};

  std::array<int32_t, 3> cell{floor_cell(origin[0]), floor_cell(origin[1]), floor_cell(origin[2])};
  // The start cell is tested without looking at `max_distance`, so even a limit of 0 can hit. Ties
  // for the main axis go to x, then y, unlike the walk below.
  if (ray_cell_blocked(world, cell[0], cell[1], cell[2])) {
    const float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    const uint8_t axis = (ay <= ax && az <= ax) ? 0 : (ay >= az ? 1 : 2);
    RayHit hit{axis, cell, {0, 0, 0}};
    hit.normal[axis] = d[axis] <= 0 ? 1 : -1;
    return hit;
  }

  constexpr float kFar = std::numeric_limits<float>::max();
  std::array<int32_t, 3> step{};
  Vec3 t_max{}, t_delta{};
  for (int a = 0; a < 3; ++a) {
    if (d[a] > 0) {
      step[a] = 1;
      // `t_max` is the distance along the ray to the next face on this axis, and `t_delta` the
      // distance between such faces. From 0.5 along +x the faces lie at 0.5, 1.5 and 2.5.
      t_max[a] = (static_cast<float>(cell[a]) + 1 - origin[a]) / d[a];
    } else if (d[a] < 0) {
      step[a] = -1;
      t_max[a] = (static_cast<float>(cell[a]) - origin[a]) / d[a];
    } else {
      step[a] = 0;
      t_max[a] = kFar;
    }
    t_delta[a] = step[a] != 0 ? static_cast<float>(step[a]) / d[a] : kFar;
  }

  for (;;) {
    int axis;
    // The strict tests make x lose every tie, and the `<=` below gives z the ties with y.
    if (t_max[0] < t_max[1] && t_max[0] < t_max[2]) {
      axis = 0;
    } else if (t_max[2] <= t_max[1]) {
      axis = 2;
    } else {
      axis = 1;
    }
    const float t = t_max[axis];
    // Written as "not within" so that a NaN limit ends the walk, and an axis the
    // ray does not move along ends it too (only reachable with no finite limit).
    if (!(t <= max_distance) || step[axis] == 0) return std::nullopt;
    // `t` is the distance at which this new cell is entered, so a cell entered exactly at the
    // limit still counts.
    cell[axis] += step[axis];
    t_max[axis] += t_delta[axis];
    if (ray_cell_blocked(world, cell[0], cell[1], cell[2])) {
      RayHit hit{static_cast<uint8_t>(axis), cell, {0, 0, 0}};
      hit.normal[axis] = -step[axis];
      return hit;
    }
  }
}

bool sight_line_clear(const ChunkMap* chunks, const std::array<double, 3>& from, const std::array<double, 3>& to) {
  const std::optional<SightSegment> seg = line_of_sight_segment(from, to);
  if (!seg) return false;
  const Vec3 dir{seg->to[0] - seg->from[0], seg->to[1] - seg->from[1], seg->to[2] - seg->from[2]};
  const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  // Must come before the walk, which would report a hit at once for a point inside stone.
  if (length <= 1.0f / 8388608) return true;  // 2^-23: the same point
  VoxelWorld world(chunks, {}, {}, nullptr, seg->base);
  return !voxel_ray(world, seg->from, dir, length).has_value();
}

}  // namespace phys

}  // namespace varnok
