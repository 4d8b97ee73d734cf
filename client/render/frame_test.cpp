#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "client/gpu/testing/headless.h"
#include "client/mesher/formats.h"
#include "client/render/renderer.h"
#include "client/render/testing/test_renderer.h"
#include "core/log.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

constexpr uint32_t kSide = 64;
constexpr uint16_t kStone = 1;
constexpr uint16_t kWater = 2;
constexpr uint16_t kPlant = 3;
constexpr Light kFullSun = 0xF000;

// A grey, grained 16 x 16 stone picture and a blue water picture.
texture::Atlas scene_atlas() {
  texture::Image stone{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
  texture::Image water{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      uint8_t grey = static_cast<uint8_t>(104 + ((x * 7 + y * 13) % 5) * 14 - ((x / 4 + y / 4) % 2) * 20);
      uint8_t* s = &stone.pixels[(y * 16 + x) * 4];
      s[0] = grey, s[1] = grey, s[2] = static_cast<uint8_t>(grey + 6), s[3] = 255;
      uint8_t* w = &water.pixels[(y * 16 + x) * 4];
      w[0] = 40, w[1] = 90, w[2] = 200, w[3] = 255;
    }
  }
  // A plant whose left half is a hole.
  texture::Image plant{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 8; x < 16; ++x) {
      uint8_t* p = &plant.pixels[(y * 16 + x) * 4];
      p[0] = 30, p[1] = 160, p[2] = 40, p[3] = 255;
    }
  }
  return texture::build_atlas({std::nullopt, stone, water, plant}, 4);
}

// A face across z at cell layer `layer`, facing -z (toward a camera at smaller z), covering the
// whole chunk in x and y.
mesher::Quad wall_quad(uint16_t material, uint8_t layer) {
  mesher::Quad q;
  q.corner_light = {kFullSun, kFullSun, kFullSun, kFullSun};
  q.corner_occlusion = {3, 3, 3, 3};
  q.material = material;
  q.axis = 2;
  q.layer = layer;
  q.du = 48;
  q.dv = 48;
  q.positive = 0;
  return q;
}

class FrameTest : public testing::RendererFixture {
 protected:
  void SetUp() override {}
  // A renderer for a window of `format` with the scene's atlas, and a 64 x 64 surface.
  void scene(gpu::TextureFormat format, uint8_t render_mode = 0, bool line_polygons = true) {
    ASSERT_NO_FATAL_FAILURE(make(format, render_mode, line_polygons));
    r().replace_atlas(scene_atlas());
    r().fog_far = 160.0f;
    r().fog_vertical = 160.0f;
    target_ = r().gpu.device.create_texture(
        {.label = "surface",
         .size = {kSide, kSide, 1},
         .format = format,
         .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
    view_ = r().gpu.device.create_view(target_);
    camera_.chunk = {0, 0, 0};
    camera_.local = {8, 8, 5};
    camera_.fov = 70.0f * 3.14159265f / 180.0f;
  }

  gpu::Buffer upload(std::span<const std::byte> bytes) {
    return r().gpu.device.create_buffer_init(
        {.label = "chunk-vertices", .size = bytes.size(), .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST},
        bytes);
  }

  // A stone wall 3 blocks in front of the camera filling the view.
  void add_wall() {
    const mesher::Quad quads[] = {wall_quad(kStone, 24)};
    auto vertices = mesher::pack_quad_vertices(quads);
    r().chunk_meshes[{0, 0, 0}] =
        ChunkMesh{.main = upload(std::as_bytes(std::span(vertices))), .main_index_count = 6};
  }

  // A fluid pane 1 block in front of the camera, over the whole view.
  void add_pane() {
    mesher::Quad q = wall_quad(kWater, 18);
    auto corners = mesher::quad_corners(q);
    std::vector<mesher::FluidVertex> vertices;
    for (uint8_t k : mesher::emission_order(q)) {
      vertices.push_back({mesher::pack_position_word(corners[k], 2, 0, 3, 0, false),
                          mesher::pack_material_word(kWater, kFullSun), mesher::pack_surface_word(0, 0, 0)});
    }
    ChunkMesh& mesh = r().chunk_meshes.at({0, 0, 0});
    mesh.fluid = upload(std::as_bytes(std::span(vertices)));
    mesh.fluid_index_count = 6;
  }

  gt::Image draw() {
    r().render_frame(view_, camera_, kSide, kSide);
    return gt::read_rgba8(r().gpu.device, target_);
  }

  gpu::Texture target_;
  gpu::TextureView view_;
  Camera camera_;
};

// Sky light 15 on a wall facing the camera: Simple lights it by the face shade alone; Classic
// lights it by the sun, which stands high behind the camera and reaches the face at a slant.
TEST_F(FrameTest, StoneWallInFullSkyLightMatchesItsReferenceInSimpleAndClassic) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb));
  add_wall();
  r().lighting_mode = 0;
  gt::Image simple = draw();
  EXPECT_TRUE(gt::matches_reference(simple, "client/render/testdata/stone_wall_simple.png", 2, 0.99));
  // Not a blank frame: the wall is grey stone, darker than the sky's clear colour.
  auto centre = simple.pixel(32, 32);
  EXPECT_GT(centre[0], 80);
  EXPECT_LT(centre[0], 200);
  EXPECT_NEAR(centre[0], centre[1], 8);

  r().lighting_mode = 1;
  gt::Image classic = draw();
  EXPECT_TRUE(gt::matches_reference(classic, "client/render/testdata/stone_wall_classic.png", 2, 0.99));
  EXPECT_LT(classic.pixel(32, 32)[0] + 8, centre[0]);
}

