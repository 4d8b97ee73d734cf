// Draws the interface's output over the frame: the toolkit's GPU renderer on our GPU layer (its
// textures, buffers and pipelines) and the "hud" pass that runs it once per frame.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "client/gpu/gpu.h"
#include "client/ui/context.h"

namespace varnok::client::ui {

struct ScreenDescriptor {
  uint32_t width_px = 0, height_px = 0;
  float pixels_per_point = 1.0f;
};

class UiRenderer {
 public:
  explicit UiRenderer(const gpu::Device& device);
  // Creates or replaces the texture with a whole new image.
  void update_texture(TextureId id, const ImageData& image);
  void free_texture(TextureId id);
  // Lets the interface draw from a texture the game view already holds (the block atlas),
  // sampled with nearest filtering; free it with free_texture. Its ids never meet the
  // interface's own.
  TextureId register_view(const gpu::TextureView& view, const std::string& label);
  size_t texture_count() const { return textures_.size(); }
  // Uploads the frame's vertices, indices and screen size.
  void update_buffers(const ClippedShapes& shapes, const ScreenDescriptor& screen, gpu::TextureFormat target);
  // Draws every command with its texture, clipped to its rectangle in pixels.
  void render(gpu::RenderPass& pass, const ClippedShapes& shapes, const ScreenDescriptor& screen,
              gpu::TextureFormat target);

 private:
  const gpu::RenderPipeline& pipeline(gpu::TextureFormat target);

  const gpu::Device* device_;
  gpu::BindGroupLayout screen_layout_, texture_layout_;
  gpu::PipelineLayout pipeline_layout_;
  gpu::ShaderModule shader_;
  gpu::Sampler sampler_, nearest_sampler_;
  TextureId next_view_id_ = TextureId{1} << 62;
  gpu::Buffer screen_buffer_;
  gpu::BindGroup screen_group_;
  gpu::Buffer vertices_, indices_;
  std::map<gpu::TextureFormat, gpu::RenderPipeline> pipelines_;
  struct Entry {
    gpu::Texture texture;
    gpu::BindGroup group;
  };
  std::unordered_map<TextureId, Entry> textures_;
};

// What the pass reads of the window's graphics state.
struct HudGraphics {
  const gpu::Device& device;
  UiRenderer& renderer;
  UiContext& ui;  // its zoom factor
  float window_scale = 1.0f;
  uint32_t width_px = 0, height_px = 0;
};

// Draws the frame's interface output over `target` (loaded, stored; no depth) in the pass "hud"
// and submits it. Texture changes are applied before drawing; textures to free go only after
// the submission, since the frame may still draw them.
void draw_hud_pass(HudGraphics& graphics, ClippedShapes shapes, TexturesDelta textures, const gpu::TextureView& target);

}  // namespace varnok::client::ui
