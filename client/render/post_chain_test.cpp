#include "client/render/post_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "client/gpu/testing/headless.h"
#include "client/mesher/formats.h"
#include "client/render/grade.h"
#include "client/render/post_math.h"
#include "client/render/renderer.h"
#include "client/render/testing/test_renderer.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

constexpr uint16_t kStone = 1;
constexpr Light kFullSun = 0xF000;

texture::Atlas stone_atlas() {
  texture::Image stone{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      uint8_t grey = static_cast<uint8_t>(104 + ((x * 7 + y * 13) % 5) * 14 - ((x / 4 + y / 4) % 2) * 20);
      uint8_t* s = &stone.pixels[(y * 16 + x) * 4];
      s[0] = grey, s[1] = grey, s[2] = static_cast<uint8_t>(grey + 6), s[3] = 255;
    }
  }
  return texture::build_atlas({std::nullopt, stone}, 2);
}

mesher::Quad face(uint8_t axis, uint8_t layer, uint8_t positive, uint8_t u, uint8_t v, uint8_t du, uint8_t dv) {
  mesher::Quad q;
  q.corner_light = {kFullSun, kFullSun, kFullSun, kFullSun};
  q.corner_occlusion = {3, 3, 3, 3};
  q.material = kStone;
  q.axis = axis;
  q.layer = layer;
  q.positive = positive;
  q.u = u, q.v = v, q.du = du, q.dv = dv;
  return q;
}

class PostChainTest : public testing::RendererFixture {
 protected:
  void SetUp() override {}
  void scene(uint32_t width, uint32_t height) {
    ASSERT_NO_FATAL_FAILURE(make(gpu::TextureFormat::Rgba8UnormSrgb));
    r().replace_atlas(stone_atlas());
    r().fog_far = 160.0f;
    r().fog_vertical = 160.0f;
    resize(width, height);
    camera_.chunk = {0, 0, 0};
    camera_.local = {8, 8, 5};
    camera_.fov = 70.0f * 3.14159265f / 180.0f;
  }

  // A stone wall 7 blocks ahead filling the view, and a pillar 3 blocks ahead (right of centre on
// the screen: looking along +z, +x is to the left), `shift` cells further left.
  static std::vector<mesher::Quad> wall_and_pillar(uint8_t shift = 0) {
    return {
        face(2, 24, 0, 0, 0, 48, 48),                                      // the wall, facing the camera
        face(2, 12, 0, static_cast<uint8_t>(18 + shift), 0, 3, 48),        // the pillar's front
        face(2, 14, 1, static_cast<uint8_t>(18 + shift), 0, 3, 48),        // its back
        face(0, static_cast<uint8_t>(18 + shift), 0, 0, 12, 48, 3),        // its left side
        face(0, static_cast<uint8_t>(20 + shift), 1, 0, 12, 48, 3),        // its right side
    };
  }
  // The wall and pillar uploaded as the client does, in the richest mode with shadows, the
  // camera close before the pillar and the sun low across the wall.
  void shadowed_wall_scene() {
    ASSERT_NO_FATAL_FAILURE(scene(96, 64));
    r().upload_chunk_mesh({0, 0, 0}, {.opaque = wall_and_pillar()});
    r().lighting_mode = 2;
    r().shadow_quality = 1;
    camera_.local = {8, 8, 1};
    const float l = std::sqrt(0.6f * 0.6f + 0.5f * 0.5f + 0.6f * 0.6f);
    r().sun_direction = {0.6f / l, -0.5f / l, 0.6f / l};
  }
  void add_wall_and_pillar() {
    const std::vector<mesher::Quad> quads = wall_and_pillar();
    auto vertices = mesher::pack_quad_vertices(quads);
    auto bytes = std::as_bytes(std::span(vertices));
    r().chunk_meshes[{0, 0, 0}] = ChunkMesh{
        .main = r().gpu.device.create_buffer_init(
            {.label = "chunk-vertices", .size = bytes.size(), .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST},
            bytes),
        .main_index_count = 6 * static_cast<uint32_t>(quads.size())};
  }

