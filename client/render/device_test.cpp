/*
 * Covers format choice and error texts as plain functions, then opens devices on the shared
 * headless GL instance, including the case where no context is current. The depth target and
 * surface tests go on to real textures, and the last one reads pixels back from a window. Tests
 * that need the instance or device stop at once when it is null.
 */
#include "client/render/device.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "client/gpu/testing/headless.h"
#include "client/render/renderer.h"

namespace varnok::client::render {
namespace {

using gpu::TextureFormat;

TEST(PickSurfaceFormat, FirstSrgbElseFirstElseRgba8Srgb) {
  struct Case {
    std::vector<TextureFormat> offered;
    TextureFormat picked;
  };
  // In turn: an sRGB format beats an earlier linear one; with no sRGB the first is taken, even a
  // float format; an empty offer gives the default; and between two sRGB formats the offer's order
  // decides, compressed or not.
  const Case cases[] = {
      {{TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb}, TextureFormat::Bgra8UnormSrgb},
      {{TextureFormat::Rgba16Float, TextureFormat::Bgra8Unorm}, TextureFormat::Rgba16Float},
      {{}, TextureFormat::Rgba8UnormSrgb},
      {{TextureFormat::Astc4x4Unorm, TextureFormat::Astc8x8UnormSrgb, TextureFormat::Rgba8UnormSrgb},
       TextureFormat::Astc8x8UnormSrgb},
      {{TextureFormat::Rgba8Unorm, TextureFormat::Bc7RgbaUnormSrgb}, TextureFormat::Bc7RgbaUnormSrgb},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pick_surface_format(c.offered), c.picked) << gpu::format_name(c.picked);
  }
}

TEST(GpuError, MessagesTheUserSees) {
  EXPECT_EQ(GpuError::no_adapter("none found").message(),
            "no graphics adapter available: none found. This build needs Vulkan, Metal, DX12, or GL. On a headless "
            "machine, install a software Vulkan driver (Mesa's lavapipe) or run the server binary instead "
            "\xE2\x80\x94 it needs no GPU at all.");
  EXPECT_EQ(GpuError::no_device("llvmpipe", "out of memory").message(),
            "the graphics adapter `llvmpipe` refused to create a device: out of memory");
  // Going through `to_error` also shows that the conversion keeps the text unchanged.
  EXPECT_EQ(GpuError::readback("lost").to_error().message(),
            "could not read the rendered frame back from the GPU: lost");
}

TEST(CreateDevice, OpensOnTheWindowContext) {
  const gpu::Instance* instance = gpu::testing::headless_instance();
  ASSERT_NE(instance, nullptr);
  auto bundle = create_device(*instance, nullptr);
  ASSERT_TRUE(bundle.ok()) << bundle.error().message();
  EXPECT_EQ(bundle->backend_name, "Gl");
  EXPECT_FALSE(bundle->adapter_name.empty());
  EXPECT_FALSE(bundle->surface_format.has_value());
  EXPECT_EQ(bundle->target_format(), TextureFormat::Rgba8UnormSrgb);
  EXPECT_TRUE(bundle->line_polygons);
  // Equality rather than a bit test: the device must have been opened with this feature and no
  // other.
  EXPECT_EQ(bundle->device.features(), gpu::Feature::POLYGON_MODE_LINE);
  EXPECT_TRUE(bundle->view_formats);
  EXPECT_EQ(bundle->device.label(), "varnok-client");

  gpu::Surface surface(instance->window());
  auto with_surface = create_device(*instance, &surface);
  ASSERT_TRUE(with_surface.ok());
  EXPECT_EQ(with_surface->surface_format, TextureFormat::Rgba8UnormSrgb);
}

TEST(CreateDevice, NoCurrentContextIsNoAdapter) {
  const gpu::Instance* instance = gpu::testing::headless_instance();
  ASSERT_NE(instance, nullptr);
  // The optional lets the result be built inside the block and outlive it, so `keep` is gone
  // before the assertions run.
  std::optional<Result<Gpu, GpuError>> bundle_slot;
  {
    gpu::CurrentInstanceScope keep;
    gpu::Instance::clear_current();
    bundle_slot.emplace(create_device(*instance, nullptr));
  }
  auto& bundle = *bundle_slot;
  ASSERT_FALSE(bundle.ok());
  // The adapter request comes first in `create_device`, so a missing context shows up there and
  // never as `NoDevice`.
  EXPECT_EQ(bundle.error().kind, GpuError::Kind::NoAdapter);
  // `rfind` with position 0 can match only at the start, so this is a prefix test and the advice
  // that follows is left unchecked.
  EXPECT_EQ(bundle.error().message().rfind("no graphics adapter available: the OpenGL context is not current.", 0), 0u)
      << bundle.error().message();
}

TEST(DepthTarget, ZeroSizedWindowGetsOneByOne) {
  const gpu::Device* device = gpu::testing::headless_device();
  ASSERT_NE(device, nullptr);
  // Each side is raised to 1 separately: 0 x 300 becomes 1 x 300, and 640 x 0 becomes 640 x 1.
  for (auto [w, h] : {std::pair{0u, 0u}, std::pair{0u, 300u}, std::pair{640u, 0u}}) {
    auto depth = Renderer::create_depth_target(*device, w, h, gpu::TextureUsage::RENDER_ATTACHMENT);
    const auto& desc = depth.texture->desc;
    EXPECT_EQ(desc.label, "depth");
    EXPECT_EQ(desc.size.width, std::max(w, 1u));
    EXPECT_EQ(desc.size.height, std::max(h, 1u));
    EXPECT_EQ(desc.size.depth_or_array_layers, 1u);
    EXPECT_EQ(desc.mip_level_count, 1u);
    EXPECT_EQ(desc.format, TextureFormat::Depth32Float);
    EXPECT_EQ(desc.usage, gpu::TextureUsage::RENDER_ATTACHMENT);
    EXPECT_EQ(depth.view->size.width, desc.size.width);
  }
  EXPECT_TRUE(gpu::testing::no_gl_errors(*device));
}

}  // namespace
}  // namespace varnok::client::render