// A declared opacity of 0 (params.w 1.0) hides the pane; no declared opacity blends at 0.72.
TEST_F(FrameTest, FluidPaneOpacityFollowsTheMaterialTable) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8Unorm));
  add_wall();
  r().lighting_mode = 0;
  gt::Image wall = draw();
  add_pane();

  const FluidOpacity invisible[] = {{kWater, 0.0f}};
  r().set_fluid_opacities(invisible);
  ASSERT_EQ(r().material_tints[kWater].params[3], 1.0f);
  EXPECT_EQ(draw().rgba, wall.rgba);

  const FluidOpacity opaque[] = {{kWater, 1.0f}};
  r().set_fluid_opacities(opaque);
  gt::Image fluid = draw();
  EXPECT_GT(fluid.pixel(32, 32)[2], fluid.pixel(32, 32)[0] + 40);

  r().set_fluid_opacities({});
  ASSERT_EQ(r().material_tints[kWater].params[3], 0.0f);
  gt::Image blended = draw();
  for (auto [x, y] : {std::pair{5u, 5u}, {32u, 32u}, {60u, 40u}}) {
    for (int c = 0; c < 3; ++c) {
      float expected = 0.72f * fluid.pixel(x, y)[c] + 0.28f * wall.pixel(x, y)[c];
      EXPECT_NEAR(blended.pixel(x, y)[c], expected, 2.0f) << x << "," << y << " channel " << c;
    }
  }
}

// One sprite card 3 blocks ahead: unflagged it turns to the camera and shows its opaque half,
// its hole discarded; flagged with a heading along the view it stands edge-on and shows nothing.
TEST_F(FrameTest, SpriteCardsTurnToTheCameraUnlessFlagged) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 0;
  auto draw_sprite = [&](uint32_t flags, float heading) {
    SpriteIn sprite{{8, 7, 8, 2}, {8, 7, 8, heading}, mesher::pack_material_word(kPlant, kFullSun), flags, {}};
    r().chunk_meshes[{0, 0, 0}] = ChunkMesh{.main = upload(std::as_bytes(std::span(&sprite, 1))),
                                            .sprites = upload(std::as_bytes(std::span(&sprite, 1))),
                                            .sprite_count = 1};
    return draw();
  };
  const std::array<uint8_t, 4> sky{107, 153, 212, 255};
  gt::Image facing = draw_sprite(0, 0);
  // The picture reads as drawn: its hole (left half) on the screen's left.
  EXPECT_EQ(facing.pixel(24, 32), sky);
  auto plant = facing.pixel(40, 32);
  EXPECT_GT(plant[1], plant[0] + 60);
  EXPECT_GT(plant[1], plant[2] + 60);
  EXPECT_EQ(facing.pixel(32, 5), sky);  // above the card
  // Turning the camera turns the card with it.
  camera_.yaw = 0.4f;
  camera_.local = {8 + 3 * std::sin(0.4f), 8, 8 - 3 * std::cos(0.4f)};  // still 3 blocks before it
  gt::Image turned = draw_sprite(0, 0);
  camera_.yaw = 0;
  camera_.local = {8, 8, 5};
  EXPECT_EQ(turned.pixel(24, 32), sky);
  EXPECT_GT(turned.pixel(40, 32)[1], turned.pixel(40, 32)[0] + 60);

  gt::Image edge_on = draw_sprite(1, 1.5707964f);
  for (uint32_t x : {20u, 28u, 36u, 44u}) EXPECT_EQ(edge_on.pixel(x, 32), sky) << x;
  // A flagged card keeps its heading: across the view it shows both halves, mirrored or not
  // by the side it is seen from.
  gt::Image fixed = draw_sprite(1, 0);
  EXPECT_NE(fixed.pixel(24, 32), fixed.pixel(40, 32));
}

