// The session's share of the GPU, read from the device's meter, and the meshes that give way to
// it: a server can make a few megabytes of far tiles or shaped blocks into gigabytes of vertex
// buffers, so what does not fit is the farthest from the camera, dropped, and offered again by
// the session when the camera moves.
#include <algorithm>
#include <bit>

#include "client/render/renderer.h"

namespace varnok::client::render {

namespace {

constexpr uint8_t kCrossedRun = 1;

uint64_t part_bytes(uint64_t items, uint64_t stride) { return BufferPool::size_class(items * stride); }

uint64_t counted(const gpu::Texture& t) { return t ? t->counted : 0; }

}  // namespace

void Renderer::set_gpu_budget(uint64_t limit) {
  budget_.limit = limit;
  const uint64_t total = gpu.device.memory().total();
  budget_.base = total - std::min(total, window_target_bytes());
}

void Renderer::set_gpu_limit(uint64_t limit) {
  budget_.limit = limit;
  (void)make_room_beyond(-1, 0);
}

uint64_t Renderer::window_target_bytes() const {
  uint64_t n = counted(depth.texture);
  if (post_chain) {
    n += counted(post_chain->scene.texture) + counted(post_chain->fogged.texture) + counted(post_chain->depth) +
         counted(post_chain->bloom_a.texture) + counted(post_chain->bloom_b.texture);
    if (post_chain->shadows) n += counted(post_chain->shadows->texture);
  }
  if (clouds.half) n += counted(clouds.half->colour) + counted(clouds.half->depth);
  // The server's deck picks the occupancy's size, but only among the client's own: it never
  // passes kMostOccupancyBytes, and grows, never shrinks, within a session.
  n += counted(clouds.occupancy);
  return n;
}

void Renderer::set_mesh_centre(ChunkPos centre) {
  if (centre == budget_.centre) return;
  budget_.centre = centre;
  farthest_stale_ = true;
}

uint64_t Renderer::gpu_used() {
  uint64_t held = gpu.device.memory().total();
  uint64_t leaving = 0;
  std::erase_if(leaving_, [&](const std::weak_ptr<const gpu::BufferObject>& w) {
    const gpu::Buffer b = w.lock();
    if (!b) return true;
    leaving += b->counted;
    return false;
  });
  held -= std::min(held, leaving + window_target_bytes());
  return held > budget_.base ? held - budget_.base : 0;
}

__int128 Renderer::budget_distance(ChunkPos pos) const {
  const __int128 dx = int64_t{pos.x} - budget_.centre.x;
  const __int128 dy = int64_t{pos.y} - budget_.centre.y;
  const __int128 dz = int64_t{pos.z} - budget_.centre.z;
  return dx * dx + dy * dy + dz * dz;
}

void Renderer::note_mesh(ChunkPos pos, uint64_t upload) {
  if (farthest_stale_) return;  // built whole when next asked
  farthest_.push_back({budget_distance(pos), pos, upload});
  std::push_heap(farthest_.begin(), farthest_.end());
  // Entries of meshes uploaded again or dropped pile up; past twice the meshes held they go.
  if (farthest_.size() > 2 * chunk_meshes.size() + 64) farthest_stale_ = true;
}

const Renderer::Farthest* Renderer::farthest() {
  if (farthest_stale_) {
    farthest_.clear();
    farthest_.reserve(chunk_meshes.size());
    for (const auto& [pos, mesh] : chunk_meshes) farthest_.push_back({budget_distance(pos), pos, mesh.upload});
    std::make_heap(farthest_.begin(), farthest_.end());
    farthest_stale_ = false;
  }
  while (!farthest_.empty()) {
    const Farthest& top = farthest_.front();
    auto it = chunk_meshes.find(top.pos);
    if (it != chunk_meshes.end() && it->second.upload == top.upload) return &top;
    std::pop_heap(farthest_.begin(), farthest_.end());
    farthest_.pop_back();
  }
  return nullptr;
}

uint64_t Renderer::mesh_cost(const mesher::ChunkMeshData& data) const {
  uint64_t cards = 0;
  for (const mesher::SpriteRun& run : data.sprites) cards += run.kind == kCrossedRun ? 2 : 1;
  const uint64_t main = 4 * uint64_t{data.opaque.size()};
  const uint64_t transparent = 4 * uint64_t{data.transparent.size()};
  const uint64_t cutout = 4 * uint64_t{data.cutout.size()};
  uint64_t bytes = part_bytes(main, sizeof(mesher::ChunkVertex));
  if (!data.fluid.empty()) bytes += part_bytes(data.fluid.size(), sizeof(mesher::FluidVertex));
  if (transparent > 0) bytes += part_bytes(transparent, sizeof(mesher::ChunkVertex));
  if (cutout > 0) bytes += part_bytes(cutout, sizeof(mesher::ChunkVertex));
  if (cards > 0) bytes += part_bytes(cards, sizeof(SpriteIn));
  const uint64_t most = std::max({main, uint64_t{data.fluid.size()}, transparent, cutout});
  if (most / 4 > quad_indices.quad_capacity) {
    const uint64_t quads = std::min<uint64_t>(std::max<uint64_t>(kInitialQuads, std::bit_ceil(most / 4)), uint64_t{1} << 31);
    bytes += quads * 6 * sizeof(uint32_t);
  }
  return bytes;
}

bool Renderer::admits_mesh(ChunkPos pos) {
  if (budget_.limit == std::numeric_limits<uint64_t>::max()) return true;
  uint64_t own = 0;
  if (auto it = chunk_meshes.find(pos); it != chunk_meshes.end()) {
    for (const gpu::Buffer* b : {&it->second.main, &it->second.fluid, &it->second.transparent, &it->second.cutout,
                                 &it->second.sprites}) {
      if (*b) own += (*b)->counted;
    }
  }
  // Idle pooled buffers would be let go before anything drawn.
  const uint64_t used = gpu_used();
  const uint64_t reclaimable = own + buffer_pool.pooled_bytes();
  if (used - std::min(used, reclaimable) < budget_.limit) return true;
  const Farthest* far = farthest();
  return far != nullptr && far->distance > budget_distance(pos);
}

void Renderer::turn_away(ChunkPos pos) {
  model_cells.erase(pos);
  flicker_cells.erase(pos);
  if (auto it = chunk_meshes.find(pos); it != chunk_meshes.end()) {
    for (gpu::Buffer* b : {&it->second.main, &it->second.fluid, &it->second.transparent, &it->second.cutout,
                           &it->second.sprites}) {
      if (*b) leaving_.push_back(*b);
    }
    chunk_meshes.erase(it);
  }
  turned_away_.push_back(pos);
  ++meshes_turned_away;
}

bool Renderer::make_room(ChunkPos pos, uint64_t cost) { return make_room_beyond(budget_distance(pos), cost); }

bool Renderer::make_gpu_room(uint64_t cost) {
  if (budget_.limit == std::numeric_limits<uint64_t>::max()) return true;
  // Nothing goes for what would not fit with every mesh gone.
  uint64_t meshes = buffer_pool.pooled_bytes();
  for (const auto& [pos, mesh] : chunk_meshes) {
    for (const gpu::Buffer* b : {&mesh.main, &mesh.fluid, &mesh.transparent, &mesh.cutout, &mesh.sprites}) {
      if (*b) meshes += (*b)->counted;
    }
  }
  const uint64_t used = gpu_used();
  if (cost > budget_.limit || used - std::min(used, meshes) > budget_.limit - cost) return false;
  return make_room_beyond(-1, cost);
}

bool Renderer::make_room_beyond(__int128 distance, uint64_t cost) {
  if (budget_.limit == std::numeric_limits<uint64_t>::max()) return true;
  const auto fits = [&] { return cost <= budget_.limit && gpu_used() <= budget_.limit - cost; };
  if (fits()) return true;
  // Idle buffers are the first to go: nothing draws them.
  for (gpu::Buffer& b : buffer_pool.take_idle()) leaving_.push_back(b);
  if (fits()) return true;
  for (;;) {
    const Farthest* far = farthest();
    if (far == nullptr || far->distance <= distance) return false;
    const ChunkPos going = far->pos;
    std::pop_heap(farthest_.begin(), farthest_.end());
    farthest_.pop_back();
    turn_away(going);
    if (fits()) return true;
  }
}

}  // namespace varnok::client::render
