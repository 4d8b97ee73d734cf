#include "client/render/clouds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "client/gpu/testing/headless.h"
#include "client/mesher/formats.h"
#include "client/render/renderer.h"
#include "client/render/shaders.h"
#include "client/render/testing/test_renderer.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

wire::CloudDeckSpec test_deck(float cell) {
  return {.base = 120,
          .thickness = 40,
          .cell = cell,
          .detail = 2,
          .frequency = 0.012f,
          .octaves = 1,
          .towers = 0,
          .drift = {0, 0},
          .evolve = 0,
          .colour = {1, 1, 1},
          .shade = {0.6f, 0.65f, 0.75f}};
}

class CloudsTest : public testing::RendererFixture {
 protected:
  Clouds& c() { return r().clouds; }

  CloudFrame frame(uint32_t width, uint32_t height, float pixel_angle = 0.001f) {
    CloudFrame f;
    f.view_projection = frame_view(camera_, width, height).view_projection;
    f.camera = {camera_.local[0], camera_.local[1], camera_.local[2]};
    f.width = width;
    f.height = height;
    f.light_direction = {0.0f, -0.9701425f, 0.2425356f};
    f.pixel_angle = pixel_angle;
    f.fog_distance = 400;
    return f;
  }

  // A sunlit floor a block up the chunk, filling the view of a camera looking down at it.
  void lit_floor() {
    mesher::Quad floor;
    floor.corner_light = {0xF000, 0xF000, 0xF000, 0xF000};
    floor.corner_occlusion = {3, 3, 3, 3};
    floor.axis = 1;
    floor.layer = 3;
    floor.positive = 1;
    floor.du = 48;
    floor.dv = 48;
    const mesher::Quad quads[] = {floor};
    auto vertices = mesher::pack_quad_vertices(quads);
    const auto bytes = std::as_bytes(std::span(vertices));
    r().chunk_meshes[{0, 0, 0}] = ChunkMesh{
        .main = r().gpu.device.create_buffer_init({.label = "floor", .size = bytes.size(),
                                                   .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST},
                                                  bytes),
        .main_index_count = 6};
    camera_.local = {8, 6, 8};
    camera_.pitch = -1.3f;
  }

  // A whole cover of cloud with its floor at height `base`.
  void overcast_deck(float base) {
    c().deck = wire::CloudDeckSpec{.base = base, .thickness = 20, .cell = 8, .frequency = 0.02f, .colour = {1, 1, 1}};
    c().quality = 3;
    c().weather = CloudWeather{.cover = 1};
  }

  // The mean of r + g + b over the middle 4 x 4 pixels of a frame drawn into `target`.
  int centre_brightness(const testing::TestTarget& target) {
    r().render_frame(target.view, camera_, 16, 16);
    const gt::Image image = gt::read_rgba8(r().gpu.device, target.texture);
    int sum = 0;
    for (uint32_t y = 6; y < 10; ++y) {
      for (uint32_t x = 6; x < 10; ++x) sum += image.pixel(x, y)[0] + image.pixel(x, y)[1] + image.pixel(x, y)[2];
    }
    return sum / 16;
  }

  void write_uniforms() {
    r().gpu.queue.write_buffer(c().uniform_buffer, 0, std::as_bytes(std::span(&c().uniforms, 1)));
  }

