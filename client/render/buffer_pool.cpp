#include "client/render/buffer_pool.h"

namespace varnok::client::render {

void BufferPool::give_back(gpu::Buffer buffer) {
  if (!buffer) return;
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

size_t BufferPool::idle_count() const {
  size_t n = 0;
  for (const auto& [size, list] : free_) n += list.size();
  return n;
}

}  // namespace varnok::client::render
