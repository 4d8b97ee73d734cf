// The first-person hands and what they hold, built in the camera's own space (x right, y up,
// z back) and projected without a view matrix, drawn last over the frame with no depth test.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "client/gpu/gpu.h"
#include "client/render/device.h"
#include "client/render/frame_uniforms.h"
#include "client/texture/atlas.h"

namespace varnok::client::render {

// One box of the view model, 64 bytes.
struct Piece {
  std::array<float, 4> placement{};  // centre in view space, blocks; w the roll about forward
  std::array<float, 4> size{};       // half-extents; w 0
  std::array<float, 4> uv{};         // atlas rectangle; all zero for a plain colour
  std::array<float, 4> tint{};
  friend bool operator==(const Piece&, const Piece&) = default;
};
static_assert(sizeof(Piece) == 64);

// One hand as the scene describes it.
struct HandView {
  uint32_t holds = 0;
  std::array<float, 4> item_rect{};
  uint32_t per_cell = 0;
  std::array<std::array<float, 4>, 27> cell_rects{};
  uint32_t cell_mask = 0;
  float swing = 0;  // 0..1
  uint8_t has_opaque_mask = 0;
  texture::SlotMask opaque_mask{};
  uint8_t flat = 0;
};

// One box of the held stack before placement.
struct HeldCell {
  uint8_t kind = 0;  // 0 the item rectangle, 1 the cell's own where the stack has one per cell
  uint8_t cell = 0;
  std::array<float, 4> sub{0, 0, 1, 1};
  std::array<float, 3> offset{};
  std::array<float, 3> half{};
};

enum class Hand : uint8_t { Right, Left };

class Viewmodel {
 public:
  static constexpr uint64_t kInitialCapacity = 514;

  static Viewmodel create(const Gpu& gpu, const gpu::TextureView& atlas, const gpu::Sampler& sampler,
                          gpu::TextureFormat format);
  // Points "viewmodel-bind" at a new atlas.
  void rebind_atlas(const Gpu& gpu, const gpu::TextureView& atlas, const gpu::Sampler& sampler);

  // The arm and the held stack of one hand; nothing for an empty left hand.
  static std::vector<Piece> build_held_mesh(Hand hand, const HandView& view);
  // One box per set bit of the 27-cell mask, tiling the held block's cube.
  static std::vector<HeldCell> block_cells(uint32_t mask);

  // The projection and the light the hands stand in every frame; the pieces when there are any,
  // growing the buffer to a power of two.
  void write_instances(const Gpu& gpu, const Mat4& projection, std::array<float, 3> light,
                       std::span<const Piece> pieces);
  void draw(gpu::RenderPass& pass) const;

  gpu::RenderPipeline pipeline;
  gpu::BindGroupLayout bind_layout;
  gpu::BindGroup bind;
  gpu::Buffer projection;
  gpu::Buffer instances;
  uint64_t capacity = kInitialCapacity;
  uint64_t count = 0;
};

}  // namespace varnok::client::render