  // A new surface of another size, as a window resize brings.
  void resize(uint32_t width, uint32_t height) {
    width_ = width, height_ = height;
    target_ = r().gpu.device.create_texture({.label = "surface",
                                             .size = {width, height, 1},
                                             .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                             .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
    view_ = r().gpu.device.create_view(target_);
  }

  gt::Image draw() {
    r().render_frame(view_, camera_, width_, height_);
    return gt::read_rgba8(r().gpu.device, target_);
  }

  uint32_t width_ = 0, height_ = 0;
  gpu::Texture target_;
  gpu::TextureView view_;
  Camera camera_;
};

TEST_F(PostChainTest, BeautifulRecordsTheChainsPassesAndLeavingDropsIt) {
  ASSERT_NO_FATAL_FAILURE(scene(3, 5));
  r().lighting_mode = 2;
  r().shadow_quality = 2;
  gpu::CommandBuffer frame = r().encode_frame(view_, camera_, 3, 5);
  EXPECT_EQ(frame.pass_labels(),
            (std::vector<std::string>{"shadow-cascade", "shadow-cascade", "shadow-cascade", "world", "post-fog",
                                      "post-threshold", "post-blur-h", "post-blur-v", "post-composite", "viewmodel"}));
  ASSERT_TRUE(r().post_chain);
  EXPECT_EQ(r().post_chain->bloom_a.width, 1u);
  EXPECT_EQ(r().post_chain->bloom_a.height, 2u);
  ASSERT_TRUE(r().post_chain->shadows);
  EXPECT_EQ(r().post_chain->shadows->resolution(), 2048u);
  EXPECT_TRUE(r().post_chain->grade.built);

  // Shadows off: the chain is rebuilt without cascades.
  r().shadow_quality = 0;
  frame = r().encode_frame(view_, camera_, 3, 5);
  EXPECT_EQ(frame.pass_labels().front(), "world");
  ASSERT_TRUE(r().post_chain);
  EXPECT_FALSE(r().post_chain->shadows);

  r().lighting_mode = 1;
  frame = r().encode_frame(view_, camera_, 3, 5);
  EXPECT_FALSE(r().post_chain);
  EXPECT_EQ(frame.pass_labels(), (std::vector<std::string>{"world", "viewmodel"}));
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
}

TEST_F(PostChainTest, PillarShadowOnAStoneWallMatchesItsReference) {
  ASSERT_NO_FATAL_FAILURE(scene(96, 64));
  add_wall_and_pillar();
  r().lighting_mode = 2;
  r().shadow_quality = 1;
  camera_.local = {8, 8, 1};
  const float l = std::sqrt(0.6f * 0.6f + 0.5f * 0.5f + 0.6f * 0.6f);
  r().sun_direction = {0.6f / l, -0.5f / l, 0.6f / l};
  gt::Image picture = draw();
  EXPECT_TRUE(gt::matches_reference(picture, "client/render/testdata/pillar_shadow_beautiful.png", 3, 0.99));
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
}

// A shadow map is kept while nothing it is drawn from changes, and each change in what it shows
// (the sun, a caster remeshed into the very buffer it gave back, the camera, a figure passing)
// draws what a whole pass over the cascades draws.
TEST_F(PostChainTest, KeptShadowMapsFollowWhatTheyShow) {
  struct Case {
    const char* change;
    std::function<void()> apply;
  };
  auto figure_at = [](float x) {
    Figure f;
    f.offset = {x, -1.4f, 2.5f};
    f.light = {1, 0, 0, 0};
    return f;
  };
  const Case cases[] = {
      {"the sun moves",
       [this] {
         const float l = std::sqrt(0.3f * 0.3f + 0.5f * 0.5f + 0.6f * 0.6f);
         r().sun_direction = {0.3f / l, -0.5f / l, 0.6f / l};
       }},
      {"the pillar is remeshed a block and a half further",
       [this] { r().upload_chunk_mesh({0, 0, 0}, {.opaque = wall_and_pillar(5)}); }},
      {"the camera steps aside", [this] { camera_.local[0] -= 0.75f; }},
      {"a figure walks past the pillar",
       [this, figure_at] { r().figures.builtin_figures = {figure_at(-0.6f)}; }},
  };
  auto differing = [](const gt::Image& a, const gt::Image& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) n += std::abs(int{a.rgba[i]} - int{b.rgba[i]}) > 1 ? 1 : 0;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_NO_FATAL_FAILURE(shadowed_wall_scene());
    if (std::string(c.change).starts_with("a figure")) r().figures.builtin_figures = {figure_at(0.6f)};
    const gt::Image before = draw();
    if (r().figures.builtin_figures.empty()) {
      const auto again = r().encode_frame(view_, camera_, width_, height_).pass_labels();
      EXPECT_EQ(std::count(again.begin(), again.end(), "shadow-cascade"), 0);
    }

    c.apply();
    const gt::Image after = draw();
    EXPECT_GT(differing(before, after), 20u);
    ASSERT_TRUE(r().post_chain && r().post_chain->shadows);
    r().post_chain->shadows->drawn = {};
    const gt::Image whole = draw();
    EXPECT_EQ(differing(after, whole), 0u);
    EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
  }
}

// A sun that turns a little each frame, as the sky clock turns it, redraws a cascade's map only
// once its turn since that map was drawn would move a shadow by half of the cascade's texel: the
// near cascade, with the finest texels, more often than the far ones, and every one of them in
// the end, however small each frame's turn.
TEST_F(PostChainTest, ATurningSunRedrawsEachMapOnceItsShadowWouldMove) {
  ASSERT_NO_FATAL_FAILURE(shadowed_wall_scene());
  draw();
  ASSERT_TRUE(r().post_chain && r().post_chain->shadows);
  const ShadowCascades& c = *r().post_chain->shadows;
  const std::array<float, 3> start = r().sun_direction;
  const float far_hold = shadow::held_turn(c.fit_state.texel[2]);
  ASSERT_GT(far_hold, shadow::held_turn(c.fit_state.texel[0]));
  // Four far holds' worth of turn, in steps of a quarter of the near hold.
  const float step = 0.25f * shadow::held_turn(c.fit_state.texel[0]);
  const int frames = static_cast<int>(std::ceil(4 * far_hold / step));
  std::array<int, 3> redraws{};
  int frames_without_shadow_passes = 0;
  for (int k = 1; k <= frames; ++k) {
    const float a = static_cast<float>(k) * step;
    r().sun_direction = {start[0] * std::cos(a) - start[2] * std::sin(a), start[1],
                         start[0] * std::sin(a) + start[2] * std::cos(a)};
    std::array<std::array<float, 3>, 3> was{};
    for (size_t i = 0; i < 3; ++i) was[i] = c.drawn[i]->light;
    gpu::CommandBuffer frame = r().encode_frame(view_, camera_, width_, height_);
    const auto labels = frame.pass_labels();
    r().gpu.queue.submit(std::move(frame));
    const auto passes = std::count(labels.begin(), labels.end(), "shadow-cascade");
    frames_without_shadow_passes += passes == 0 ? 1 : 0;
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(::testing::Message() << "frame " << k << ", cascade " << i);
      ASSERT_TRUE(c.drawn[i] && c.light[i]);
      EXPECT_EQ(c.drawn[i]->light, *c.light[i]);
      redraws[i] += c.drawn[i]->light != was[i] ? 1 : 0;
      EXPECT_LE(shadow::turn_between(*c.light[i], r().sun_direction), shadow::held_turn(c.fit_state.texel[i]));
    }
  }
  EXPECT_GE(redraws[2], 3);
  EXPECT_GE(redraws[1], redraws[2]);
  EXPECT_GT(redraws[0], redraws[1]);
  EXPECT_LE(redraws[0], frames / 4);
  EXPECT_GT(frames_without_shadow_passes, frames / 2);

