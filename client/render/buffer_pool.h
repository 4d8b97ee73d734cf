// Vertex buffers of chunk meshes and the pool they go back to when a mesh is dropped, so that
// the next upload reuses them instead of making new ones.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "client/gpu/gpu.h"

namespace varnok::client::render {

// The renderer's record of one uploaded chunk: its buffers (larger than what was written, as the
// pool sizes them) and what to draw from each.
struct ChunkMesh {
  gpu::Buffer main;  // always present
  uint32_t main_index_count = 0;
  // The main part's faces come grouped by the way they look (axis x 2 + 1 when toward +axis):
  // group d holds quads main_faces[d] to main_faces[d + 1]. A chunk wholly behind the planes of
  // one group's faces shows none of them, and the world pass leaves that group out.
  std::array<uint32_t, 7> main_faces{};
  gpu::Buffer fluid;
  uint32_t fluid_index_count = 0;
  gpu::Buffer transparent;
  uint32_t transparent_index_count = 0;
  gpu::Buffer cutout;
  uint32_t cutout_index_count = 0;
  // The cutout part's faces, grouped as the main part's.
  std::array<uint32_t, 7> cutout_faces{};
  gpu::Buffer sprites;
  uint32_t sprite_count = 0;
  uint64_t bytes_written = 0;
  uint8_t open_sky = 0;
  // Which upload made it (counted by the renderer from 1): a remesh may refill the very buffers
  // it gave back, so the buffers alone do not tell one mesh of a chunk from the next.
  uint64_t upload = 0;
};

// The most bytes of idle buffers the pool keeps.
inline constexpr uint64_t kPoolCapBytes = 67108864;

// Makes a new "chunk-vertices" buffer of exactly the given size.
using MakeBuffer = std::function<gpu::Buffer(uint64_t size)>;

class BufferPool {
 public:
  // The size class of a request: the smallest of 2048 * 2^k and 3072 * 2^k that holds it.
  static uint64_t size_class(uint64_t bytes);

  // A buffer of at least `bytes`: the most recently returned idle one of a size from the
  // request's class up to (not including) twice it, else a new one of exactly the class.
  gpu::Buffer take(const gpu::Device& device, uint64_t bytes);
  // The same with the making of new buffers left to `make` (tests count without a device).
  gpu::Buffer take(uint64_t bytes, const MakeBuffer& make);
  // Keeps the buffer for reuse while the idle total stays within the cap; releases it otherwise.
  void give_back(gpu::Buffer buffer);
  // Hands over every idle buffer and keeps none.
  std::vector<gpu::Buffer> take_idle();
  // Gives back the main buffer, then the fluid, transparent, sprite and cutout buffers present.
  void recycle_mesh(ChunkMesh mesh);

  uint64_t pooled_bytes() const { return pooled_bytes_; }
  uint64_t created() const { return created_; }
  uint64_t reused() const { return reused_; }
  // Idle buffers of every size.
  size_t idle_count() const;
  const std::map<uint64_t, std::vector<gpu::Buffer>>& free_buffers() const { return free_; }

 private:
  // Idle buffers by size; each list is a stack.
  std::map<uint64_t, std::vector<gpu::Buffer>> free_;
  uint64_t pooled_bytes_ = 0;
  uint64_t created_ = 0;
  uint64_t reused_ = 0;
};

}  // namespace varnok::client::render
