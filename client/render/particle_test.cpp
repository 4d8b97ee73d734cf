/*
 * Checks ParticlePass from grouping on the CPU to pixels on the target. The axes test needs no
 * device; the others share a fixture that builds a renderer and then a fresh pass. Pictures go in
 * through set_picture, records through upload, and the tests then look at the runs, the instance
 * bytes read back, or an image compared with a stored reference. For drawing, upload and
 * write_view come before draw, and a frame is rendered first because the pass loads its colour and
 * depth.
 */
#include "client/render/particle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "client/gpu/testing/headless.h"
#include "client/render/renderer.h"
#include "client/render/testing/test_renderer.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

ContentHash hash_of(uint8_t first) {
  ContentHash h;
  h.bytes[0] = first;
  return h;
}

ParticleDraw record(float x, std::optional<ContentHash> picture = std::nullopt) {
  return {{x, 0, 4, 0.5f}, {1, 1, 1, 1}, 1, picture};
}

TEST(ParticleAxes, RightAndUpFollowTheLook) {
  auto [right, up] = particle_axes(0, 0);
  EXPECT_NEAR(right[0], -1, 1e-6);
  EXPECT_NEAR(up[1], 1, 1e-6);
  // The bindings name the returned pair's own members, so std::tie can assign the second result
  // into them.
  std::tie(right, up) = particle_axes(0.3f, 1.5707964f);
  EXPECT_NEAR(std::abs(right[0]) + std::abs(right[2]), 0, 1e-6) << "no right looking straight up";
  EXPECT_NEAR(std::abs(up[0]) + std::abs(up[1]) + std::abs(up[2]), 0, 1e-6);
}

class ParticlePassTest : public testing::RendererFixture {
 protected:
  void SetUp() override {
    // A fatal failure in make() returns from SetUp here, so the pass is not created from a
    // renderer that failed to build.
    ASSERT_NO_FATAL_FAILURE(make());
    pass_ = ParticlePass::create(r());
  }
  ParticlePass pass_;
};

TEST_F(ParticlePassTest, RunsArePlainFirstThenByPictureKeepingInputOrder) {
  const ContentHash a = hash_of(1), b = hash_of(2);
  // The x values double as input positions. Plain records 1 and 3 come first, then picture a with
  // 2, then picture b with 0 and 4, which gives the half-open runs [0, 2), [2, 3) and [3, 5).
  const ParticleDraw records[] = {record(0, b), record(1), record(2, a), record(3), record(4, b)};
  pass_.upload(r(), records);
  EXPECT_EQ(pass_.count, 5u);
  EXPECT_EQ(pass_.runs, (std::vector<ParticleRun>{{std::nullopt, 0, 2}, {a, 2, 3}, {b, 3, 5}}));
  auto bytes = r().gpu.queue.read_buffer(pass_.instances, 0, 5 * 36);
  ASSERT_TRUE(bytes);
  std::vector<float> xs;
  for (int i = 0; i < 5; ++i) {
    float x = 0;
    // Instances are 36 bytes apart and x is the first float of each, so the third x is read at
    // byte 72.
    std::memcpy(&x, bytes->data() + i * 36, 4);
    xs.push_back(x);
  }
  EXPECT_EQ(xs, (std::vector<float>{1, 3, 2, 0, 4}));

  // Records beyond 8192 are dropped, and the run must end at the capped count, not at 10000.
  std::vector<ParticleDraw> many(10000, record(0));
  pass_.upload(r(), many);
  EXPECT_EQ(pass_.count, 8192u);
  EXPECT_EQ(pass_.runs, (std::vector<ParticleRun>{{std::nullopt, 0, 8192}}));
  // An empty upload has to clear the previous count and runs, otherwise the old particles would be
  // drawn again.
  pass_.upload(r(), {});
  EXPECT_EQ(pass_.count, 0u);
  EXPECT_TRUE(pass_.runs.empty());
}