  // A turn past every hold at once redraws them all from the sun itself.
  r().sun_direction = start;
  const auto labels = r().encode_frame(view_, camera_, width_, height_).pass_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "shadow-cascade"), 3);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(*c.light[i], start);
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
}

// A chunk the view does not show still casts onto what it shows; one whose shadow falls where
// nothing in view reads it is left out of the shadow passes, and the picture does not change.
TEST_F(PostChainTest, ShadowPassesDrawOnlyCastersOnWhatTheViewShows) {
  struct Case {
    const char* caster;
    ChunkPos pos;
    bool shows;
  };
  const Case cases[] = {
      {"a roof over the camera's head, its shadow on the wall's top", {0, 1, -1}, true},
      {"a roof far behind and aside, its shadow on nothing in view", {-6, 0, -2}, false},
  };
  auto shadow_draws = [this](gt::Image& picture) {
    r().post_chain->shadows->drawn = {};
    r().gpu.queue.record_pass_costs(true);
    picture = draw();
    uint32_t draws = 0;
    for (const gpu::PassCost& pass : r().gpu.queue.take_pass_costs()) {
      if (pass.label == "shadow-cascade") draws += pass.draws;
    }
    r().gpu.queue.record_pass_costs(false);
    return draws;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caster);
    ASSERT_NO_FATAL_FAILURE(shadowed_wall_scene());
    draw();
    gt::Image before, after;
    const uint32_t draws_before = shadow_draws(before);
    r().upload_chunk_mesh(c.pos, {.opaque = {face(1, 12, 1, 0, 0, 48, 48)}});
    const uint32_t draws_after = shadow_draws(after);
    if (c.shows) {
      EXPECT_GT(draws_after, draws_before);
      EXPECT_NE(after.rgba, before.rgba);
    } else {
      EXPECT_EQ(draws_after, draws_before);
      EXPECT_EQ(after.rgba, before.rgba);
    }
    EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
  }
}

