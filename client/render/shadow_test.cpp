#include "client/render/shadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/gpu/testing/headless.h"
#include "client/render/culling.h"

namespace varnok::client::render {
namespace {

std::array<float, 4> transform_point(const Mat4& m, std::array<float, 3> p) {
  std::array<float, 4> out{};
  for (int row = 0; row < 4; ++row)
    out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
  return out;
}

TEST(ShadowCascades, ResolutionPerQuality) {
  EXPECT_EQ(shadow::resolution(ShadowQuality::Off), 0u);
  EXPECT_EQ(shadow::resolution(ShadowQuality::Low), 1024u);
  EXPECT_EQ(shadow::resolution(ShadowQuality::Medium), 2048u);
  EXPECT_EQ(shadow::resolution(ShadowQuality::High), 4096u);
}

TEST(ShadowCascades, LowLightLeavesTheLastFit) {
  shadow::Fit fit(2048);
  const Camera camera;
  // Normalised y of -0.04: too low, nothing moves from the starting state.
  const float y = -0.04f, x = std::sqrt(1 - y * y);
  EXPECT_FALSE(fit.fit(camera, 1.5f, {x * 3, y * 3, 0}));
  for (const Mat4& m : fit.matrices) EXPECT_EQ(m, identity_matrix());
  for (float t : fit.texel) EXPECT_FLOAT_EQ(t, 160.0f / 2048);

  ASSERT_TRUE(fit.fit(camera, 1.5f, {0.3f, -1, 0.2f}));
  const auto after = fit.matrices;
  EXPECT_NE(after[0], identity_matrix());
  EXPECT_FALSE(fit.fit(camera, 1.5f, {1, 0, 0}));
  EXPECT_EQ(fit.matrices, after);
}

TEST(ShadowCascades, EachSliceLandsInsideItsCascade) {
  shadow::Fit fit(1024);
  Camera camera;
  camera.yaw = 0.7f;
  camera.pitch = -0.3f;
  const float aspect = 1.6f;
  const std::array<float, 3> light{0.4f, -0.8f, 0.3f};
  ASSERT_TRUE(fit.fit(camera, aspect, light));
  // The slice's points project inside the cascade's square with depth in 0..1, and a caster 60
  // blocks towards the light from a slice point still lands in front of the map's near plane.
  const float cp = std::cos(camera.pitch);
  const std::array<float, 3> f{-cp * std::sin(camera.yaw), std::sin(camera.pitch), std::cos(camera.yaw) * cp};
  const std::array<float, 3> edges{camera.near, 12.8f, 44.8f};
  for (int i = 0; i < 3; ++i) {
    const float mid = (edges[i] + shadow::kCascadeFar[i]) / 2;
    const std::array<float, 3> p{f[0] * mid, f[1] * mid, f[2] * mid};
    auto clip = transform_point(fit.matrices[i], p);
    EXPECT_LT(std::fabs(clip[0]), 1);
    EXPECT_LT(std::fabs(clip[1]), 1);
    EXPECT_GT(clip[2], 0);
    EXPECT_LT(clip[2], 1);
    EXPECT_EQ(clip[3], 1);
    const float l = std::sqrt(0.16f + 0.64f + 0.09f);
    auto caster = transform_point(fit.matrices[i], {p[0] - light[0] / l * 60, p[1] - light[1] / l * 60, p[2] - light[2] / l * 60});
    EXPECT_GT(caster[2], 0);
    EXPECT_GT(fit.texel[i], 0);
    if (i > 0) {
      EXPECT_GT(fit.texel[i], fit.texel[i - 1]);
    }
  }
  // A chunk behind the camera but under the light's path still falls in the last cascade.
  const Frustum far = Frustum::from_matrix(fit.matrices[2]);
  EXPECT_TRUE(far.intersects_box({-8, -8, -8}, {8, 8, 8}));
  EXPECT_FALSE(far.intersects_box({500, 0, 500}, {516, 16, 516}));
}

TEST(ShadowCascades, LightReachingAFragment) {
  // Facing away: nothing, whatever the map says.
  EXPECT_EQ(shadow::light_reaching(0, 10, 1), 0);
  EXPECT_EQ(shadow::light_reaching(-0.5f, 10, 1), 0);
  // Grazing light: at most the terminator band.
  EXPECT_FLOAT_EQ(shadow::light_reaching(0.06f, 10, 1), 0.5f);
  // Beyond the range the band only; halfway through the fade the mean; inside, the map.
  EXPECT_EQ(shadow::light_reaching(1, 170, 0), 1);
  EXPECT_FLOAT_EQ(shadow::light_reaching(1, 144, 0), 0.5f);
  EXPECT_EQ(shadow::light_reaching(1, 100, 0.25f), 0.25f);
}

TEST(ShadowCascades, GpuResourcesAndFit) {
  const gpu::Device* device = gpu::testing::headless_device();
  if (!device) return;
  ShadowCascades c = ShadowCascades::create(*device, shadow::resolution(ShadowQuality::Low));
  EXPECT_EQ(c.resolution(), 1024u);
  EXPECT_EQ(c.texture->desc.size.depth_or_array_layers, 3u);
  EXPECT_EQ(c.layers[2]->base_array_layer, 2u);
  c.fit(device->queue(), Camera{}, 1, {0, -1, 0.2f});
  auto bytes = device->queue().read_buffer(c.uniforms[1], 0, 64);
  ASSERT_TRUE(bytes);
  Mat4 written{};
  std::memcpy(written.data(), bytes->data(), 64);
  EXPECT_EQ(written, c.fit_state.matrices[1]);
  EXPECT_TRUE(gpu::testing::no_gl_errors(*device));
}

}  // namespace
}  // namespace varnok::client::render
