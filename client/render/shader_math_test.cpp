/*
 * Checks the CPU arithmetic on its own and then against the shader includes that must match it.
 * The first test covers ranges, repeatability and values that can be worked out by hand. The
 * second draws four pixels, each evaluating one case of all four functions into its four channels,
 * and compares them with the CPU results for the same inputs.
 */
#include "client/render/shader_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "client/gpu/testing/headless.h"
#include "client/mesher/formats.h"
#include "client/render/renderer.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

TEST(ShaderMath, HashNoiseAndGrainStayInRangeAndRepeat) {
  // Zero stays zero through each multiply, xor and shift, so the origin has a known hash.
  EXPECT_EQ(tint_hash(0, 0, 0), 0.0f);
  EXPECT_EQ(tint_hash(7, -3, 12), tint_hash(7, -3, 12));
  EXPECT_NE(tint_hash(7, -3, 12), tint_hash(7, -3, 13));
  // The range runs through zero so that negative coordinates, where the rounding direction
  // matters, are covered too.
  for (int i = -50; i < 50; ++i) {
    float h = tint_hash(i * 977, i * -131, i * 7);
    EXPECT_GE(h, 0.0f);
    EXPECT_LE(h, 1.0f);
    float n = tint_noise({i * 0.37f, i * -1.1f, i * 0.05f});
    EXPECT_GE(n, 0.0f);
    EXPECT_LE(n, 1.0f);
  }
  // On lattice points the noise is the hash itself.
  EXPECT_FLOAT_EQ(tint_noise({3, -4, 5}), tint_hash(3, -4, 5));
  // Every face of one cell reads the same grain, within 5% either way.
  float top = cell_variation({1.0f, 2.0f, 3.1f}, {0, 1, 0});          // top face of cell (3, 5, 9)
  // Stepping inward from x = 1 against the normal gives (1 + 1/6) * 3 = 3.5, so this face also
  // falls in cell (3, 5, 9).
  float side = cell_variation({1.0f, 1.9f, 3.1f}, {-1, 0, 0});        // its -x face
  EXPECT_EQ(top, side);
  EXPECT_NEAR(top, 1.0f, 0.05f);
  // The sky fog is zero at the eye and total at the fog distance across or straight up.
  EXPECT_EQ(sky_fog_amount({0, 0, 0}, 100, 50, 2), 0.0f);
  // The horizontal reach is the length of (60, 80), which is 100, the full fog distance.
  EXPECT_EQ(sky_fog_amount({60, 0, 80}, 100, 50, 2), 1.0f);
  EXPECT_EQ(sky_fog_amount({0, -50, 0}, 100, 50, 2), 1.0f);
  // Halfway gives a reach of 0.5, and the curve of 2 squares it to 0.25.
  EXPECT_FLOAT_EQ(sky_fog_amount({0, 0, 50}, 100, 50, 2), 0.25f);
}

