// The richest lighting mode's frame graph: the world drawn into a floating-point scene, fogged
// from its depth, bloomed at half size and composited onto the surface with exposure, the
// highlight roll-off and the colour grade. Holds the shadow cascades and the grade table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "client/gpu/gpu.h"
#include "client/render/frame_uniforms.h"
#include "client/render/grade.h"
#include "client/render/rainbow.h"
#include "client/render/shadow.h"
#include "client/render/world_pipelines.h"

namespace varnok::client::render {

// One floating-point colour target with its default view.
struct PostTarget {
  gpu::Texture texture;
  gpu::TextureView view;
  uint32_t width = 1, height = 1;
  static PostTarget create(const gpu::Device& device, const std::string& label, uint32_t width, uint32_t height);
};

// The post shader's uniform record, std140, 368 bytes.
struct PostRecord {
  Mat4 inverse_view_projection{};
  std::array<float, 4> sky{};
  std::array<float, 4> sun{};
  std::array<float, 4> sun_direction{};
  std::array<float, 2> texel{};
  std::array<float, 2> params{};
  float intensity = 0;
  float exposure = 1;
  float graded = 0;
  float fog_up = 0;
  std::array<float, 4> fog_here{};
  std::array<float, 4> fog_frame{};
  std::array<float, 4> fog_grid{};
  std::array<float, 4> cave_fog{};
  rainbow::Uniform rainbow;
  std::array<float, 4> stars{};
  std::array<float, 4> disc{};
  // Worked out here once rather than at every pixel.
  std::array<float, 4> fog_scale{};      // squared inverse reaches: sideways, upward, sideways
  std::array<float, 4> toward_sun{};     // against the light's way, of unit length
  std::array<float, 4> scattered{};      // (sun - sky) times the scattering strength
  std::array<float, 4> sky_from_cave{};  // sky - cave fog
  std::array<float, 4> bloom_gain{};     // the bloom's share times the exposure, the exposure
};
static_assert(sizeof(PostRecord) == 368);

// What every pass's record shares this frame.
struct PostFrame {
  Mat4 view_projection{};
  std::array<float, 3> sky{}, sun{}, light_direction{}, cave_fog{};
  float fog_far = 0, fog_vertical = 0, fog_curve = 2;
  std::array<float, 4> fog_here{}, fog_frame{}, fog_grid{};
  grade::Values grade = grade::kIdentity;
  rainbow::Uniform rainbow;
  float stars = 0;
  std::array<float, 2> turn{1, 0};  // the day's turn as (cos, sin)
  float fov = 1.2217305f;
  uint32_t surface_height = 1;
  float sun_disc = 1;
};

namespace post {
inline constexpr float kScatter = 0.6f;
inline constexpr float kBloomIntensity = 0.35f;
inline constexpr uint32_t kUniforms = 5;
enum Uniform : uint32_t { Threshold = 0, BlurH = 1, BlurV = 2, Composite = 3, Fog = 4 };

// The record of pass `index` this frame.
PostRecord record(const PostFrame& frame, std::array<float, 2> texel, std::array<float, 2> params);
// Inverse of a 4 x 4 matrix (identity when singular).
Mat4 inverse(const Mat4& m);
}  // namespace post

struct PostChain {
  std::array<gpu::Buffer, post::kUniforms> uniforms;
  std::optional<ShadowCascades> shadows;
  PostTarget bloom_a, bloom_b;
  uint32_t width = 1, height = 1;
  gpu::BindGroupLayout bind_layout;
  gpu::Sampler sampler;
  gpu::RenderPipeline threshold, blur_across, blur_down, fog, composite;
  // The same passes without the terms that add nothing this frame (no place fog, rainbow or
  // stars, and the usual square fog curve; an identity grade): a software rasteriser runs every
  // branch of a shader.
  gpu::RenderPipeline fog_plain, composite_plain;
  bool plain_fog = false, plain_composite = false;
  // The world-family pipelines for the floating-point target.
  WorldPipelines pipelines;
  PostTarget scene, fogged;
  gpu::Texture depth;
  gpu::TextureView depth_view;
  PostTarget black;
  GradeLut grade;

  // Everything but the world-family pipelines, which the renderer builds from its world shader.
  static PostChain create(const gpu::Device& device, gpu::TextureFormat surface_format, uint32_t shadow_resolution,
                          uint32_t width, uint32_t height);

  void write_uniform(const gpu::Queue& queue, uint32_t index, const PostFrame& frame, std::array<float, 2> texel,
                     std::array<float, 2> params) const;
  // Writes the five records of the frame and picks the fog and composite pipelines for it.
  void write_uniforms(const gpu::Queue& queue, const PostFrame& frame);

  struct Pass {
    std::string label;
    const gpu::RenderPipeline* pipeline = nullptr;
    gpu::TextureView source;
    gpu::TextureView target;
    gpu::Buffer fog_cells, star_bins, star_list;
    uint32_t uniform = 0;
    std::optional<gpu::TextureView> bloom;
  };
  void draw_pass(const gpu::Device& device, gpu::CommandEncoder& encoder, const Pass& pass) const;
  // The fog pass over the scene.
  void encode_fog(const gpu::Device& device, gpu::CommandEncoder& encoder, const gpu::Buffer& fog_cells,
                  const gpu::Buffer& star_bins, const gpu::Buffer& star_list) const;
  // Threshold, both blurs and the composite onto `surface`.
  void encode_bloom_and_composite(const gpu::Device& device, gpu::CommandEncoder& encoder, const gpu::TextureView& surface,
                                  const gpu::Buffer& fog_cells, const gpu::Buffer& star_bins,
                                  const gpu::Buffer& star_list) const;
};

}  // namespace varnok::client::render