// The chain the renderer builds for the richest mode: its water writes depth (the fog pass then
// measures a lake by its own distance, not its bed's, and the effects drawn after the fog sort
// against it), and the stars' pixel size follows the window through each resize.
TEST_F(PostChainTest, RenderersChainWritesFluidDepthAndFollowsAResize) {
  ASSERT_NO_FATAL_FAILURE(scene(64, 32));
  r().lighting_mode = 2;
  r().star_visibility = 1;
  auto star_pixel = [&] {
    auto bytes = r().gpu.queue.read_buffer(r().post_chain->uniforms[post::Fog], 0, sizeof(PostRecord));
    EXPECT_TRUE(bytes);
    PostRecord record;
    if (bytes) std::memcpy(&record, bytes->data(), sizeof(PostRecord));
    return record.stars[3];
  };
  for (uint8_t quality : {0, 2}) {
    SCOPED_TRACE(quality);
    r().shadow_quality = quality;
    draw();
    ASSERT_TRUE(r().post_chain);
    EXPECT_TRUE(r().post_chain->pipelines.fluid->desc.depth_stencil->depth_write_enabled);
    EXPECT_FLOAT_EQ(star_pixel(), camera_.fov / 32);
  }

  resize(48, 96);
  draw();
  EXPECT_FLOAT_EQ(star_pixel(), camera_.fov / 96);
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
}

// The fog pass over a cleared scene (nothing drawn, depth 1): a cloud mark keeps its colour (no
// place fog here) and its alpha; an open-sky mark fogs fully to the sky colour.
TEST_F(PostChainTest, FogPassFogsOpenSkyAndLeavesCloudsToPlaceFog) {
  ASSERT_NO_FATAL_FAILURE(scene(4, 4));
  const gpu::Device& device = r().gpu.device;
  PostChain chain = PostChain::create(device, gpu::TextureFormat::Rgba8UnormSrgb, 0, 4, 4);
  PostFrame f = r().post_frame(camera_);
  f.view_projection = frame_view(camera_, 4, 4).view_projection;
  f.sky = {0.2f, 0.4f, 0.8f};
  f.sun = {0, 0, 0};
  f.fog_far = 100;
  f.fog_vertical = 100;
  f.fog_grid = {128, 0, 1, -8000};  // no place fog
  chain.write_uniforms(device.queue(), f);
  auto fogged = [&](float alpha) {
    gpu::CommandEncoder encoder = device.create_command_encoder("fog-test");
    encoder.begin_render_pass({.label = "clear",
                               .color_attachments = {{.view = chain.scene.view, .clear_value = {0.9, 0.1, 0.1, alpha}}},
                               .depth_attachment = gpu::RenderPassDepthAttachment{.view = chain.depth_view}});
    chain.encode_fog(device, encoder, r().place_fog.buffer, r().clouds.star_bins, r().clouds.star_list);
    device.queue().submit(encoder.finish());
    return gt::read_rgba16f(device, chain.fogged.texture);
  };
  const std::vector<float> cloud = fogged(0);
  ASSERT_EQ(cloud.size(), 64u);
  EXPECT_NEAR(cloud[0], 0.9f, 2e-3);
  EXPECT_NEAR(cloud[1], 0.1f, 2e-3);
  EXPECT_EQ(cloud[3], 0.0f);
  const std::vector<float> sky = fogged(1);
  EXPECT_NEAR(sky[0], 0.2f, 2e-3);  // half floats
  EXPECT_NEAR(sky[1], 0.4f, 2e-3);  // half floats
  EXPECT_NEAR(sky[2], 0.8f, 2e-3);  // half floats
  EXPECT_EQ(sky[3], 1.0f);
  EXPECT_TRUE(gt::no_gl_errors(device));
}

