/*
 * Turns the headless GPU context into a renderer for tests. A device bundle that cannot be made,
 * or a panic in Renderer::create, becomes a recorded test failure and a null pointer. The fixture
 * raises a fatal failure on null, and its TearDown looks for GL errors when a renderer exists.
 */
#include "client/render/testing/test_renderer.h"

#include "client/gpu/testing/headless.h"
#include "core/panic.h"

namespace varnok::client::render::testing {

std::unique_ptr<Renderer> test_renderer(std::optional<gpu::TextureFormat> surface_format, uint8_t render_mode,
                                        bool line_polygons) {
  const gpu::Instance* instance = gpu::testing::headless_instance();
  if (!instance) return nullptr;
  auto bundle = create_device(*instance, nullptr);
  if (!bundle) {
    ADD_FAILURE() << bundle.error().message();
    return nullptr;
  }
  bundle->surface_format = surface_format;
  bundle->line_polygons = line_polygons;
  std::unique_ptr<Renderer> renderer;
  // A panic leaves renderer unassigned, so the failure is recorded and null is returned.
  auto failure = catch_panic([&] { renderer = std::make_unique<Renderer>(Renderer::create(*bundle, render_mode, 0, 0)); });
  if (failure) ADD_FAILURE() << *failure;
  return renderer;
}

void RendererFixture::make(std::optional<gpu::TextureFormat> surface_format, uint8_t render_mode, bool line_polygons) {
  renderer_ = test_renderer(surface_format, render_mode, line_polygons);
  if (!renderer_) FAIL() << "no renderer on the headless context";
}

void RendererFixture::TearDown() {
  if (renderer_) {
    EXPECT_TRUE(gpu::testing::no_gl_errors(renderer_->gpu.device));
  }
}

}  // namespace varnok::client::render::testing
