/*
 * Rounds requests up to size classes and serves them from stacks of idle buffers keyed by size.
 * Both take overloads end in the one with a maker, which runs only when no idle buffer fits. The
 * total in pooled_bytes_ grows in give_back, shrinks in take and is zeroed by take_idle, and
 * give_back checks it against the cap.
 */
#include "client/render/buffer_pool.h"

#include <algorithm>

namespace varnok::client::render {

uint64_t BufferPool::size_class(uint64_t bytes) {
  uint64_t c = 2048;
  // Past 2^62 no class is left; such a request cannot be met anyway.
  while (c < (uint64_t{1} << 62)) {
    if (bytes <= c) return c;
    if (bytes <= c + c / 2) return c + c / 2;
    c *= 2;
  }
  return bytes;
}

gpu::Buffer BufferPool::take(const gpu::Device& device, uint64_t bytes) {
  return take(bytes, [&device](uint64_t size) {
    return device.create_buffer(
        {.label = "chunk-vertices", .size = size, .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST});
  });
}

gpu::Buffer BufferPool::take(uint64_t bytes, const MakeBuffer& make) {
  const uint64_t c = size_class(bytes);
  // For 2049 bytes c is 3072, so idle sizes from 3072 to 6143 are tried, smallest first.
  for (auto it = free_.lower_bound(c); it != free_.end() && it->first < 2 * c; ++it) {
    if (it->second.empty()) continue;
    gpu::Buffer buffer = std::move(it->second.back());
    it->second.pop_back();
    pooled_bytes_ -= std::min(pooled_bytes_, it->first);
    ++reused_;
    return buffer;
  }
  ++created_;
  return make(c);
}

void BufferPool::give_back(gpu::Buffer buffer) {
  if (!buffer) return;
  // Read before the move below, which leaves the handle empty.
  uint64_t size = buffer->size;
  if (pooled_bytes_ + size > kPoolCapBytes) return;  // the last handle goes: released
  free_[size].push_back(std::move(buffer));
  pooled_bytes_ += size;
}

void BufferPool::recycle_mesh(ChunkMesh mesh) {
  give_back(std::move(mesh.main));
  give_back(std::move(mesh.fluid));
  give_back(std::move(mesh.transparent));
  give_back(std::move(mesh.sprites));
  give_back(std::move(mesh.cutout));
}

std::vector<gpu::Buffer> BufferPool::take_idle() {
  std::vector<gpu::Buffer> out;
  for (auto& [size, list] : free_) {
    for (gpu::Buffer& b : list) out.push_back(std::move(b));
    // The size keys stay in the map with empty lists, which take skips.
    list.clear();
  }
  pooled_bytes_ = 0;
  return out;
}

size_t BufferPool::idle_count() const {
  size_t n = 0;
  for (const auto& [size, list] : free_) n += list.size();
  return n;
}

}  // namespace varnok::client::render