// The composite's highlight roll-off over the whole range of scene light, through the real bloom
// and composite passes onto an sRGB surface: every byte is the CPU twin's roll-off of what the
// pass read (the fogged scene and the bloom, as stored) to within one step. Grey and two hues
// take the shared peak path and the per-channel share apart.
TEST_F(PostChainTest, CompositeRollsHighlightsOffAsItsCpuTwinOverTheWholeRange) {
  ASSERT_NO_FATAL_FAILURE(scene(4, 4));
  const gpu::Device& device = r().gpu.device;
  PostChain chain = PostChain::create(device, gpu::TextureFormat::Rgba8UnormSrgb, 0, 4, 4);
  chain.write_uniforms(device.queue(), r().post_frame(camera_));
  ASSERT_TRUE(chain.plain_composite);  // the identity grade takes the short composite
  auto surface = device.create_texture({.label = "tonemap-surface",
                                        .size = {4, 4, 1},
                                        .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                        .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
  auto surface_view = device.create_view(surface);
  std::vector<float> levels{0, 0.001f, 0.2f, 0.5f, 0.79f, 0.8f, 0.8001f, 0.81f, 0.9f};
  for (float x = 1.0f; x < 2000.0f; x *= 1.25f) levels.push_back(x);
  levels.push_back(65000.0f);  // near the largest half float
  const std::array<std::array<float, 3>, 3> hues{{{1, 1, 1}, {1, 0.6f, 0.2f}, {0.3f, 1, 0.05f}}};
  for (const auto& hue : hues) {
    for (float level : levels) {
      SCOPED_TRACE("level " + std::to_string(level) + " hue " + std::to_string(hue[1]));
      gpu::CommandEncoder encoder = device.create_command_encoder("tonemap-test");
      encoder.begin_render_pass(
          {.label = "fill",
           .color_attachments = {{.view = chain.fogged.view,
                                  .clear_value = {level * hue[0], level * hue[1], level * hue[2], 2}}}});
      chain.encode_bloom_and_composite(device, encoder, surface_view, r().place_fog.buffer, r().clouds.star_bins,
                                       r().clouds.star_list);
      device.queue().submit(encoder.finish());
      const std::vector<float> fogged = gt::read_rgba16f(device, chain.fogged.texture);
      const std::vector<float> glow = gt::read_rgba16f(device, chain.bloom_a.texture);
      const gt::Image out = gt::read_rgba8(device, surface);
      std::array<float, 3> lit{};
      for (int c = 0; c < 3; ++c) lit[c] = fogged[c] + post::kBloomIntensity * glow[c];
      const std::array<float, 3> display = post::tonemap(lit);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(out.pixel(1, 1)[c], grade::srgb_byte(display[c]), 1) << "channel " << c << " of " << lit[c];
      }
    }
  }
  EXPECT_TRUE(gt::no_gl_errors(device));
}

// The bloom's blur through its two real passes: one across, then one down, each a five-tap
// Gaussian held to the edge. Two points of light, one by the left edge and one on the bottom
// row, spread as the CPU's separable blur spreads them; an axis mixed up or an edge not held
// shows at once.
TEST_F(PostChainTest, BloomBlurSpreadsLightAcrossThenDownHeldToTheEdges) {
  ASSERT_NO_FATAL_FAILURE(scene(4, 4));
  const gpu::Device& device = r().gpu.device;
  PostChain chain = PostChain::create(device, gpu::TextureFormat::Rgba8UnormSrgb, 0, 32, 32);
  chain.write_uniforms(device.queue(), r().post_frame(camera_));
  constexpr uint32_t kSide = 16;  // the bloom targets' side
  ASSERT_EQ(chain.bloom_a.width, kSide);
  ASSERT_EQ(chain.bloom_a.height, kSide);
  struct Spot {
    uint32_t x, y;
    uint16_t half;  // the light as a half float
    float value;
  };
  const std::array<Spot, 2> spots{{{1, 6, 0x4800, 8.0f}, {10, 15, 0x4000, 2.0f}}};
  std::vector<uint16_t> texels(kSide * kSide * 4, 0);
  std::vector<float> light(kSide * kSide, 0);
  for (const Spot& s : spots) {
    for (int c = 0; c < 3; ++c) texels[(s.y * kSide + s.x) * 4 + c] = s.half;
    light[s.y * kSide + s.x] = s.value;
  }
  auto spot_texture = device.create_texture({.label = "bloom-spots",
                                             .size = {kSide, kSide, 1},
                                             .format = gpu::TextureFormat::Rgba16Float,
                                             .usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::COPY_DST});
  device.queue().write_texture(spot_texture, 0, {0, 0, 0}, std::as_bytes(std::span(texels)), kSide * 8, kSide,
                               {kSide, kSide, 1});
  gpu::CommandEncoder encoder = device.create_command_encoder("blur-test");
  const auto pass = [&](const char* label, const gpu::RenderPipeline& pipeline, const gpu::TextureView& from,
                        const gpu::TextureView& to, uint32_t uniform) {
    chain.draw_pass(device, encoder,
                    {.label = label, .pipeline = &pipeline, .source = from, .target = to,
                     .fog_cells = r().place_fog.buffer, .star_bins = r().clouds.star_bins,
                     .star_list = r().clouds.star_list, .uniform = uniform});
  };
  pass("post-blur-h", chain.blur_across, device.create_view(spot_texture), chain.bloom_b.view, post::BlurH);
  pass("post-blur-v", chain.blur_down, chain.bloom_b.view, chain.bloom_a.view, post::BlurV);
  device.queue().submit(encoder.finish());
  const std::vector<float> blurred = gt::read_rgba16f(device, chain.bloom_a.texture);
  ASSERT_EQ(blurred.size(), size_t{kSide} * kSide * 4);

  // The CPU's blur: the same taps along x, then along y, a tap past the edge reading the edge.
  const std::array<float, 5> w{0.227027f, 0.194594f, 0.121621f, 0.054054f, 0.016216f};
  const auto along = [&](const std::vector<float>& in, bool down) {
    std::vector<float> out(in.size(), 0);
    const auto at = [&](int x, int y) {
      const int last = static_cast<int>(kSide) - 1;
      return in[std::clamp(y, 0, last) * kSide + std::clamp(x, 0, last)];
    };
    for (int y = 0; y < static_cast<int>(kSide); ++y) {
      for (int x = 0; x < static_cast<int>(kSide); ++x) {
        float sum = at(x, y) * w[0];
        for (int i = 1; i < 5; ++i) {
          sum += (down ? at(x, y + i) + at(x, y - i) : at(x + i, y) + at(x - i, y)) * w[i];
        }
        out[y * kSide + x] = sum;
      }
    }
    return out;
  };
  const std::vector<float> expected = along(along(light, false), true);
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    SCOPED_TRACE("texel " + std::to_string(i % kSide) + ", " + std::to_string(i / kSide));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(blurred[i * 4 + c], expected[i], 2e-3f + expected[i] * 2e-3f);
  }
  EXPECT_TRUE(gt::no_gl_errors(device));
}