TEST_F(FrameTest, EmptyWorldClearsToTheSkyAndRecordsWorldThenViewmodel) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 0;
  gpu::Color clear = r().world_clear_colour();
  EXPECT_EQ(clear.r, 0.42);
  EXPECT_EQ(clear.g, 0.6);
  EXPECT_EQ(clear.b, 0.83);
  EXPECT_EQ(clear.a, 1.0);
  gpu::CommandBuffer frame = r().encode_frame(view_, camera_, kSide, kSide);
  EXPECT_EQ(frame.label(), "frame");
  EXPECT_EQ(frame.pass_labels(), (std::vector<std::string>{"world", "viewmodel"}));
  r().gpu.queue.submit(std::move(frame));
  EXPECT_EQ(gt::read_rgba8(r().gpu.device, target_).pixel(10, 50), (std::array<uint8_t, 4>{107, 153, 212, 255}));
  EXPECT_EQ(r().visible_chunks, 0u);

  // A minimised window keeps the depth target and still makes a frame.
  gpu::Texture depth = r().depth.texture;
  gpu::CommandBuffer empty = r().encode_frame(view_, camera_, 0, 0);
  EXPECT_EQ(empty.pass_labels(), (std::vector<std::string>{"world", "viewmodel"}));
  r().gpu.queue.submit(std::move(empty));
  EXPECT_EQ(r().depth.texture, depth);
  EXPECT_EQ(r().depth.width, kSide);
}

// The camera's own place fog tints the cleared sky along a level 512-block path.
TEST_F(FrameTest, PlaceFogAtTheCameraFogsTheClearColour) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8Unorm));
  r().place_fog.set_column(0, 0, FogColumn{.visibility = 3000, .colour = {255, 0, 0}});
  camera_.local = {8, 8, 8};  // the column's centre: the grid gives its full density
  r().render_frame(view_, camera_, kSide, kSide);
  ASSERT_GT(r().fog_grid[1], 0.5f);
  float density = 3.0f / 3000.0f;
  // Both ends carry the camera's density: 1 - exp(-density x 512).
  double hidden = 1.0 - std::exp(-double{density} * 512.0);
  gpu::Color clear = r().world_clear_colour();
  EXPECT_NEAR(clear.r, 0.42 + (1.0 - 0.42) * hidden, 1e-4);
  EXPECT_NEAR(clear.g, 0.6 * (1.0 - hidden), 1e-4);
}

TEST_F(FrameTest, WireframeWithoutLinePolygonsWarnsAndDrawsTextured) {
  log::Capture capture;
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb, 2, false));
  auto warnings = capture.with_message(
      "this adapter cannot draw in wireframe (no POLYGON_MODE_LINE); falling back to textured");
  ASSERT_EQ(warnings.size(), 3u);  // opaque, glass and cutout
  EXPECT_EQ(warnings[0].target, "client::render");
  EXPECT_EQ(warnings[0].field("adapter"), r().gpu.adapter_name);
  EXPECT_EQ(r().pipelines.opaque->desc.primitive.polygon_mode, gpu::PolygonMode::Fill);
  EXPECT_EQ(r().pipelines.opaque->desc.primitive.cull_mode, gpu::CullMode::Back);
  add_wall();
  r().lighting_mode = 0;
  EXPECT_TRUE(gt::matches_reference(draw(), "client/render/testdata/stone_wall_simple.png", 2, 0.99));
}

TEST_F(FrameTest, WireframeWithLinePolygonsDrawsLinesUnculled) {
  log::Capture capture;
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb, 2, true));
  EXPECT_TRUE(capture.events().empty() ||
              capture.with_message("this adapter cannot draw in wireframe (no POLYGON_MODE_LINE); falling back to "
                                   "textured")
                  .empty());
  EXPECT_EQ(r().pipelines.opaque->desc.primitive.polygon_mode, gpu::PolygonMode::Line);
  EXPECT_EQ(r().pipelines.opaque->desc.primitive.cull_mode, gpu::CullMode::None);
  // Sprites are never drawn as lines.
  EXPECT_EQ(r().pipelines.sprites->desc.primitive.polygon_mode, gpu::PolygonMode::Fill);
}

}  // namespace
}  // namespace varnok::client::render
