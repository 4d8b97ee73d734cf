// Small world overlays drawn from instances alone: props (boxes showing a block or an item),
// blob shadows under bodies and the selection and chunk-border line lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/gpu/gpu.h"
#include "client/render/frame_uniforms.h"
#include "client/texture/atlas.h"

namespace varnok::client::render {

// One textured box, 96 bytes: its model matrix maps the cube -1..1 onto the box,
// camera-relative in blocks (so its scale is the half-size).
struct Prop {
  Mat4 matrix{};
  // u0, v0, u1, v1 of the atlas rectangle every face shows.
  std::array<float, 4> uv{};
  // x: 1 for an alpha-tested item box, 0 for a solid block box.
  std::array<float, 4> flags{};
  friend bool operator==(const Prop&, const Prop&) = default;
};
static_assert(sizeof(Prop) == 96);

// One tile of a blob shadow as the session hands it over.
struct BlobTile {
  std::array<float, 2> disc_offset{};  // from the disc's centre, in disc radii
  std::array<float, 3> centre{};       // camera-relative blocks, lifted clear of the ground
  float half_width = 0;                // blocks
  float opacity = 0;
  float half_width_share = 0;          // the half-width as a fraction of the radius
};
static_assert(sizeof(BlobTile) == 32);

// The tile as the blob shader reads it, 32 bytes.
struct BlobInstance {
  std::array<float, 4> centre{};  // xyz camera-relative; w the half-width share
  std::array<float, 4> shape{};   // x half-width, y opacity, zw disc offset
  friend bool operator==(const BlobInstance&, const BlobInstance&) = default;
};
static_assert(sizeof(BlobInstance) == 32);

BlobInstance blob_instance(const BlobTile& tile);

inline constexpr uint32_t kFullOccupancy = 0x7FFFFFF;

// The boxes that show a block or an item of half-size `half` placed by `base`: one box for a
// whole (or shapeless) block, one per filled cell of a cut block, one per opaque pixel column of
// an item picture, else one flat box for the item.
std::vector<Prop> item_props(const Mat4& base, float half, uint32_t occupancy, std::array<float, 4> uv, bool item,
                             const std::optional<texture::SlotMask>& mask,
                             const std::optional<std::array<std::array<float, 4>, 27>>& cell_uvs);

// The smallest power of two at least n (1 for 0 or 1).
uint32_t grown_capacity(uint64_t n);

// The overlay pipelines over the world bind group layout for one colour target format.
gpu::RenderPipeline blob_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                  const gpu::BindGroupLayout& world_layout, gpu::TextureFormat format);
gpu::RenderPipeline prop_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                  const gpu::BindGroupLayout& world_layout, gpu::TextureFormat format);
gpu::RenderPipeline selection_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                       const gpu::BindGroupLayout& world_layout, gpu::TextureFormat format);

}  // namespace varnok::client::render