// The short fog pass works the haze out as the square of the reach: a frame whose fog curve is
// another power takes the whole pass, and where the short one runs it draws the whole one's
// picture. The wall stands well inside the fog, where the curve shows.
TEST_F(PostChainTest, ShortFogPassRunsOnlyForTheSquareFogCurve) {
  ASSERT_NO_FATAL_FAILURE(shadowed_wall_scene());
  r().fog_far = 12.0f;
  r().fog_vertical = 12.0f;
  auto fog_pipelines = [&] {
    std::vector<std::string> out;
    for (const gpu::RecordedDraw& d : r().encode_frame(view_, camera_, width_, height_).draws()) {
      if (d.pass == "post-fog") out.push_back(d.pipeline);
    }
    return out;
  };
  struct Case {
    float curve;
    float stars;  // stars in the sky call for the whole pass whatever the curve
    const char* pipeline;
  };
  std::vector<gt::Image> pictures;
  for (const Case c : {Case{2, 0, "post-fog-plain"}, Case{2, 1, "post-fog"}, Case{3, 0, "post-fog"}}) {
    SCOPED_TRACE(c.pipeline + std::string(" for the curve ") + std::to_string(c.curve));
    r().fog_curve = c.curve;
    r().star_visibility = c.stars;
    EXPECT_EQ(fog_pipelines(), std::vector<std::string>{c.pipeline});
    pictures.push_back(draw());
  }
  int worst = 0, apart = 0;
  for (size_t i = 0; i < pictures[0].rgba.size(); ++i) {
    worst = std::max(worst, std::abs(pictures[0].rgba[i] - pictures[1].rgba[i]));
    apart = std::max(apart, std::abs(pictures[0].rgba[i] - pictures[2].rgba[i]));
  }
  EXPECT_LE(worst, 1);
  EXPECT_GT(apart, 8);
  // The stone wall behind the haze, not a frame of fog alone.
  const std::array<uint8_t, 4> wall = pictures[0].pixel(20, 32);
  const std::array<uint8_t, 4> thinner = pictures[2].pixel(20, 32);
  EXPECT_LT(wall[0], 200);
  EXPECT_NE(wall[2], thinner[2]);
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
}

