/*
 * Checks bolts from the CPU expansion to finished pixels. The first tests compare ribbons and the
 * right vector with hand-worked values; the fixture tests then read back an uploaded buffer and
 * draw a distant bolt into a rendered frame. That last test reuses the frame's colour, depth and
 * view matrix, so its steps must keep their order.
 */
#include "client/render/lightning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "client/gpu/testing/headless.h"
#include "client/render/renderer.h"
#include "client/render/testing/test_renderer.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

LightningSpec bolt() {
  LightningSpec b;
  b.seed = 42;
  // The lifetime in ticks: the tests below expect light at age 0 and none from age 8 on.
  b.ticks = 8;
  b.width = 0.5f;
  b.colour = {0.8f, 0.9f, 1.0f};
  return b;
}

TEST(LightningInstances, StrengthScalesWidthAndLightAndTheCurveEndsIt) {
  const LightningSpec b = bolt();
  const BoltSegment segments[] = {{{0, 0, 0}, {0, -1, 0}, 1.0f}, {{0, -1, 0}, {1, -2, 0}, 0.4f},
                                  {{1, -2, 0}, {1, -3, 0}, 0.0f}};
  std::vector<LightningRibbon> out;
  lightning_instances(b, segments, 0, {10, 20, 30}, out);
  const float brightness = lightning::flash_intensity(b.seed, b.ticks, 0);
  // Stops here if the curve starts dark, since no ribbon would then exist for the indexing below.
  ASSERT_GT(brightness, 0);
  ASSERT_EQ(out.size(), 2u) << "a segment of strength 0 adds nothing";
  EXPECT_EQ(out[0].start, (std::array<float, 3>{10, 20, 30}));
  EXPECT_EQ(out[0].end, (std::array<float, 3>{10, 19, 30}));
  EXPECT_FLOAT_EQ(out[0].width, 0.5f);
  // Strength 0.4 gives 0.5 + 0.5 * 0.4 = 0.7 of the bolt's width.
  EXPECT_FLOAT_EQ(out[1].width, 0.7f * 0.5f);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(out[1].colour[k], b.colour[k] * brightness * 0.4f);

  // The exact end of the bolt's life, an age beyond it, and an age that is not a number must all
  // add nothing.
  for (float t : {8.0f, 9.5f, std::numeric_limits<float>::quiet_NaN()}) {
    std::vector<LightningRibbon> none;
    lightning_instances(b, segments, t, {0, 0, 0}, none);
    EXPECT_TRUE(none.empty()) << t;
  }
}

TEST(LightningInstances, RightSpansThePixelRows) {
  Camera camera;
  camera.fov = 1.5707964f;
  const auto right = lightning_right(camera, 100);
  EXPECT_NEAR(right[0], -1, 1e-6);
  EXPECT_NEAR(right[3], 0.02f, 1e-6) << "2 tan(45°) over 100 rows";
  camera.pitch = std::numeric_limits<float>::quiet_NaN();
  // The height of 0 is deliberate as well: it counts as one row.
  EXPECT_EQ(lightning_right(camera, 0)[0], 0) << "no finite side";
}

class LightningPassTest : public testing::RendererFixture {};

TEST_F(LightningPassTest, UploadKeepsTheFirst3072) {
  LightningPass pass = LightningPass::create(r().gpu);
  std::vector<LightningRibbon> ribbons(5000);
  // Marks the last ribbon that fits, so reading it back proves that the list was cut after it and
  // not before.
  ribbons[3071].width = 7;
  pass.upload(r().gpu, ribbons);
  EXPECT_EQ(pass.count, 3072u);
  // Ribbon 3071 starts at byte 147408, and 12 bytes further is the fourth float of its first
  // vector, the width.
  auto bytes = r().gpu.queue.read_buffer(pass.instances, 3071 * 48 + 12, 4);
  ASSERT_TRUE(bytes);
  float w = 0;
  std::memcpy(&w, bytes->data(), 4);
  EXPECT_EQ(w, 7);
  pass.upload(r().gpu, {});
  EXPECT_EQ(pass.count, 0u);
}

