// The particle pass: camera-facing soft discs or mod pictures, one instance each, alpha-blended
// against the world's depth without writing it. Instances are sorted by picture so each picture
// costs one bind group change per frame.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "client/gpu/gpu.h"
#include "client/render/frame_uniforms.h"
#include "core/content_hash.h"

namespace varnok::client::render {

class Renderer;

// What the scene hands over per particle each frame.
struct ParticleDraw {
  std::array<float, 4> centre{};  // camera-relative blocks; w the size in blocks
  std::array<float, 4> colour{};  // lit rgb and opacity
  float sky = 0;                  // 0..1
  std::optional<ContentHash> picture;
};

// One instance of "particles", 36 bytes.
struct ParticleInstance {
  std::array<float, 4> centre{};
  std::array<float, 4> colour{};
  float sky = 0;
  friend bool operator==(const ParticleInstance&, const ParticleInstance&) = default;
};
static_assert(sizeof(ParticleInstance) == 36);

// The pass's own uniform, 128 bytes.
struct ParticleView {
  Mat4 view_projection{};
  std::array<float, 4> right{};     // w: the sky fog's sideways far distance
  std::array<float, 4> up{};        // w: the fog curve's exponent
  std::array<float, 4> sky{};       // w: the fog's vertical far distance; negative for no fog
  std::array<float, 4> cave_fog{};  // w = 0
};
static_assert(sizeof(ParticleView) == 128);

struct ParticleRun {
  std::optional<ContentHash> picture;
  uint32_t start = 0, end = 0;
  friend bool operator==(const ParticleRun&, const ParticleRun&) = default;
};

// The camera's right and up from its yaw and pitch; zero when looking straight up or down.
std::pair<std::array<float, 3>, std::array<float, 3>> particle_axes(float yaw, float pitch);

class ParticlePass {
 public:
  static constexpr uint32_t kCapacity = 8192;
  static constexpr uint64_t kInstanceBytes = 36;

  static ParticlePass create(const Renderer& renderer);

  // A mod picture particles may show, by its content hash; replaces the previous one.
  void set_picture(const Renderer& renderer, const ContentHash& hash, std::span<const uint8_t> rgba, uint32_t width,
                   uint32_t height);
  // Sorts the first 8192 records by picture (plain first, then by hash bytes, stable), splits
  // them into runs and writes the instances.
  void upload(const Renderer& renderer, std::span<const ParticleDraw> records);
  // The frame's view and fog; nothing when there is nothing to draw.
  void write_view(const Renderer& renderer, const Camera& camera, const Mat4& view_projection);
  // target 0: the surface pipelines; 1: the floating-point ones.
  void draw(gpu::RenderPass& pass, int target) const;

  std::vector<ParticleRun> runs;
  std::array<gpu::RenderPipeline, 2> textured_pipelines;
  gpu::BindGroupLayout picture_layout;
  gpu::Sampler picture_sampler;
  std::array<gpu::RenderPipeline, 2> plain_pipelines;
  gpu::Buffer instances;
  gpu::Buffer view;
  gpu::BindGroup view_bind;
  std::map<ContentHash, gpu::BindGroup> pictures;
  uint32_t count = 0;
};

}  // namespace varnok::client::render
