// Renderers on the headless test context, and a fixture that makes one and checks that the
// test left no GL errors behind.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "client/render/renderer.h"

namespace varnok::client::render::testing {

// A renderer over a fresh device bundle of the headless context, for a window of the given
// format (Rgba8UnormSrgb when absent). Null, with the test skipped or failed, without a context.
std::unique_ptr<Renderer> test_renderer(std::optional<gpu::TextureFormat> surface_format = std::nullopt,
                                        uint8_t render_mode = 0, bool line_polygons = true);

class RendererFixture : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  void TearDown() override;
  // Replaces the renderer; a fatal failure when there is none (wrap in ASSERT_NO_FATAL_FAILURE).
  void make(std::optional<gpu::TextureFormat> surface_format = std::nullopt, uint8_t render_mode = 0,
            bool line_polygons = true);
  Renderer& r() { return *renderer_; }

  std::unique_ptr<Renderer> renderer_;
};

}  // namespace varnok::client::render::testing