TEST_F(ParticlePassTest, PicturesAreKeptByHashAndShortPixelsRefused) {
  const std::vector<uint8_t> pixels(2 * 2 * 4, 255);
  pass_.set_picture(r(), hash_of(1), pixels, 2, 2);
  const gpu::BindGroup first = pass_.pictures.at(hash_of(1));
  pass_.set_picture(r(), hash_of(1), pixels, 2, 2);
  EXPECT_NE(pass_.pictures.at(hash_of(1)), first) << "replaced";
  // A 2 x 3 picture needs 24 bytes and only 16 are given. The 0 x 2 one below has bytes enough, so
  // it is the zero side that gets it refused.
  pass_.set_picture(r(), hash_of(2), pixels, 2, 3);
  pass_.set_picture(r(), hash_of(3), pixels, 0, 2);
  EXPECT_EQ(pass_.pictures.size(), 1u);
}

// Plain discs in a row with fading opacity, one picture half cut away, and a pictured particle
// whose picture never arrived (a plain disc), over the sky of an empty world.
TEST_F(ParticlePassTest, DiscsAndPicturesMatchTheirReference) {
  constexpr uint32_t kSide = 64;
  gpu::Texture target = r().gpu.device.create_texture(
      {.label = "surface",
       .size = {kSide, kSide, 1},
       .format = r().target_format,
       .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
  gpu::TextureView view = r().gpu.device.create_view(target);
  Camera camera;
  camera.local = {8, 8, 8};
  camera.fov = 70.0f * 3.14159265f / 180.0f;
  r().fog_far = 40;
  r().fog_vertical = 40;
  // Paints the sky and leaves behind the depth view and view_projection that the particle pass
  // uses further down.
  r().render_frame(view, camera, kSide, kSide);

  // A red arrow-ish picture: the left half clear.
  std::vector<uint8_t> picture(8 * 8 * 4, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 4; x < 8; ++x) {
      // Four bytes a pixel, rows of eight: x = 4, y = 1 starts at byte 48. Pixels not visited stay
      // zero, alpha included.
      uint8_t* p = &picture[(y * 8 + x) * 4];
      p[0] = 230, p[1] = y < 4 ? 40 : 200, p[2] = 30, p[3] = 255;
    }
  }
  pass_.set_picture(r(), hash_of(7), picture, 8, 8);
  std::vector<ParticleDraw> records;
  // x runs from 1.6 down to -1.6 in steps of 0.8 while opacity climbs from 0.2 to 1.0.
  for (int i = 0; i < 5; ++i) {
    records.push_back({{1.6f - 0.8f * i, 0.8f, 4, 0.6f}, {1.0f, 0.9f, 0.2f, 0.2f + 0.2f * i}, 1, std::nullopt});
  }
  records.push_back({{0.6f, -0.6f, 3, 1.0f}, {1, 1, 1, 1}, 1, hash_of(7)});
  records.push_back({{-0.8f, -0.6f, 3, 0.8f}, {0.2f, 0.3f, 1.0f, 1}, 0, hash_of(9)});
  // Far away in a cave: fogged towards the cave colour.
  records.push_back({{0, -0.2f, 30, 3.0f}, {1, 1, 1, 1}, 0, std::nullopt});
  pass_.upload(r(), records);
  pass_.write_view(r(), camera, r().frame.view_projection);

  // The render pass lives in its own block so that it is gone before the encoder is finished.
  gpu::CommandEncoder encoder = r().gpu.device.create_command_encoder("particles");
  {
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "world",
         .color_attachments = {{.view = view, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store}},
         .depth_attachment = gpu::RenderPassDepthAttachment{.view = r().depth.view, .load = gpu::LoadOp::Load}});
    pass_.draw(pass, 0);
  }
  r().gpu.queue.submit(encoder.finish());
  const gt::Image image = gt::read_rgba8(r().gpu.device, target);
  EXPECT_TRUE(gt::matches_reference(image, "client/render/testdata/particles_classic.png", 3, 0.99));
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
}

}  // namespace
}  // namespace varnok::client::render
