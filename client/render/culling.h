// Chunk instances and culling: which held chunk meshes the camera sees, the per-chunk instance
// record the world pipelines read at vertex slot 1, and the draw lists of the frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "client/render/frame_uniforms.h"
#include "core/pos.h"

namespace varnok::client::render {

// Six planes (left, right, bottom, top, near, far) as (normal, w), inside where n · p + w >= 0.
struct Frustum {
  std::array<std::array<float, 4>, 6> planes{};
  // From a view-projection whose depth runs 0 to 1.
  static Frustum from_matrix(const Mat4& view_projection);
  // Whether the axis-aligned box touches the frustum (the positive-corner rule: a box is out
  // only when its corner farthest along a plane's normal is behind that plane).
  bool intersects_box(std::array<float, 3> min, std::array<float, 3> max) const;
};

// One drawn chunk, 96 bytes.
struct Instance {
  std::array<float, 4> chunk_offset{};  // origin relative to the camera (blocks); open-sky bits in w
  std::array<float, 4> chunk_world{};   // absolute origin (blocks)
  std::array<std::array<float, 4>, 4> corners{};  // biome colour at -x-z, +x-z, -x+z, +x+z
};
static_assert(sizeof(Instance) == 96);

struct ChunkDraw {
  ChunkPos pos;
  uint32_t instance = 0;
  friend bool operator==(const ChunkDraw&, const ChunkDraw&) = default;
};

// Sprite cards are drawn nearer than this (blocks, to the chunk's centre), cutout geometry
// with its own pipeline nearer than the second.
inline constexpr float kSpriteDistance = 112.0f;
inline constexpr float kCutoutDistance = 176.0f;

struct DrawLists {
  std::vector<ChunkDraw> visible;
  // Every chunk inside some shadow cascade, and those inside each one: a cascade's pass draws
  // only its own, as the rest would be clipped away after the vertex stage.
  std::vector<ChunkDraw> casters;
  std::vector<std::vector<ChunkDraw>> cascade_casters;
  std::vector<ChunkDraw> sprites_near;
  std::vector<ChunkDraw> cutout_near;
  std::vector<ChunkDraw> cutout_far;
  // `visible` nearest first, for the depth-tested parts that do not blend: drawn in this order
  // the depth test turns away what nearer terrain already covers before it is shaded.
  std::vector<ChunkDraw> near_first;
  Frustum view;
  std::vector<Frustum> cascades;
  std::vector<Instance> instances;
};

// The smallest power of two not below n (1 for 0 and 1).
uint32_t instance_capacity_for(uint32_t n);

}  // namespace varnok::client::render
