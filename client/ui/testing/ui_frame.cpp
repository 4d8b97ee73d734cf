/*
 * Gives tests an offscreen texture that is cleared, drawn over with interface output and read back
 * as pixels. Call clear before draw, since the interface goes on top of what the target holds.
 */
#include "client/ui/testing/ui_frame.h"

#include <utility>

namespace varnok::client::ui::testing {

// Only a pointer to the device is kept, so the device must outlive this object.
UiFrameTarget::UiFrameTarget(const gpu::Device& device, uint32_t width, uint32_t height)
    : device_(&device), width_(width), height_(height), renderer_(device) {
  // COPY_SRC is what lets read() copy the pixels back out.
  target_ = device.create_texture({.label = "frame",
                                   .size = {width, height, 1},
                                   .format = gpu::TextureFormat::Rgba8Unorm,
                                   .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
  view_ = device.create_view(target_);
}

void UiFrameTarget::clear(gpu::Color colour) {
  auto encoder = device_->create_command_encoder("clear");
  // The pass ends without a draw; its clear value alone fills the target.
  encoder.begin_render_pass({.label = "world", .color_attachments = {{.view = view_, .clear_value = colour}}}).end();
  device_->queue().submit(encoder.finish());
}

void UiFrameTarget::draw(UiContext& ui, FullOutput output, float window_scale) {
  HudGraphics graphics{*device_, renderer_, ui, window_scale, width_, height_};
  draw_hud_pass(graphics, std::move(output.shapes), std::move(output.textures), view_);
}

gpu::testing::Image UiFrameTarget::read() const { return gpu::testing::read_rgba8(*device_, target_); }

}  // namespace varnok::client::ui::testing