// A bolt 1500 blocks away, past the far plane, crossing the view behind a near box: it shows
// against the sky and loses to the box's depth.
TEST_F(LightningPassTest, FarBoltShowsOverSkyAndHidesBehindNearerDepth) {
  constexpr uint32_t kSide = 64;
  const gpu::Device& device = r().gpu.device;
  gpu::Texture target = device.create_texture(
      {.label = "surface",
       .size = {kSide, kSide, 1},
       .format = r().target_format,
       .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
  gpu::TextureView view = device.create_view(target);
  Camera camera;
  camera.local = {8, 8, 8};
  camera.fov = 70.0f * 3.14159265f / 180.0f;
  // Fills the colour target and the depth buffer and sets the frame's view projection; the pass
  // below loads the first two and the bolt uses the third.
  r().render_frame(view, camera, kSide, kSide);

  // A box over the right half of the view (the camera looks along +z, so its right is -x).
  Mat4 box = identity_matrix();
  box[0] = 4, box[5] = 4, box[10] = 1;
  // Entries 12 and 14 move the box to x = -4 and z = 6, far nearer than the bolt at z = 1500.
  box[12] = -4, box[14] = 6;
  const Prop prop{box, {0, 0, 0, 0}, {0, 0, 0, 0}};
  r().reserve_props(std::span(&prop, 1));

  LightningPass pass = LightningPass::create(r().gpu);
  LightningSpec b = bolt();
  // After the offset the first segment runs from (350, 500) to (-350, -500), through the centre
  // and across both halves. The second stays at positive x, the left of the image.
  const BoltSegment segments[] = {{{0, 0, 0}, {-700, -1000, 0}, 1.0f}, {{-200, -300, 0}, {-100, -700, 0}, 0.4f}};
  std::vector<LightningRibbon> ribbons;
  lightning_instances(b, segments, 0, {350, 500, 1500}, ribbons);
  pass.upload(r().gpu, ribbons);
  // Has to follow upload, as it writes nothing while the pass holds no ribbons.
  pass.write_view(r().gpu, camera, r().frame.view_projection, kSide);

  auto props = prop_pipeline(device, shader_module(device, "prop.wgsl"), r().world_bind_layout, r().target_format);
  gpu::CommandEncoder encoder = device.create_command_encoder("bolt");
  {
    gpu::RenderPass rp = encoder.begin_render_pass(
        {.label = "world",
         .color_attachments = {{.view = view, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store}},
         .depth_attachment = gpu::RenderPassDepthAttachment{.view = r().depth.view, .load = gpu::LoadOp::Load}});
    rp.set_bind_group(0, r().world_bind_group);
    // The box is drawn first so that its depth is in place when the bolt is tested against it.
    rp.set_pipeline(props);
    rp.set_vertex_buffer(0, r().prop_buffer);
    rp.draw(36, r().prop_count);
    pass.draw(rp, 0);
  }
  r().gpu.queue.submit(encoder.finish());
  const gt::Image image = gt::read_rgba8(device, target);
  // Left of centre the bolt brightens the sky; right of it the box is untouched.
  int bright_left = 0, bright_right = 0;
  // One pixel inside the box stands for the whole right half, so the box must show a single flat
  // colour there. Columns 30 to 34 are left out of both counts, keeping the box's edge from
  // deciding the result.
  const auto box_colour = image.pixel(60, 32);
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      const auto p = image.pixel(x, y);
      if (x < 30 && p[0] > 200 && p[2] > 240) ++bright_left;
      if (x > 34 && p != box_colour) ++bright_right;
    }
  }
  EXPECT_GT(bright_left, 20);
  EXPECT_EQ(bright_right, 0);
  EXPECT_TRUE(gt::matches_reference(image, "client/render/testdata/lightning_classic.png", 3, 0.99));
  EXPECT_TRUE(gt::no_gl_errors(device));
}

}  // namespace
}  // namespace varnok::client::render
