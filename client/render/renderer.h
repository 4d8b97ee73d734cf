// The client's one renderer: every GPU resource of the game view but the interface painter.
#pragma once

#include <cstdint>

#include "client/gpu/gpu.h"
#include "client/render/device.h"

namespace varnok::client::render {

// The depth buffer the world pass (and the post chain) renders against.
struct DepthTarget {
  gpu::Texture texture;
  gpu::TextureView view;
  uint32_t width = 1, height = 1;
  uint32_t usage = 0;
};

class Renderer {
 public:
  // One Depth32Float texture labelled "depth", at least 1 x 1, with its default view.
  static DepthTarget create_depth_target(const gpu::Device& device, uint32_t width, uint32_t height, uint32_t usage);
};

}  // namespace varnok::client::render
