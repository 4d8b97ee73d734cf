// The headless render harness: one offscreen GL context for the test program (SDL's offscreen
// driver, EGL, llvmpipe), target readback, and comparison with reference PNGs kept beside the
// tests. A failed comparison writes the actual picture and a difference picture under
// render-output/ in the test's working directory and names both paths.
//
// VARNOK_UPDATE_REFERENCES=1 in the environment writes the actual pictures as the new references.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/gpu/gpu.h"

namespace varnok::client::gpu::testing {

// The device of the test program's one offscreen context; made on first use. Fails the calling
// test (and returns null) when no context can be made.
const Device* headless_device();
// The offscreen context's instance, for code that opens devices of its own on it.
const Instance* headless_instance();

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // top row first
  std::array<uint8_t, 4> pixel(uint32_t x, uint32_t y) const;
};

// Level 0 of an Rgba8Unorm, Rgba8UnormSrgb or Bgra8 texture as RGBA bytes.
Image read_rgba8(const Device& device, const Texture& texture);
// Level 0 of an Rgba16Float texture as floats, four a texel.
std::vector<float> read_rgba16f(const Device& device, const Texture& texture);

float half_to_float(uint16_t half);

bool write_png(const std::string& path, const Image& image);
bool read_png(const std::string& path, Image& image);

// Compares `actual` with the reference PNG at `reference` (a path from the repository root):
// equal sizes, and every channel of every pixel within `tolerance` of the reference, except that
// up to (1 - `min_matching`) of the pixels may differ more.
::testing::AssertionResult matches_reference(const Image& actual, std::string_view reference, int tolerance,
                                              double min_matching = 1.0);

// Fails the test when the device reported GL errors since the last check.
::testing::AssertionResult no_gl_errors(const Device& device);

// The device's render thread, for tests that look at the GL itself or hold the thread up.
// Runs `work` there after everything queued before it and waits for it.
void on_render_thread(const Device& device, std::function<void()> work);
// Queues `work` there and returns at once.
void post_to_render_thread(const Device& device, std::function<void()> work);
// The bytes of uploads the stream holds before a poster waits; answers the cap it replaces.
uint64_t set_stream_cap(const Device& device, uint64_t bytes);
// How many items have been handed to the render thread so far.
uint64_t posted_items(const Device& device);

}  // namespace varnok::client::gpu::testing