TEST(PostRecord, CarriesTheFramesValues) {
  PostFrame f;
  f.view_projection = identity_matrix();
  f.view_projection[0] = 2;
  f.sky = {0.1f, 0.2f, 0.3f};
  f.fog_far = 100;
  f.fog_vertical = 50;
  f.light_direction = {0, -1, 0};
  f.sun = {1, 0.5f, 0.25f};
  f.grade[0] = 1.5f;
  f.fov = 1.0f;
  f.surface_height = 70000;
  const PostRecord r = post::record(f, {0.5f, 0.25f}, {1, 0.6f});
  EXPECT_FLOAT_EQ(r.inverse_view_projection[0], 0.5f);
  EXPECT_EQ(r.sky[3], 100);
  EXPECT_EQ(r.fog_up, 50);
  EXPECT_EQ(r.sun[3], 0.6f);
  EXPECT_EQ(r.intensity, 0.35f);
  EXPECT_EQ(r.exposure, 1.5f);
  EXPECT_EQ(r.graded, 1.0f);
  EXPECT_FLOAT_EQ(r.stars[3], 1.0f / 1080);
  EXPECT_FLOAT_EQ(r.disc[0], 1.6f);
  // The per-pixel terms the shader takes ready-made.
  EXPECT_FLOAT_EQ(r.fog_scale[0], 1e-4f);
  EXPECT_FLOAT_EQ(r.fog_scale[1], 4e-4f);
  EXPECT_FLOAT_EQ(r.fog_scale[2], 1e-4f);
  EXPECT_EQ(r.toward_sun, (std::array<float, 4>{0, 1, 0, 0}));
  EXPECT_FLOAT_EQ(r.scattered[1], (0.5f - 0.2f) * 0.6f);
  EXPECT_FLOAT_EQ(r.bloom_gain[0], 0.35f * 1.5f);
  EXPECT_EQ(r.bloom_gain[1], 1.5f);
  f.light_direction = {0, 0, -2};  // a direction of any length gives the unit one
  EXPECT_EQ(post::record(f, {}, {}).toward_sun, (std::array<float, 4>{0, 0, 1, 0}));
  f.grade = grade::kIdentity;
  EXPECT_EQ(post::record(f, {}, {}).graded, 0.0f);
}

}  // namespace
}  // namespace varnok::client::render
