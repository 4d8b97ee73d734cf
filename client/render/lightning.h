// Lightning bolts as ribbons of light: each segment of a bolt's path is one instance of a wide
// faint glow and a narrow bright core, turned about the segment to face the eye, added to the
// frame without writing depth.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "client/gpu/gpu.h"
#include "client/render/device.h"
#include "client/render/frame_uniforms.h"
#include "core/lightning.h"

namespace varnok::client::render {

// One segment ready to draw; camera-relative blocks, linear light.
struct LightningRibbon {
  std::array<float, 3> start{};
  std::array<float, 3> end{};
  float width = 0;  // the core's, in blocks
  std::array<float, 3> colour{};
  friend bool operator==(const LightningRibbon&, const LightningRibbon&) = default;
};

// One instance of "lightning", 48 bytes.
struct RibbonInstance {
  std::array<float, 4> a{};  // start; w the core width
  std::array<float, 4> b{};  // end; w 0
  std::array<float, 4> colour{};
};
static_assert(sizeof(RibbonInstance) == 48);

// The pass's uniform, 80 bytes.
struct LightningView {
  Mat4 view_projection{};
  // xyz a unit horizontal vector across the view; w the blocks one pixel spans one block away.
  std::array<float, 4> right{};
};
static_assert(sizeof(LightningView) == 80);

// Appends the bolt's ribbons at age `ticks`, lit by its flash curve; segments are relative to
// the bolt's start and `offset` moves them to the camera.
void lightning_instances(const LightningSpec& bolt, std::span<const BoltSegment> segments, float ticks,
                         std::array<float, 3> offset, std::vector<LightningRibbon>& out);

// The view record's right vector for a camera and a surface height.
std::array<float, 4> lightning_right(const Camera& camera, uint32_t height);

class LightningPass {
 public:
  static constexpr uint32_t kCapacity = 3072;

  static LightningPass create(const Gpu& gpu);

  void upload(const Gpu& gpu, std::span<const LightningRibbon> ribbons);
  void write_view(const Gpu& gpu, const Camera& camera, const Mat4& view_projection, uint32_t height);
  // variant 0: the surface format; 1: Rgba16Float.
  void draw(gpu::RenderPass& pass, int variant) const;

  std::array<gpu::RenderPipeline, 2> pipelines;
  gpu::Buffer instances;
  gpu::Buffer view;
  gpu::BindGroup bind_group;
  uint32_t count = 0;
};

}  // namespace varnok::client::render