namespace varnok::client::gpu {
namespace {

// The surface texture keeps the top row first like every target; presenting puts that row at
// the top of the window, whose GL framebuffer counts rows from the bottom.
TEST(Surface, PresentPutsTheTopRowAtTheWindowTop) {
  const Instance* instance = testing::headless_instance();
  const Device* device = testing::headless_device();
  ASSERT_NE(device, nullptr);
  SDL_Window* window = SDL_CreateWindow("surface", 0, 0, 4, 2, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  std::array<uint8_t, 4> bottom_left{}, top_left{};
  {
    // The block ends the surface's life before its window is destroyed.
    Surface surface(window);
    surface.configure(*device, render::pick_surface_format(surface.formats()), 4, 2, false);
    auto encoder = device->create_command_encoder("frame");
    // The returned pass is a temporary that dies at the end of the statement, so it does nothing
    // but clear both rows to blue.
    encoder.begin_render_pass(
        {.label = "clear", .color_attachments = {{.view = surface.current_texture(), .clear_value = {0, 0, 1, 1}}}});
    device->queue().submit(encoder.finish());
    // Written after the submit, so it lands over the clear.
    std::vector<uint8_t> red_row(16, 0);
    // Four pixels of four bytes make the 16-byte row; setting bytes 0 and 3 of each gives opaque
    // red.
    for (int i = 0; i < 4; ++i) red_row[4 * i] = red_row[4 * i + 3] = 255;
    // The write covers 4 x 1 texels from the origin, so only row 0 turns red and row 1 keeps the
    // blue.
    device->queue().write_texture(surface.texture(), 0, {0, 0, 0}, std::as_bytes(std::span(red_row)), 16, 1,
                                  {4, 1, 1});
    surface.present();
    // Presenting made the context current on the surface's window, on the render thread.
    testing::on_render_thread(*device, [&] {
      EXPECT_EQ(SDL_GL_GetCurrentWindow(), window);
      // Framebuffer 0 is the window's own; in its two rows y = 0 is the bottom and y = 1 the top.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom_left.data());
      glReadPixels(0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top_left.data());
      // The context goes back to the instance's window, as this one is about to be destroyed and
      // other tests share the context.
      SDL_GL_MakeCurrent(instance->window(), SDL_GL_GetCurrentContext());
    });
  }
  SDL_DestroyWindow(window);
  EXPECT_EQ(top_left, (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(bottom_left, (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_TRUE(testing::no_gl_errors(*device));
}

}  // namespace
}  // namespace varnok::client::gpu
