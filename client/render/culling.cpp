/*
 * Decides which chunks the camera and each shadow cascade can see, and prepares the per-chunk data
 * for drawing them. Planes taken from a matrix are tested against chunk boxes, and a chunk that
 * passes any test gets one instance record, which the draw lists refer to by index. The buffer
 * writers then take those records, so draws and instances handed to them must come from the same
 * walk.
 */
#include "client/render/culling.h"

#include <algorithm>
#include <cmath>

#include "client/render/renderer.h"

namespace varnok::client::render {

Frustum Frustum::from_matrix(const Mat4& m) {
  // Clip-space bounds become planes by adding or subtracting matrix rows: x >= -w gives row 3 plus
  // row 0, and x <= w gives row 3 minus row 0. Row 2 stands alone because the near bound here is z
  // >= 0, not z >= -w.
  std::array<std::array<float, 4>, 4> r{};
  for (int i = 0; i < 4; ++i) r[i] = matrix_row(m, i);
  auto add = [](const std::array<float, 4>& a, const std::array<float, 4>& b, float sign) {
    return std::array<float, 4>{a[0] + sign * b[0], a[1] + sign * b[1], a[2] + sign * b[2], a[3] + sign * b[3]};
  };
  Frustum f;
  f.planes = {add(r[3], r[0], 1), add(r[3], r[0], -1), add(r[3], r[1], 1),
              add(r[3], r[1], -1), r[2], add(r[3], r[2], -1)};
  for (auto& p : f.planes) {
    float length_squared = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    // A plane with a zero normal is left unscaled to avoid dividing by zero. Dividing all four
    // terms by a positive length keeps the sign of every distance.
    if (length_squared > 0) {
      float length = std::sqrt(length_squared);
      for (float& v : p) v /= length;
    }
  }
  return f;
}

bool Frustum::intersects_box(std::array<float, 3> min, std::array<float, 3> max) const {
  for (const auto& p : planes) {
    float distance = p[3];
    // Picks the box corner farthest along the plane normal. If even that corner is behind, the
    // whole box is outside; a box outside the frustum but not fully behind any single plane still
    // passes.
    for (int i = 0; i < 3; ++i) distance += p[i] * (p[i] >= 0 ? max[i] : min[i]);
    if (distance < 0) return false;
  }
  return true;
}

uint32_t instance_capacity_for(uint32_t n) {
  // Doubles from 1, so 5 gives 8, 8 stays 8 and 0 gives 1.
  uint32_t capacity = 1;
  while (capacity < n) capacity *= 2;
  return capacity;
}

void Renderer::walk_chunks(const Camera& camera, const Mat4& view_projection, DrawLists& lists) {
  for (auto* list : {&lists.visible, &lists.casters, &lists.sprites_near, &lists.cutout_near, &lists.cutout_far,
                     &lists.near_first}) {
    list->clear();
  }
  lists.instances.clear();
  lists.cascades.clear();
  if (post_chain && post_chain->shadows) {
    for (const Mat4& m : post_chain->shadows->fit_state.matrices) lists.cascades.push_back(Frustum::from_matrix(m));
  }
  lists.cascade_casters.resize(lists.cascades.size());
  // Resizing keeps the entries of surviving lists, so each must be emptied before the new walk.
  for (auto& list : lists.cascade_casters) list.clear();
  lists.view = Frustum::from_matrix(view_projection);
  for (const auto& [pos, mesh] : chunk_meshes) {
    std::array<float, 3> o{};
    const int32_t chunk[3] = {pos.x, pos.y, pos.z};
    const int32_t eye[3] = {camera.chunk.x, camera.chunk.y, camera.chunk.z};
    for (int i = 0; i < 3; ++i) {
      // Subtracting chunk coordinates in double before narrowing keeps precision far from the
      // origin. Chunk 3 with the eye in chunk 1 at local 5 gives 16 * 2 - 5 = 27.
      double d = 16.0 * (static_cast<double>(chunk[i]) - eye[i]) - static_cast<double>(camera.local[i]);
      o[i] = static_cast<float>(d);
    }
    std::array<float, 3> far{o[0] + 16, o[1] + 16, o[2] + 16};
    bool seen = lists.view.intersects_box(o, far);
    // This is the slot the record will take when pushed at the end of the iteration. Nothing may
    // be appended to the instances in between, and a chunk that fails every test uses no slot.
    auto index = static_cast<uint32_t>(lists.instances.size());
    bool casts = false;
    for (size_t c = 0; c < lists.cascades.size(); ++c) {
      if (!lists.cascades[c].intersects_box(o, far)) continue;
      casts = true;
      lists.cascade_casters[c].push_back({pos, index});
    }
    if (!seen && !casts) continue;
    if (seen) {
      lists.visible.push_back({pos, index});
      float d2 = 0;
      // Adding 8 measures from the chunk's centre rather than its minimum corner.
      for (float v : o) d2 += (v + 8) * (v + 8);
      if (d2 < kSpriteDistance * kSpriteDistance) lists.sprites_near.push_back({pos, index});
      (d2 < kCutoutDistance * kCutoutDistance ? lists.cutout_near : lists.cutout_far).push_back({pos, index});
    }
    if (casts) lists.casters.push_back({pos, index});
    // Tints depend only on x and z, so chunks stacked in one column share an entry. Neighbouring
    // columns ask for the same coordinates at their common corners.
    auto cached = corner_cache.find({pos.x, pos.z});
    if (cached == corner_cache.end()) {
      std::array<std::array<float, 4>, 4> corners{};
      const std::array<std::array<int32_t, 2>, 4> at{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
      for (size_t k = 0; k < 4; ++k) {
        auto c = corner_tint(pos.x + at[k][0], pos.z + at[k][1]);
        corners[k] = {c[0], c[1], c[2], 0};
      }
      cached = corner_cache.emplace(ColumnKey{pos.x, pos.z}, corners).first;
    }
    lists.instances.push_back(Instance{{o[0], o[1], o[2], static_cast<float>(mesh.open_sky)},
                                       {16.0f * static_cast<float>(pos.x), 16.0f * static_cast<float>(pos.y),
                                        16.0f * static_cast<float>(pos.z), 0},
                                       cached->second});
  }
  lists.near_first = lists.visible;
  auto distance_squared = [&](const ChunkDraw& draw) {
    const auto& o = lists.instances[draw.instance].chunk_offset;
    return (o[0] + 8) * (o[0] + 8) + (o[1] + 8) * (o[1] + 8) + (o[2] + 8) * (o[2] + 8);
  };
  // Sorts a copy, leaving the visible list in walk order; chunks at equal distance keep that order
  // too. The instance indices stay valid because only the draws move.
  std::stable_sort(lists.near_first.begin(), lists.near_first.end(),
                   [&](const ChunkDraw& a, const ChunkDraw& b) { return distance_squared(a) < distance_squared(b); });
  visible_chunks = static_cast<uint32_t>(lists.visible.size());
  caster_chunks = static_cast<uint32_t>(lists.casters.size());
}

void Renderer::write_chunk_instances(std::span<const Instance> instances) {
  auto n = static_cast<uint32_t>(instances.size());
  // The buffer is replaced only when too small, so a fifth instance at capacity 4 allocates room
  // for 8. The old contents need no copying, since the full span is written from offset 0.
  if (n > chunk_instance_capacity) {
    chunk_instance_capacity = instance_capacity_for(n);
    chunk_instance_buffer = gpu.device.create_buffer({.label = "chunk-instances",
                                                      .size = uint64_t{chunk_instance_capacity} * kInstanceBytes,
                                                      .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST});
  }
  if (n > 0) gpu.queue.write_buffer(chunk_instance_buffer, 0, instances);
}

void Renderer::write_chunk_borders(std::span<const ChunkDraw> visible, std::span<const Instance> instances) {
  if (!show_chunk_borders) {
    chunk_border_count = 0;
    return;
  }
  std::vector<std::array<float, 3>> vertices;
  for (const ChunkDraw& draw : visible) {
    const auto& o = instances[draw.instance].chunk_offset;
    // Offsets and edge length are both scaled by 3, making the 16-unit chunk edge 48.
    push_box_edges(vertices, {3 * o[0], 3 * o[1], 3 * o[2]}, 48.0f);
    if (vertices.size() >= kChunkBorderCapacity) {
      // The last box may overshoot the limit, so the excess is cut before the count and upload use
      // the size.
      vertices.resize(kChunkBorderCapacity);
      break;
    }
  }
  chunk_border_count = static_cast<uint32_t>(vertices.size());
  if (!vertices.empty()) {
    gpu.queue.write_buffer(chunk_border_buffer, 0, std::span<const std::array<float, 3>>(vertices));
  }
}

uint32_t Renderer::drawable_indices(uint32_t count) const {
  // An index count past the shared index buffer would read beyond it.
  return std::min(count, quad_indices.quad_capacity * 6);
}

}  // namespace varnok::client::render
