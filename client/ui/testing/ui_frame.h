// A headless picture for interface tests: an Rgba8Unorm target that a frame of the game clears
// to the world's colour and the "hud" pass then draws the interface over.
#pragma once

#include <cstdint>

#include "client/gpu/gpu.h"
#include "client/gpu/testing/headless.h"
#include "client/ui/context.h"
#include "client/ui/hud_pass.h"

namespace varnok::client::ui::testing {

class UiFrameTarget {
 public:
  UiFrameTarget(const gpu::Device& device, uint32_t width, uint32_t height);

  // Fills the target as the world pass would.
  void clear(gpu::Color colour);
  // Draws one interface frame's output over the target.
  void draw(UiContext& ui, FullOutput output, float window_scale = 1.0f);
  gpu::testing::Image read() const;

  UiRenderer& renderer() { return renderer_; }
  const gpu::TextureView& view() const { return view_; }

 private:
  const gpu::Device* device_;
  uint32_t width_, height_;
  UiRenderer renderer_;
  gpu::Texture target_;
  gpu::TextureView view_;
};

}  // namespace varnok::client::ui::testing