  // Runs `body` as a fragment entry of the deck's shader over a float target of the given size
  // (the deck's bind group bound) and reads the four floats of every pixel back.
  std::vector<float> probe(const std::string& body, uint32_t width, uint32_t height) {
    const gpu::Device& device = r().gpu.device;
    std::string source = shader_source("clouds.glsl");
    source += "\n#ifdef STAGE_FRAGMENT\n#ifdef probe_main\nvoid probe_main() {\n" + body + "\n}\n#endif\n#endif\n";
    auto module = device.create_shader_module({.label = "cloud-probe", .source = source});
    auto layout = device.create_pipeline_layout({.label = "cloud-probe", .bind_group_layouts = {c().deck_layout}});
    auto pipeline = device.create_render_pipeline({.label = "cloud-probe",
                                                   .layout = layout,
                                                   .vertex_module = module,
                                                   .fragment_module = module,
                                                   .fragment_entry = "probe_main",
                                                   .targets = {{.format = gpu::TextureFormat::Rgba32Float}}});
    if (!pipeline) {
      ADD_FAILURE() << pipeline.error().to_string();
      return {};
    }
    auto target = device.create_texture({.label = "probe",
                                         .size = {width, height, 1},
                                         .format = gpu::TextureFormat::Rgba32Float,
                                         .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
    gpu::CommandEncoder encoder = device.create_command_encoder("probe");
    {
      gpu::RenderPass pass =
          encoder.begin_render_pass({.label = "probe", .color_attachments = {{.view = device.create_view(target)}}});
      pass.set_pipeline(*pipeline);
      pass.set_bind_group(0, c().deck_group);
      pass.draw(3);
    }
    device.queue().submit(encoder.finish());
    return read_floats(target);
  }

  std::vector<float> read_floats(const gpu::Texture& texture) {
    auto bytes = r().gpu.device.queue().read_texture(texture, 0);
    if (!bytes) {
      ADD_FAILURE() << bytes.error();
      return {};
    }
    std::vector<float> out(bytes->size() / 4);
    std::memcpy(out.data(), bytes->data(), out.size() * 4);
    return out;
  }

  // The occupancy and the deck pass (its float variant) over a float colour and depth target.
  struct Deck {
    std::vector<float> colour;  // four a pixel
    std::vector<float> depth;
  };
  Deck draw_deck(uint32_t width, uint32_t height) {
    const gpu::Device& device = r().gpu.device;
    auto colour = device.create_texture({.label = "deck-colour",
                                         .size = {width, height, 1},
                                         .format = gpu::TextureFormat::Rgba16Float,
                                         .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
    auto depth = device.create_texture({.label = "deck-depth",
                                        .size = {width, height, 1},
                                        .format = gpu::TextureFormat::Depth32Float,
                                        .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
    gpu::CommandEncoder encoder = device.create_command_encoder("deck");
    c().draw_occupancy(encoder);
    {
      gpu::RenderPass pass = encoder.begin_render_pass(
          {.label = "deck",
           .color_attachments = {{.view = device.create_view(colour)}},
           .depth_attachment = gpu::RenderPassDepthAttachment{.view = device.create_view(depth)}});
      pass.set_pipeline(c().deck_pipelines[1]);
      pass.set_bind_group(0, c().deck_group);
      pass.draw(3);
    }
    device.queue().submit(encoder.finish());
    return {gt::read_rgba16f(device, colour), read_floats(depth)};
  }

  Camera camera_ = testing::test_camera();
};

TEST_F(CloudsTest, ShaderHashesEqualTheirCpuTwinsBitForBit) {
  const std::vector<float> out = probe(R"(
    ivec2 px = ivec2(gl_FragCoord.xy);
    vec2 cell = vec2(px - 32);
    precise vec2 p = vec2(px) * 0.37 - 11.3;
    vec4 h = hash4(cell, 7.0);
    out_colour = vec4(hash2(cell, 91.0), value2(p, 53.0), h.y, h.w);)",
                                       64, 64);
  ASSERT_EQ(out.size(), 64u * 64 * 4);
  int mismatches = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const float* got = &out[(y * 64 + x) * 4];
      const float cx = static_cast<float>(x - 32), cy = static_cast<float>(y - 32);
      const float px = static_cast<float>(x) * 0.37f - 11.3f, py = static_cast<float>(y) * 0.37f - 11.3f;
      const auto h = clouds::hash4(cx, cy, 7);
      const float want[4] = {clouds::hash2(cx, cy, 91), clouds::value2(px, py, 53), h[1], h[3]};
      for (int k = 0; k < 4; ++k) {
        if (std::bit_cast<uint32_t>(got[k]) != std::bit_cast<uint32_t>(want[k]) && ++mismatches < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << " value " << k << ": " << got[k] << " vs " << want[k];
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(CloudsTest, WeatherComesFromTheGridAndFadesOverHalfACellOutside) {
  auto grid = std::make_shared<CloudMap>();
  grid->origin_x = 0;
  grid->origin_z = 0;
  grid->cell = 10;
  grid->size = 2;
  grid->cover = {51, 255, 102};  // one short: the last cell reads 0
  grid->stratocumulus = {255, 255, 255, 255};
  c().upload_weather(r().gpu.queue, grid);
  c().weather = CloudWeather{.cover = 0.2f, .darkness = 0.4f, .cumulonimbus = 0.6f};
  c().prepare(r().gpu.device, r().gpu.queue, frame(32, 32));
  ASSERT_EQ(c().uniforms.map, (clouds::Vec4{0, 0, 10, 2}));
  const std::vector<float> out = probe(R"(
    const vec2 points[5] = vec2[5](vec2(5, 5), vec2(22.5, 5), vec2(25, 5), vec2(20, 5), vec2(15, 15));
    Weather w = weather_at(points[min(int(gl_FragCoord.x), 4)]);
    out_colour = vec4(w.cover, w.darkness, w.stratocumulus, w.cumulonimbus);)",
                                       5, 1);
  ASSERT_EQ(out.size(), 20u);
  const float want[5][4] = {
      {0.2f, 0, 1, 0},           // inside, cell (0, 0)
      {0.6f, 0.2f, 0.5f, 0.3f},  // a quarter cell outside: the mean of the edge cell and the plain state
      {0.2f, 0.4f, 0, 0.6f},     // half a cell outside: the plain state
      {1, 0, 1, 0},              // on the edge: the grid's
      {0, 0, 1, 0},              // the cell past the short cover grid reads 0
  };
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[i * 4 + k], want[i][k], 2e-3) << "point " << i << " share " << k;
  }
}

TEST_F(CloudsTest, AGridIsUploadedOnlyWhenTheObjectChanges) {
  auto a = std::make_shared<CloudMap>(CloudMap{.cell = 4, .size = 3, .cover = {1, 2, 3}});
  auto copy = std::make_shared<CloudMap>(*a);
  const gpu::Queue& q = r().gpu.queue;
  c().upload_weather(q, a);
  c().upload_weather(q, a);
  EXPECT_EQ(c().map_uploads, 1u);
  c().upload_weather(q, copy);  // equal contents, another object
  EXPECT_EQ(c().map_uploads, 2u);
  c().upload_weather(q, nullptr);
  c().upload_weather(q, nullptr);
  EXPECT_EQ(c().map_uploads, 2u);
  EXPECT_EQ(c().map, nullptr);
  c().prepare(r().gpu.device, q, frame(8, 8));
  EXPECT_EQ(c().uniforms.map[3], 0.0f);

  // A size byte of 0 still uploads one texel, but the shader is told there is no grid.
  c().upload_weather(q, std::make_shared<CloudMap>(CloudMap{.cell = 4, .size = 0}));
  EXPECT_EQ(c().map_uploads, 3u);
  c().prepare(r().gpu.device, q, frame(8, 8));
  EXPECT_EQ(c().uniforms.map[3], 0.0f);
  // A size past the textures' 16 cells is read as 16.
  c().upload_weather(q, std::make_shared<CloudMap>(CloudMap{.cell = 4, .size = 200, .cover = {1}}));
  c().prepare(r().gpu.device, q, frame(8, 8));
  EXPECT_EQ(c().uniforms.map[3], 16.0f);
  // A grid's highest bytes reach the genera even where the player's weather has none.
  c().upload_weather(q, std::make_shared<CloudMap>(CloudMap{.cell = 4, .size = 2, .cover = {0, 204}, .cumulonimbus = {51}}));
  c().prepare(r().gpu.device, q, frame(8, 8));
  EXPECT_NEAR(c().uniforms.genera[3], 0.8f, 1e-6);
  EXPECT_NEAR(c().uniforms.genera_reach[2], 0.2f, 1e-6);
  EXPECT_EQ(c().uniforms.genera_reach[0], 0.0f);
}

TEST_F(CloudsTest, NumbersTheDeckCannotDrawFallBackToNoDecksValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  wire::CloudDeckSpec deck = test_deck(8);
  deck.base = nan;
  deck.thickness = -inf;
  deck.frequency = inf;
  deck.drift = {nan, inf};
  deck.colour = {nan, 1, 1};
  c().deck = deck;
  c().weather = CloudWeather{.cover = nan, .darkness = 7, .base = inf};
  c().upload_weather(r().gpu.queue, std::make_shared<CloudMap>(CloudMap{.origin_x = nan, .cell = 4, .size = 2}));
  c().prepare(r().gpu.device, r().gpu.queue, frame(64, 64));
  const auto* f = reinterpret_cast<const float*>(&c().uniforms);
  for (size_t i = 0; i < sizeof(clouds::Uniforms) / 4; ++i) EXPECT_TRUE(std::isfinite(f[i])) << "float " << i;
  EXPECT_EQ(c().uniforms.sun[3], 0.0f);
  EXPECT_EQ(c().uniforms.weather[1], 1.0f);
  EXPECT_EQ(c().uniforms.map[3], 0.0f) << "a grid with no place is not read";
  EXPECT_EQ(c().uniforms.colour[3], 16.0f) << "the deck is still drawn (coarse: cubes doubled)";
}

TEST_F(CloudsTest, PrepareSizesTargetsOccupancyAndShade) {
  const gpu::Device& device = r().gpu.device;
  const gpu::Queue& q = r().gpu.queue;
  c().deck = test_deck(8);

  c().quality = 2;  // normal: the occupancy texture grows to hold six levels
  EXPECT_EQ(c().occupancy->desc.size.width, 32u);
  c().prepare(device, q, frame(1920, 1080, 0.001f));
  EXPECT_EQ(c().occupancy->desc.size.width, 467u);
  EXPECT_EQ(c().occupancy->desc.size.height, 118u);
  EXPECT_EQ(c().uniforms.occupancy, (clouds::Vec4{1, 1, 512, 118}));  // camera at (8, 8, 8), cubes of 8
  c().prepare(device, q, frame(1920, 1080, 0.01f));
  EXPECT_EQ(c().occupancy->desc.size.width, 467u) << "the occupancy texture never shrinks";

  c().quality = 1;  // coarse: a quarter in each axis, stars added by the resolve
  c().prepare(device, q, frame(1920, 1080));
  ASSERT_TRUE(c().half);
  EXPECT_EQ(c().half->width, 480u);
  EXPECT_EQ(c().half->height, 270u);
  EXPECT_EQ(c().uniforms.stars[3], 0.0f);
  const gpu::Texture kept = c().half->colour;
  c().prepare(device, q, frame(1920, 1080));
  EXPECT_EQ(c().half->colour, kept) << "targets of the same size are kept";
  c().prepare(device, q, frame(1921, 1081));
  EXPECT_EQ(c().half->width, 481u);
  EXPECT_EQ(c().half->height, 271u);
  c().prepare(device, q, frame(0, 0));
  EXPECT_FALSE(c().half) << "a minimised window draws the deck at full size";
  EXPECT_EQ(c().uniforms.stars[3], 0.0f);

  c().quality = 3;  // fine: halved cubes at full size, the deck draws the stars
  c().prepare(device, q, frame(1920, 1080));
  EXPECT_FALSE(c().half);
  EXPECT_EQ(c().uniforms.colour[3], 4.0f);
  EXPECT_EQ(c().uniforms.shade[3], 2.0f);  // small cube: large over detail
  EXPECT_EQ(c().uniforms.stars[3], 1.0f);

  // The shade map: a 4096-block square around the camera for the world pass.
  camera_.local = {100, 8, -2049};
  c().prepare(device, q, frame(64, 64));
  EXPECT_EQ(c().uniforms.shadow, (clouds::Vec4{-1952, -4112, 4096, 0}));
  EXPECT_EQ(c().shade_relative, (std::array<float, 4>{-2052, -2063, 1.0f / 4096, 112}));
  EXPECT_EQ(c().shade_strength(), 0.85f);
  CloudFrame simple = frame(64, 64);
  simple.lighting_mode = 0;
  c().prepare(device, q, simple);
  EXPECT_EQ(c().shade_strength(), 0.0f);

  // No deck: nothing marched, nothing to place.
  c().deck.reset();
  c().prepare(device, q, frame(64, 64));
  EXPECT_EQ(c().uniforms.colour[3], 0.0f);
  EXPECT_EQ(c().uniforms.occupancy, (clouds::Vec4{0, 0, 0, 0}));
  EXPECT_EQ(c().shade_strength(), 0.0f);
  EXPECT_FALSE(c().half);
}

TEST_F(CloudsTest, FramePassesFollowTheDeckAndTheLightingMode) {
  auto target = testing::test_target(r(), 64);
  auto labels = [&] { return r().encode_frame(target.view, camera_, 64, 64).pass_labels(); };
  using Labels = std::vector<std::string>;
  r().lighting_mode = 1;
  EXPECT_EQ(labels(), (Labels{"world", "viewmodel"})) << "no deck: the sky alone, inside the world pass";
  c().deck = test_deck(8);
  c().quality = 2;
  EXPECT_EQ(labels(), (Labels{"cloud-shade", "cloud-occupancy", "clouds-half", "world", "viewmodel"}));
  EXPECT_EQ(labels(), (Labels{"world", "viewmodel"})) << "nothing changed: the kept images are drawn again";
  r().lighting_mode = 0;
  EXPECT_EQ(labels(), (Labels{"clouds-half", "world", "viewmodel"})) << "the field is the same: its images are kept";
  camera_.local[1] += 1;
  EXPECT_EQ(labels(), (Labels{"cloud-occupancy", "clouds-half", "world", "viewmodel"})) << "the camera's texel";
  c().quality = 3;
  EXPECT_EQ(labels(), (Labels{"cloud-occupancy", "world", "viewmodel"}));
  // The world pass's frame record carries the shade placement.
  r().lighting_mode = 1;
  labels();
  Globals g = r().globals(r().frame);
  EXPECT_EQ(g.cloud_shadow, c().shade_relative);
  EXPECT_EQ(g.cloud_shadow_light[0], 0.85f);
}

// The shade map is the deck seen from below: cloud where the columns hold any, stronger at the
// crowns, nothing in the gaps.
TEST_F(CloudsTest, ShadeMapCoversWhatTheCoverAsksFor) {
  auto target = testing::test_target(r(), 16);
  c().deck = test_deck(8);
  auto shaded_share = [&](float cover) {
    c().weather = CloudWeather{.cover = cover};
    r().render_frame(target.view, camera_, 16, 16);
    auto bytes = r().gpu.queue.read_texture(c().shade_texture, 0);
    EXPECT_TRUE(bytes);
    int shaded = 0, in_range = 0;
    for (std::byte b : *bytes) {
      const int v = std::to_integer<int>(b);
      shaded += v != 0;
      in_range += v == 0 || v >= 114;  // 0.45 and up
    }
    EXPECT_EQ(in_range, 256 * 256);
    return static_cast<double>(shaded) / (256 * 256);
  };
  const double clear = shaded_share(0), broken = shaded_share(0.5f), overcast = shaded_share(1);
  EXPECT_LT(clear, broken);
  EXPECT_LT(broken, overcast);
  EXPECT_GT(overcast, 0.8);
  EXPECT_LT(clear, 0.5);
}

// The world pass reads the shade map along the sun's ray: a floor under an overcast deck loses
// its direct sunlight in Classic, and Simple ignores the deck.
TEST_F(CloudsTest, AnOvercastDeckShadesTheFloorBelow) {
  ASSERT_NO_FATAL_FAILURE(make(gpu::TextureFormat::Rgba8Unorm));
  lit_floor();
  auto target = testing::test_target(r(), 16);
  auto centre = [&] { return centre_brightness(target); };
  r().lighting_mode = 1;
  const int open = centre();
  overcast_deck(40);
  const int shaded = centre();
  EXPECT_GT(open, 100);
  EXPECT_LT(shaded, open - 60);
  r().lighting_mode = 0;
  const int simple_shaded = centre();
  c().deck.reset();
  EXPECT_EQ(simple_shaded, centre());
}

// A lone floor cannot shade itself: the richest mode's cascades, fitted around a camera looking
// steeply or straight down under a high, a slanting and an overhead sun, leave it exactly what
// the frame without them draws, with the deck's shade or without it, both in the frame that
// draws the maps and in the next, which keeps them. The floor faces each sun squarely enough
// (0.5 and more) that the cascades' band and the plain shadow term both give it the whole sun.
TEST_F(CloudsTest, ALoneFloorIsLitUnderTheCascadesAsWithoutThem) {
  ASSERT_NO_FATAL_FAILURE(make(gpu::TextureFormat::Rgba8Unorm));
  lit_floor();
  r().lighting_mode = 2;
  auto target = testing::test_target(r(), 16);
  struct Case {
    const char* what;
    float pitch;
    std::array<float, 3> sun;
    bool deck;
  };
  const std::array<float, 3> high{0.0f, -0.9701425f, 0.2425356f}, slanting{0.0f, -0.5f, 0.8660254f},
      overhead{0.0f, -1.0f, 0.0f};
  const float straight_down = -1.5707964f;
  const Case cases[] = {
      {"high sun", -1.3f, high, false},
      {"high sun under the deck", -1.3f, high, true},
      {"slanting sun", -1.3f, slanting, false},
      // The deck leaves the floor only the sky's light here, about 0.3 of the open floor's.
      {"slanting sun under the deck", -1.3f, slanting, true},
      {"overhead sun, camera straight down", straight_down, overhead, false},
      {"overhead sun under the deck, camera straight down", straight_down, overhead, true},
  };
  std::map<std::string, int> brightness;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    camera_.pitch = k.pitch;
    r().sun_direction = k.sun;
    if (k.deck) {
      overcast_deck(40);
    } else {
      c().deck.reset();
    }
    r().shadow_quality = 0;
    const int without = centre_brightness(target);
    const gt::Image plain = gt::read_rgba8(r().gpu.device, target.texture);
    EXPECT_GT(without, 20) << "the floor, not a black frame";
    brightness[k.what] = without;
    r().shadow_quality = 1;
    for (const char* frame : {"maps drawn", "maps kept"}) {
      SCOPED_TRACE(frame);
      EXPECT_EQ(centre_brightness(target), without);
      const gt::Image shadowed = gt::read_rgba8(r().gpu.device, target.texture);
      int worst = 0;
      for (size_t i = 0; i < plain.rgba.size(); ++i) worst = std::max(worst, std::abs(plain.rgba[i] - shadowed.rgba[i]));
      EXPECT_LE(worst, 1);
    }
    // The floor is in the first cascade's map: the map, not its absence, leaves it lit.
    ASSERT_TRUE(r().post_chain && r().post_chain->shadows);
    auto depths = r().gpu.queue.read_texture(r().post_chain->shadows->texture, 0);
    ASSERT_TRUE(depths);
    const size_t layer = size_t{r().post_chain->shadows->resolution()} * r().post_chain->shadows->resolution();
    ASSERT_GE(depths->size(), layer * sizeof(float));
    std::vector<float> first(layer);
    std::memcpy(first.data(), depths->data(), layer * sizeof(float));
    EXPECT_GT(std::count_if(first.begin(), first.end(), [](float d) { return d < 1.0f; }), 0);
  }
  // The deck's shade shows in every pair.
  EXPECT_LT(brightness["high sun under the deck"], brightness["high sun"] - 30);
  EXPECT_LT(brightness["slanting sun under the deck"], brightness["slanting sun"] / 2);
}

// In the richest mode the terrain takes the pipeline without the deck's shade only in a frame
// without a deck, and that draws what the shaded pipeline draws where the deck cannot shade the
// floor (it hangs below it).
TEST_F(CloudsTest, TheRichestModeLeavesTheShadeOutOnlyWithoutADeck) {
  ASSERT_NO_FATAL_FAILURE(make(gpu::TextureFormat::Rgba8Unorm));
  lit_floor();
  r().lighting_mode = 2;
  r().shadow_quality = 1;
  r().tint_any = false;
  auto target = testing::test_target(r(), 16);
  auto opaque_pipeline = [&] {
    for (const gpu::RecordedDraw& d : r().encode_frame(target.view, camera_, 16, 16).draws()) {
      if (d.pass == "world") return d.pipeline;
    }
    return std::string();
  };
  struct Case {
    std::optional<float> deck_base;  // none: no deck
    const char* pipeline;
  };
  std::vector<gt::Image> pictures;
  // Nothing sways here: every form is the still one.
  for (const Case c : {Case{std::nullopt, "world-untinted-unshaded-still"}, Case{-40.0f, "world-untinted-still"},
                       Case{40.0f, "world-untinted-still"}}) {
    SCOPED_TRACE(c.pipeline);
    if (c.deck_base) overcast_deck(*c.deck_base);
    EXPECT_EQ(opaque_pipeline(), c.pipeline);
    EXPECT_GT(centre_brightness(target), 20);  // the floor, not a black frame
    pictures.push_back(gt::read_rgba8(r().gpu.device, target.texture));
  }
  int worst = 0;
  for (size_t i = 0; i < pictures[0].rgba.size(); ++i) {
    worst = std::max(worst, std::abs(pictures[0].rgba[i] - pictures[1].rgba[i]));
  }
  EXPECT_LE(worst, 1);
  c().deck.reset();
  EXPECT_EQ(opaque_pipeline(), "world-untinted-unshaded-still");
}

TEST_F(CloudsTest, WithoutADeckEveryPixelIsTheSkyAlongItsRay) {
  c().prepare(r().gpu.device, r().gpu.queue, frame(32, 24));
  ASSERT_EQ(c().uniforms.colour[3], 0.0f);
  Deck deck = draw_deck(32, 24);
  const std::vector<float> sky = probe("out_colour = vec4(sky_along(ray_direction(v_ndc)), 1.0);", 32, 24);
  ASSERT_EQ(deck.colour.size(), sky.size());
  for (size_t i = 0; i < 32 * 24; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(deck.colour[i * 4 + k], sky[i * 4 + k], 2e-3) << i;
    EXPECT_EQ(deck.colour[i * 4 + 3], 1.0f) << "sky mark";
    EXPECT_EQ(deck.depth[i], 1.0f);
  }
  // A painted sky, not a flat clear: the zenith is deeper than the horizon (with the sun set,
  // so that its glow does not light the zenith).
  camera_.pitch = 1.2f;
  CloudFrame night = frame(32, 24);
  night.light_direction = {0.0f, 0.9701425f, 0.2425356f};
  c().prepare(r().gpu.device, r().gpu.queue, night);
  Deck up = draw_deck(32, 24);
  EXPECT_GT(deck.colour[(12 * 32 + 16) * 4], 0.3f);
  EXPECT_LT(up.colour[(0 * 32 + 16) * 4], deck.colour[(12 * 32 + 16) * 4] - 0.05f);
}

// The occupancy only lets the march skip cells it would have walked through: the deck is the
// same with it and without it, over every genus and a grid of weather.
TEST_F(CloudsTest, SkippingClearCellsChangesNoPixel) {
  c().deck = test_deck(8);
  c().quality = 2;
  c().seed = 5;
  c().weather = CloudWeather{.cover = 0.5f, .stratocumulus = 0.6f, .altocumulus = 0.7f, .cumulonimbus = 0.8f};
  c().upload_weather(r().gpu.queue, std::make_shared<CloudMap>(CloudMap{
                                        .origin_x = -300, .origin_z = 0, .cell = 60, .size = 4,
                                        .cover = std::vector<uint8_t>(16, 230), .darkness = std::vector<uint8_t>(16, 90)}));
  camera_.local = {8, 90, 8};
  camera_.pitch = 0.35f;
  camera_.yaw = 0.6f;
  c().prepare(r().gpu.device, r().gpu.queue, frame(64, 36, 1.2217305f / 36));
  ASSERT_GT(c().uniforms.occupancy[2], 0.0f);
  const Deck with = draw_deck(64, 36);
  // The occupancy found both clear cells and cloud in the finest level.
  const std::vector<float> texels = read_floats(c().occupancy);
  const uint32_t width = c().occupancy->desc.size.width, side = c().occupancy_plan.sides[0];
  int clear = 0, cloudy = 0;
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 1; x < 1 + side; ++x) {
      const float* t = &texels[(y * width + x) * 4];
      const bool empty = t[1] <= t[0] && t[3] <= t[2];
      clear += empty;
      cloudy += !empty;
    }
  }
  EXPECT_GT(clear, 10);
  EXPECT_GT(cloudy, 10);
  c().uniforms.occupancy = {0, 0, 0, 0};
  write_uniforms();
  const Deck without = draw_deck(64, 36);
  int clouds = 0, differ = 0;
  for (size_t i = 0; i < 64 * 36; ++i) {
    clouds += with.colour[i * 4 + 3] == 0.0f;
    bool same = with.depth[i] == without.depth[i];
    for (int k = 0; k < 4; ++k) same = same && std::abs(with.colour[i * 4 + k] - without.colour[i * 4 + k]) <= 1e-3f;
    differ += !same;
  }
  EXPECT_GT(clouds, 200) << "the view holds cloud";
  EXPECT_LT(clouds, 64 * 36 - 200) << "and sky";
  EXPECT_EQ(differ, 0);
}

TEST_F(CloudsTest, ALevelRayWalksTheSlabOnlyFromInsideIt) {
  c().deck = test_deck(8);
  c().quality = 3;
  c().weather = CloudWeather{.cover = 1};
  c().prepare(r().gpu.device, r().gpu.queue, frame(8, 8));
  // Pixel x: 0 inside the slab, 1 above it, 2 below it; the ray is level (y under 0.00001).
  const std::vector<float> out = probe(R"(
    vec2 slab = deck_slab();
    float heights[3] = float[3](g.sun_direction.w + g.sun.w * 0.2, slab.y + 1.0, slab.x - 1.0);
    vec3 origin = vec3(4.0, heights[min(int(gl_FragCoord.x), 2)], 4.0);
    Hit h = march(origin, normalize(vec3(1.0, 0.000005, 0.3)), g.quality.x);
    out_colour = vec4(h.hit ? 1.0 : 0.0, h.t, h.normal.x, h.normal.y);)",
                                       3, 1);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out[0], 1.0f) << "an overcast deck stops a level ray inside it";
  EXPECT_LT(out[1], 3000.0f);
  EXPECT_EQ(out[4], 0.0f);
  EXPECT_EQ(out[8], 0.0f);
}