// The shader's include files give the CPU's numbers: each pixel of a float target evaluates one
// case of the hash, the noise, the grain and the fog profile.
TEST(ShaderMath, ShaderTwinsAgreeWithTheCpu) {
  const gpu::Instance* instance = gt::headless_instance();
  if (!instance) GTEST_SKIP();
  const gpu::Device& device = *gt::headless_device();
  // These inputs are repeated as C++ arrays further down and must stay equal to them, in the same
  // order. The pixel's x picks the case: pixel centres at 0.5 to 3.5 truncate to 0 to 3. The hash
  // cases include values near the 32-bit limits, where the products wrap.
  constexpr const char* kCases = R"(
const ivec3 HASH_AT[4] = ivec3[4](ivec3(0, 0, 0), ivec3(1, -2, 3), ivec3(-1000, 77, 123456),
                                  ivec3(2147483647, -2147483647, 5));
const vec3 NOISE_AT[4] = vec3[4](vec3(0.5, 1.25, -3.75), vec3(100.1, -7.9, 3.3), vec3(-0.01, 0.99, 17.5),
                                 vec3(1234.5, -987.25, 0.125));
const vec3 GRAIN_AT[4] = vec3[4](vec3(1.2, 3.0, 5.9), vec3(-4.5, 2.0, 0.33), vec3(10.0, -3.3333, 7.5),
                                 vec3(0.0, 0.0, 0.0));
const vec3 GRAIN_NORMAL[4] = vec3[4](vec3(0, 1, 0), vec3(-1, 0, 0), vec3(0, 0, 1), vec3(0, -1, 0));
const vec4 PROFILE_AT[4] = vec4[4](vec4(0, 0, 10, -10), vec4(14, 14, 10, -10), vec4(-20, 5, 10, -10),
                                   vec4(30, -30, 10, -10));
#ifdef STAGE_VERTEX
void vertex_main() {
  vec2 corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(corner, 0.5, 1.0);
}
#endif
#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 result;
void fragment_main() {
  int i = int(gl_FragCoord.x);
  vec4 p = PROFILE_AT[i];
  result = vec4(tint_hash(HASH_AT[i]), tint_noise(NOISE_AT[i]), cell_variation(GRAIN_AT[i], GRAIN_NORMAL[i]),
                fog_profile(p.x, p.y, p.z, p.w));
}
#endif
)";
  // The cases come last because GLSL needs a function declared before it is called.
  std::string source = shader_source("globals.glsl") + shader_source("tint.glsl") +
                       shader_source("place_fog.glsl") + kCases;
  auto module = device.create_shader_module({.label = "twins.wgsl", .source = source});
  auto pipeline = device.create_render_pipeline(
      {.label = "twins",
       .layout = device.create_pipeline_layout({.label = "twins-layout"}),
       .vertex_module = module,
       .fragment_module = module,
       .targets = {{.format = gpu::TextureFormat::Rgba32Float}}});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();
  // One float channel per function; an 8-bit target would round away the differences being
  // measured.
  auto target = device.create_texture({.label = "twins",
                                       .size = {4, 1, 1},
                                       .format = gpu::TextureFormat::Rgba32Float,
                                       .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
  auto encoder = device.create_command_encoder("frame");
  {
    auto pass = encoder.begin_render_pass({.label = "twins", .color_attachments = {{.view = device.create_view(target)}}});
    pass.set_pipeline(*pipeline);
    pass.draw(3);
  }
  device.queue().submit(encoder.finish());
  auto bytes = device.queue().read_texture(target);
  ASSERT_TRUE(bytes.ok());
  std::array<std::array<float, 4>, 4> gpu_values{};
  // Four pixels of four floats are 64 bytes, copied as one row in case order.
  std::memcpy(gpu_values.data(), bytes->data(), sizeof gpu_values);

  const std::array<std::array<int32_t, 3>, 4> hash_at{{{0, 0, 0}, {1, -2, 3}, {-1000, 77, 123456},
                                                       {2147483647, -2147483647, 5}}};
  const std::array<std::array<float, 3>, 4> noise_at{{{0.5f, 1.25f, -3.75f}, {100.1f, -7.9f, 3.3f},
                                                      {-0.01f, 0.99f, 17.5f}, {1234.5f, -987.25f, 0.125f}}};
  const std::array<std::array<float, 3>, 4> grain_at{{{1.2f, 3.0f, 5.9f}, {-4.5f, 2.0f, 0.33f},
                                                      {10.0f, -3.3333f, 7.5f}, {0, 0, 0}}};
  const std::array<std::array<float, 3>, 4> grain_normal{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};
  // The cases are a level ray inside the band (density 1), a level ray 4 above it (exp(-1), about
  // 0.368), a ray rising from below into the band, and one falling through it from above to below.
  const std::array<std::array<float, 4>, 4> profile_at{{{0, 0, 10, -10}, {14, 14, 10, -10}, {-20, 5, 10, -10},
                                                        {30, -30, 10, -10}}};
  for (size_t i = 0; i < 4; ++i) {
    // The hash is integer work up to its last division and has to match exactly. The other three
    // carry float rounding, which may differ between the GPU and the CPU, so they get a small
    // tolerance.
    EXPECT_EQ(gpu_values[i][0], tint_hash(hash_at[i][0], hash_at[i][1], hash_at[i][2])) << i;
    EXPECT_NEAR(gpu_values[i][1], tint_noise(noise_at[i]), 1e-5) << i;
    EXPECT_NEAR(gpu_values[i][2], cell_variation(grain_at[i], grain_normal[i]), 1e-6) << i;
    const auto& p = profile_at[i];
    EXPECT_NEAR(gpu_values[i][3], fog_profile(p[0], p[1], p[2], p[3]), 1e-5) << i;
  }
  EXPECT_TRUE(gt::no_gl_errors(device));
}

}  // namespace
}  // namespace varnok::client::render
