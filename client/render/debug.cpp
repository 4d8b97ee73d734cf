// The renderer's side of the debug overlay and the far-origin test.
#include <algorithm>
#include <utility>
#include <vector>

#include "client/render/renderer.h"

namespace varnok::client::render {

namespace {

uint64_t size_of(const gpu::Buffer& buffer) { return buffer ? buffer->size : 0; }

uint64_t target_bytes(const PostTarget& t) { return uint64_t{t.width} * t.height * 8; }

// Rebuilds a chunk-keyed map with every key moved by `delta`.
template <typename V>
void shift_keys(std::map<ChunkPos, V>& map, std::array<int32_t, 3> delta) {
  std::vector<std::pair<ChunkPos, V>> moved;
  moved.reserve(map.size());
  for (auto& [pos, value] : map) {
    moved.emplace_back(ChunkPos{pos.x + delta[0], pos.y + delta[1], pos.z + delta[2]}, std::move(value));
  }
  std::sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  map = std::map<ChunkPos, V>(std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
}

}  // namespace

VramUsage Renderer::vram_usage() const {
  VramUsage u;
  for (const auto& [pos, mesh] : chunk_meshes) {
    u.meshes += size_of(mesh.main) + size_of(mesh.fluid) + size_of(mesh.transparent) + size_of(mesh.cutout) +
                size_of(mesh.sprites);
  }
  for (const auto& [pos, mesh] : chunk_meshes) u.written += mesh.bytes_written;
  u.idle = buffer_pool.pooled_bytes();
  const uint64_t side = atlas.texture ? atlas.texture->desc.size.width : 0;
  u.atlas = side * side * 16 / 3;
  u.depth = uint64_t{depth.width} * depth.height * 4;
  if (post_chain) {
    u.post = target_bytes(post_chain->scene) + target_bytes(post_chain->fogged) + target_bytes(post_chain->bloom_a) +
             target_bytes(post_chain->bloom_b) + grade::kTableBytes;
    if (post_chain->shadows) {
      const uint64_t r = post_chain->shadows->resolution();
      u.post += 12 * r * r;
    }
  }
  u.shared = size_of(chunk_instance_buffer) + size_of(quad_indices.buffer);
  return u;
}

void Renderer::shift_chunk_keys(std::array<int32_t, 3> delta) {
  if (delta == std::array<int32_t, 3>{0, 0, 0}) return;
  shift_keys(chunk_meshes, delta);
  farthest_stale_ = true;
  shift_keys(model_cells, delta);
  // The scene reads the flicker cells every frame; left behind, the far jump would light
  // nothing the same way.
  shift_keys(flicker_cells, delta);
}

}  // namespace varnok::client::render