TEST_F(CloudsTest, ACameraInsideACloudSeesTheInCloudTintAtDepthOne) {
  c().deck = test_deck(8);
  c().quality = 3;
  c().weather = CloudWeather{.cover = 1};
  c().prepare(r().gpu.device, r().gpu.queue, frame(32, 24));
  // Find a column that holds cloud a little above the floor.
  const std::vector<float> found = probe(R"(
    vec2 centre = (floor(gl_FragCoord.xy) + 0.5) * g.colour.w;
    float y = g.sun_direction.w + g.sun.w * 0.2;
    out_colour = vec4(inside(column_at(centre, 1.0, y, y), y) ? 1.0 : 0.0);)",
                                         32, 32);
  int cloudy = -1;
  for (int i = 0; i < 32 * 32 && cloudy < 0; ++i) cloudy = found[i * 4] > 0.5f ? i : -1;
  ASSERT_GE(cloudy, 0) << "an overcast deck has cloud somewhere";
  camera_.local = {(static_cast<float>(cloudy % 32) + 0.5f) * 4, 120 + 40 * 0.2f, (static_cast<float>(cloudy / 32) + 0.5f) * 4};
  c().prepare(r().gpu.device, r().gpu.queue, frame(32, 24));
  Deck deck = draw_deck(32, 24);
  const std::array<float, 3> sun{1, 1, 1}, sky{0.42f, 0.6f, 0.83f}, shade{0.6f, 0.65f, 0.75f};
  for (size_t i = 0; i < 32 * 24; ++i) {
    for (int k = 0; k < 3; ++k) {
      const float tint = ((sun[k] + shade[k]) * 0.5f) * 0.6f + sky[k] * 0.4f;
      EXPECT_NEAR(deck.colour[i * 4 + k], tint, 2e-3) << i;
    }
    EXPECT_EQ(deck.colour[i * 4 + 3], 0.0f) << "cloud mark";
    EXPECT_EQ(deck.depth[i], 1.0f);
  }
}

