#include "client/render/renderer.h"

#include <algorithm>

namespace varnok::client::render {

DepthTarget Renderer::create_depth_target(const gpu::Device& device, uint32_t width, uint32_t height,
                                          uint32_t usage) {
  DepthTarget target;
  target.width = std::max(width, 1u);
  target.height = std::max(height, 1u);
  target.usage = usage;
  target.texture = device.create_texture({.label = "depth",
                                          .size = {target.width, target.height, 1},
                                          .mip_level_count = 1,
                                          .sample_count = 1,
                                          .dimension = gpu::TextureDimension::D2,
                                          .format = gpu::TextureFormat::Depth32Float,
                                          .usage = usage});
  target.view = device.create_view(target.texture);
  return target;
}

}  // namespace varnok::client::render
