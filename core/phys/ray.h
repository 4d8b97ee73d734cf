// Straight lines through the world, walked cell by cell: what a player aims at
// (the first cell that stops a ray and the face it was entered through) and
// whether one point can see another. Rays stop in every cell that is not air,
// passable materials included (so that grass can be aimed at), and in every
// chunk the view does not hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/phys/voxel_world.h"

namespace varnok {

struct RayHit {
  // The axis of the face the ray entered the cell through (0 x, 1 y, 2 z).
  uint8_t axis = 0;
  // The hit cell, relative to the view's base chunk.
  std::array<int32_t, 3> cell{};
  // The face's outward normal, pointing back along the ray.
  std::array<int32_t, 3> normal{};
  friend bool operator==(const RayHit&, const RayHit&) = default;
};

// A sight line's ends in the form the ray walk takes.
struct SightSegment {
  ChunkPos base;  // the chunk holding the start
  Vec3 from{};    // cells relative to `base`
  Vec3 to{};      // cells relative to `base`
};

// The longest sight line, in blocks.
inline constexpr double kMaxSightBlocks = 64;

// The segment between two world points given in blocks, or none when a
// coordinate is not finite or the points are more than 64 blocks apart.
std::optional<SightSegment> line_of_sight_segment(const std::array<double, 3>& from, const std::array<double, 3>& to);

namespace phys {

// The first cell that stops a ray from `origin` (cells relative to the view's
// base) along `direction` (any length) whose entry lies within `max_distance`
// cells. A ray starting in such a cell hits it at once, with the face against
// its main direction.
std::optional<RayHit> voxel_ray(VoxelWorld& world, const Vec3& origin, const Vec3& direction, float max_distance);

// Whether nothing stops a ray between two world points (blocks) in a domain
// whose chunks are `chunks` (null: a domain with none). Lines longer than 64
// blocks, non-finite ends and chunks not held count as blocked. Two identical
// points see each other even inside stone.
bool sight_line_clear(const ChunkMap* chunks, const std::array<double, 3>& from, const std::array<double, 3>& to);

}  // namespace phys

}  // namespace varnok