TEST_F(CloudsTest, StarsShineAlongTheirDirectionsOnlyWhileVisible) {
  c().reset_stars(r().gpu.queue, 1234);
  ASSERT_GT(c().star_entries, 2047u);
  const clouds::StarBins bins = clouds::bin_stars(*c().stars, {0, 0, 0});
  // A star away from the poles, so that a quarter turn moves it well away.
  std::array<uint32_t, 4> star{};
  for (const auto& e : bins.list) {
    if (std::abs(std::bit_cast<float>(e[2])) < 0.5f) {
      star = e;
      break;
    }
  }
  c().prepare(r().gpu.device, r().gpu.queue, frame(8, 8));
  c().uniforms.disc = {std::bit_cast<float>(star[0]), std::bit_cast<float>(star[1]), std::bit_cast<float>(star[2]), 0};
  const std::string body = "out_colour = vec4(stars_along(normalize(g.disc.xyz), 0.0005), 1.0);";
  c().uniforms.stars = {1, 1, 0, 1};
  write_uniforms();
  const std::vector<float> lit = probe(body, 1, 1);
  EXPECT_GT(lit[0] + lit[1] + lit[2], 0.3f);
  c().uniforms.stars = {0, 1, 0, 1};
  write_uniforms();
  const std::vector<float> dark = probe(body, 1, 1);
  EXPECT_EQ(dark[0] + dark[1] + dark[2], 0.0f);
  // A quarter turn of the day moves the sky away from that direction.
  c().uniforms.stars = {1, 0, 1, 1};
  write_uniforms();
  const std::vector<float> turned = probe(body, 1, 1);
  EXPECT_LT(turned[0] + turned[1] + turned[2], 0.5f * (lit[0] + lit[1] + lit[2]));
}

// Whole frames through the renderer, at the deck's reduced size with its occupancy, and the
// star field at night.
class CloudPictures : public CloudsTest {
 protected:
  gt::Image draw(uint32_t width, uint32_t height) {
    auto texture = r().gpu.device.create_texture(
        {.label = "surface",
         .size = {width, height, 1},
         .format = r().target_format,
         .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
    r().render_frame(r().gpu.device.create_view(texture), camera_, width, height);
    return gt::read_rgba8(r().gpu.device, texture);
  }
  // Pixels of white cloud and of blue sky: a picture with many of both is neither empty nor
  // overcast.
  static std::pair<int, int> cloud_and_sky(const gt::Image& image) {
    int white = 0, blue = 0;
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      const uint8_t* p = &image.rgba[i];
      if (p[0] > 180 && p[2] - p[0] < 30) ++white;
      if (p[2] > p[0] + 50) ++blue;
    }
    return {white, blue};
  }
};

TEST_F(CloudPictures, DeckSeenFromBelowMatchesItsReference) {
  ASSERT_NO_FATAL_FAILURE(make(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 1;
  r().fog_far = 400;
  r().sun_direction = {0.0f, -0.5f, 0.8660254f};  // behind the camera: the sides facing it are lit
  c().deck = test_deck(8);
  c().quality = 2;
  c().seed = 99;
  c().weather = CloudWeather{.cover = 0.55f};
  camera_.local = {8, 64, 8};
  camera_.pitch = 0.45f;
  gt::Image image = draw(128, 72);
  EXPECT_TRUE(gt::matches_reference(image, "client/render/testdata/cloud_deck.png", 3, 0.98));
  // Both sky and cloud are in the picture: it is neither empty nor overcast.
  const auto [white, blue] = cloud_and_sky(image);
  EXPECT_GT(white, 300);
  EXPECT_GT(blue, 300);
}

// The shade map, the occupancy and the reduced deck are drawn again only when what they show
// changes: after each change the frame is the one a renderer that redraws them all draws.
TEST_F(CloudPictures, KeptImagesFollowEveryChangeOfTheirInputs) {
  ASSERT_NO_FATAL_FAILURE(make(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 1;
  r().fog_far = 400;
  r().sun_direction = {0.0f, -0.5f, 0.8660254f};
  c().deck = test_deck(8);
  c().quality = 1;  // the reduced deck and its resolve
  c().seed = 99;
  c().weather = CloudWeather{.cover = 0.55f};
  camera_.local = {8, 64, 8};
  camera_.pitch = 0.45f;
  uint32_t width = 96, height = 56;
  struct Frame {
    gt::Image picture;
    std::vector<std::byte> shade;
    std::vector<float> occupancy;
  };
  auto frame_now = [&] {
    Frame f{draw(width, height), {}, read_floats(c().occupancy)};
    auto shade = r().gpu.queue.read_texture(c().shade_texture, 0);
    EXPECT_TRUE(shade);
    if (shade) f.shade = *shade;
    return f;
  };
  auto redrawn_whole = [&] {
    c().shade_drawn.clear();
    c().occupancy_drawn.clear();
    c().camera_drawn.clear();
    c().half_drawn.clear();
    return frame_now();
  };
  const auto map = std::make_shared<CloudMap>(CloudMap{.origin_x = -100, .origin_z = 100, .cell = 50, .size = 2,
                                                       .cover = {255, 0, 255, 0}, .darkness = {200, 0, 0, 200}});
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"nothing", [] {}},
      {"the sun moves", [&] { r().sun_direction = {0.3f, -0.6f, 0.7416198f}; }},
      {"the camera turns", [&] { camera_.yaw += 0.2f; }},
      {"the camera crosses a cube", [&] { camera_.local[0] += 9; }},
      {"the camera climbs", [&] { camera_.local[1] += 3; }},
      {"the cover grows", [&] { c().weather->cover = 0.8f; }},
      {"a grid of weather arrives", [&] { c().upload_weather(r().gpu.queue, map); }},
      {"the deck starts to drift", [&] {
         c().deck->drift = {6, -3};
         c().seconds += 2.5f;
       }},
      {"time passes on a drifting deck", [&] { c().seconds += 2.5f; }},
      {"the window grows", [&] { width = 120; }},
      {"the deck is drawn at half size", [&] { c().quality = 2; }},
  };
  Frame before = frame_now();
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    const Frame kept = frame_now();
    const Frame whole = redrawn_whole();
    EXPECT_EQ(kept.picture.rgba, whole.picture.rgba);
    EXPECT_EQ(kept.shade, whole.shade);
    EXPECT_EQ(kept.occupancy, whole.occupancy);
    if (std::string_view(what) != "nothing") {
      EXPECT_NE(kept.picture.rgba, before.picture.rgba) << "the change shows";
    }
    before = whole;
  }
  // Still sky and cloud: the frames compared above are not empty.
  const auto [white, blue] = cloud_and_sky(before.picture);
  EXPECT_GT(white, 100);
  EXPECT_GT(blue, 100);
}

// The deckless sky interpolates its ray from the triangle's corners: through the real frame it
// paints what the sky along each pixel's own unprojected ray is, glow and disc included.
TEST_F(CloudPictures, TheSkyWithoutADeckIsTheSkyAlongEachPixelsRay) {
  ASSERT_NO_FATAL_FAILURE(make(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 1;
  r().sun_direction = {0.05f, -0.25f, -0.96698f};  // the sun just above the view's centre
  camera_.pitch = 0.2f;
  const uint32_t w = 96, h = 64;
  const gt::Image frame = draw(w, h);
  const std::vector<float> sky = probe("out_colour = vec4(sky_along(ray_direction(v_ndc)), 1.0);", w, h);
  ASSERT_EQ(sky.size(), size_t{w} * h * 4);
  int worst = 0, disc = 0;
  for (uint32_t i = 0; i < w * h; ++i) {
    for (int k = 0; k < 3; ++k) {
      const int expected = static_cast<int>(std::lround(std::clamp(sky[i * 4 + k], 0.0f, 1.0f) * 255.0f));
      worst = std::max(worst, std::abs(expected - frame.rgba[i * 4 + k]));
    }
    disc += frame.rgba[i * 4] == 255 && frame.rgba[i * 4 + 2] == 255;
  }
  EXPECT_LE(worst, 1);
  EXPECT_GT(disc, 0) << "the sun's disc is in view";
  EXPECT_GT(std::abs(frame.pixel(w / 2, h - 1)[0] - frame.pixel(w / 2, 0)[0]), 10) << "a gradient, not a clear";
}

// The sky turns from the horizon's colour to the zenith's with the elevation's sine to the power
// 0.55, which the shader works out without a power: through the real frame, from below the
// horizon to straight up, every pixel is within one step of the law itself. The sun is set, so
// that only the gradient shows; a bright sky makes every error of the curve its largest.
TEST_F(CloudPictures, TheSkyTurnsToTheZenithByItsPowerLaw) {
  ASSERT_NO_FATAL_FAILURE(make(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 1;
  r().sky_colour = {1.0f, 0.9f, 0.8f};
  r().sun_direction = {0.0f, 0.9701425f, 0.2425356f};
  const uint32_t w = 16, h = 160;
  const std::string law = R"(
    vec3 d = ray_direction(v_ndc);
    vec3 horizon = g.sky.xyz;
    vec3 zenith = horizon * vec3(0.52, 0.66, 0.96);
    vec3 c = d.y > 0.0 ? mix(horizon, zenith, pow(min(d.y, 1.0), 0.55)) : horizon;
    out_colour = vec4(c, 1.0);
  )";
  auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  int lowest = 255, highest = 0;
  for (const float pitch : {0.55f, 1.0f}) {
    SCOPED_TRACE(pitch);
    camera_.pitch = pitch;
    const gt::Image frame = draw(w, h);
    const std::vector<float> sky = probe(law, w, h);
    ASSERT_EQ(sky.size(), size_t{w} * h * 4);
    int worst = 0;
    for (uint32_t i = 0; i < w * h; ++i) {
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(byte(sky[i * 4 + k]) - frame.rgba[i * 4 + k]));
      lowest = std::min<int>(lowest, frame.rgba[i * 4]);
      highest = std::max<int>(highest, frame.rgba[i * 4]);
    }
    EXPECT_LE(worst, 1);
  }
  // The frames run from the horizon's colour to the zenith's.
  EXPECT_GE(highest, 254);
  EXPECT_LT(lowest, 200);
}

// The reduced deck's short resolve leaves out the stars and the rainbow when the sky shows
// neither; a sky that shows the faintest stars takes the full one, over the same picture.
TEST_F(CloudPictures, TheShortResolveDrawsTheFullOnesPicture) {
  ASSERT_NO_FATAL_FAILURE(make(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 1;
  r().fog_far = 400;
  r().sun_direction = {0.0f, -0.5f, 0.8660254f};
  c().deck = test_deck(8);
  c().quality = 1;
  c().seed = 99;
  c().weather = CloudWeather{.cover = 0.55f};
  camera_.local = {8, 64, 8};
  camera_.pitch = 0.45f;
  // A frame's kept images count as drawn once it is recorded: it is submitted, as every frame is.
  auto resolve_pipeline = [&] {
    auto target = testing::test_target(r(), 64);
    gpu::CommandBuffer frame = r().encode_frame(target.view, camera_, 64, 64);
    std::string pipeline = "none";
    for (const gpu::RecordedDraw& d : frame.draws()) {
      if (d.pipeline.starts_with("clouds-resolve")) pipeline = d.pipeline;
    }
    r().gpu.queue.submit(std::move(frame));
    return pipeline;
  };
  r().star_visibility = 0;
  EXPECT_EQ(resolve_pipeline(), "clouds-resolve-plain");
  const gt::Image plain = draw(64, 64);
  r().star_visibility = 1e-6f;
  EXPECT_EQ(resolve_pipeline(), "clouds-resolve");
  const gt::Image full = draw(64, 64);
  EXPECT_EQ(plain.rgba, full.rgba);
  const auto [white, blue] = cloud_and_sky(plain);
  EXPECT_GT(white, 100);
  EXPECT_GT(blue, 100);
  // The richest mode leaves the stars to its post chain: the short resolve whatever the sky.
  r().lighting_mode = 2;
  r().shadow_quality = 0;
  EXPECT_EQ(resolve_pipeline(), "clouds-resolve-plain");
}

TEST_F(CloudPictures, StarFieldAtNightMatchesItsReference) {
  ASSERT_NO_FATAL_FAILURE(make(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 0;
  r().sky_colour = {0.01f, 0.015f, 0.04f};
  r().sun_colour = {0, 0, 0};
  r().sun_direction = {0.0f, 0.9701425f, 0.2425356f};  // below the horizon
  r().star_visibility = 1;
  c().reset_stars(r().gpu.queue, 77);
  camera_.pitch = 0.9f;
  gt::Image image = draw(128, 72);
  EXPECT_TRUE(gt::matches_reference(image, "client/render/testdata/star_field.png", 3, 0.995));
  int bright = 0;
  for (uint32_t i = 0; i < 128 * 72; ++i) bright += image.rgba[i * 4 + 2] > 60;
  EXPECT_GT(bright, 10) << "stars show";
  EXPECT_LT(bright, 128 * 72 / 4) << "as points";
  // The richest mode adds them after its fog instead, over the same sky.
  r().lighting_mode = 2;
  r().shadow_quality = 0;
  gt::Image fogged = draw(128, 72);
  int bright_after_fog = 0;
  for (uint32_t i = 0; i < 128 * 72; ++i) bright_after_fog += fogged.rgba[i * 4 + 2] > 60;
  EXPECT_GT(bright_after_fog, 10);
  r().lighting_mode = 0;
  r().star_visibility = 0;
  gt::Image day = draw(128, 72);
  bright = 0;
  for (uint32_t i = 0; i < 128 * 72; ++i) bright += day.rgba[i * 4 + 2] > 60;
  EXPECT_EQ(bright, 0);
}

}  // namespace
}  // namespace varnok::client::render
