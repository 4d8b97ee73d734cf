#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "client/gpu/testing/headless.h"
#include "client/mesher/formats.h"
#include "client/render/renderer.h"
#include "client/render/place_fog.h"
#include "client/render/shader_math.h"
#include "client/render/testing/test_renderer.h"
#include "core/model/rig.h"
#include "core/log.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

constexpr uint32_t kSide = 64;
constexpr uint16_t kStone = 1;
constexpr uint16_t kWater = 2;
constexpr uint16_t kPlant = 3;
constexpr uint16_t kWhite = 4;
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
  texture::Image white{std::vector<uint8_t>(16 * 16 * 4, 255), 16, 16};
  return texture::build_atlas({std::nullopt, stone, water, plant, white}, 5);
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

  // The bare sky the deck paints behind everything, for the current camera.
  gt::Image sky() {
    auto meshes = std::move(r().chunk_meshes);
    r().chunk_meshes.clear();
    gt::Image image = draw();
    r().chunk_meshes = std::move(meshes);
    return image;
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
// The chunk upload's buffers draw what the faces say: the same wall as the mesher's data.
TEST_F(FrameTest, UploadedChunkMeshDrawsTheSameWall) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb));
  r().lighting_mode = 0;
  mesher::ChunkMeshData data;
  data.opaque.push_back(wall_quad(kStone, 24));
  r().upload_chunk_mesh({0, 0, 0}, data);
  ASSERT_TRUE(r().chunk_meshes.contains({0, 0, 0}));
  EXPECT_TRUE(gt::matches_reference(draw(), "client/render/testdata/stone_wall_simple.png", 2, 0.99));
}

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
  const gt::Image bare = sky();
  gt::Image facing = draw_sprite(0, 0);
  // The picture reads as drawn: its hole (left half) on the screen's left.
  EXPECT_EQ(facing.pixel(24, 32), bare.pixel(24, 32));
  auto plant = facing.pixel(40, 32);
  EXPECT_GT(plant[1], plant[0] + 60);
  EXPECT_GT(plant[1], plant[2] + 60);
  EXPECT_EQ(facing.pixel(32, 5), bare.pixel(32, 5));  // above the card
  // Turning the camera turns the card with it.
  camera_.yaw = 0.4f;
  camera_.local = {8 + 3 * std::sin(0.4f), 8, 8 - 3 * std::cos(0.4f)};  // still 3 blocks before it
  gt::Image turned = draw_sprite(0, 0);
  const gt::Image turned_sky = sky();
  camera_.yaw = 0;
  camera_.local = {8, 8, 5};
  EXPECT_EQ(turned.pixel(24, 32), turned_sky.pixel(24, 32));
  EXPECT_GT(turned.pixel(40, 32)[1], turned.pixel(40, 32)[0] + 60);

  gt::Image edge_on = draw_sprite(1, 1.5707964f);
  for (uint32_t x : {20u, 28u, 36u, 44u}) EXPECT_EQ(edge_on.pixel(x, 32), bare.pixel(x, 32)) << x;
  // A flagged card keeps its heading: across the view it shows both halves, mirrored or not
  // by the side it is seen from.
  gt::Image fixed = draw_sprite(1, 0);
  EXPECT_NE(fixed.pixel(24, 32), fixed.pixel(40, 32));
}

// A white wall read back as numbers: each lighting rule gives its level times the face shade
// (0.85 across z) and the grain of the cell under the centre pixel.
TEST_F(FrameTest, LightingLevelsOnAWhiteWall) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8Unorm));
  // The centre pixel sees the point (7.967, 7.967, 8), inside cell (23, 23, 24).
  const float grain = cell_variation({7.967f, 7.967f, 8.0f}, {0, 0, -1});
  const std::array<float, 3> hue = [] {
    std::array<float, 3> sky{0.42f + 0.0001f, 0.6f + 0.0001f, 0.83f + 0.0001f};
    float length = std::sqrt(sky[0] * sky[0] + sky[1] * sky[1] + sky[2] * sky[2]);
    return std::array<float, 3>{sky[0] / length * 1.732f, sky[1] / length * 1.732f, sky[2] / length * 1.732f};
  }();
  const float facing = 0.2425356f;  // the default sun's slant onto a face toward -z
  const float t = facing / 0.35f, sun_term = t * t * (3 - 2 * t);
  struct Case {
    const char* name;
    uint8_t lighting_mode;
    uint8_t render_mode;
    Light light;
    uint8_t fine;
    uint8_t occlusion;
    float light_floor;
    std::array<float, 3> expected;  // before the grain
  };
  const Case cases[] = {
      {"simple full sun", 0, 0, kFullSun, 0, 3, 0, {0.85f, 0.85f, 0.85f}},
      {"simple most occluded", 0, 0, kFullSun, 0, 0, 0, {0.85f * 0.35f, 0.85f * 0.35f, 0.85f * 0.35f}},
      {"simple sealed cave", 0, 0, 0, 0, 3, 0, {0.85f / 12, 0.85f / 12, 0.85f / 12}},
      {"simple quarter levels", 0, 0, 0xE000, 3 << 6, 3, 0, {0.85f * 14.75f / 15, 0.85f * 14.75f / 15, 0.85f * 14.75f / 15}},
      {"classic slanting sun", 1, 0, kFullSun, 0, 3, 0, {0.85f * sun_term, 0.85f * sun_term, 0.85f * sun_term}},
      {"classic cave at the light floor", 1, 0, 0, 0, 3, 0.2f, {hue[0] * 0.2f * 0.85f, hue[1] * 0.2f * 0.85f, hue[2] * 0.2f * 0.85f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r().lighting_mode = c.lighting_mode;
    r().light_floor = c.light_floor;
    mesher::Quad q = wall_quad(kWhite, 24);
    q.corner_light = {c.light, c.light, c.light, c.light};
    q.corner_fine = {c.fine, c.fine, c.fine, c.fine};
    q.corner_occlusion = {c.occlusion, c.occlusion, c.occlusion, c.occlusion};
    const mesher::Quad quads[] = {q};
    auto vertices = mesher::pack_quad_vertices(quads);
    r().chunk_meshes[{0, 0, 0}] = ChunkMesh{.main = upload(std::as_bytes(std::span(vertices))), .main_index_count = 6};
    auto pixel = draw().pixel(32, 32);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(pixel[ch], c.expected[ch] * grain * 255.0f, 1.01f) << ch;
  }
  // Flat: grey shade times occlusion, no atlas, no light, no grain.
  r().render_mode = 1;
  r().lighting_mode = 0;
  EXPECT_EQ(draw().pixel(32, 32), (std::array<uint8_t, 4>{217, 217, 217, 255}));
}

// A sealed wall (sun level 0) in thick fog: its fog is the cave colour, the sky's where the
// mesh's open-sky bits say the sky reaches, and between the two across a face that reaches
// from an open boundary plane to a closed one.
TEST_F(FrameTest, SkyFogTakesTheCaveColourWhereNoSkyReaches) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 0;
  r().fog_far = 4.0f;
  r().cave_fog = {1.0f, 0.0f, 0.0f};
  const float grain = cell_variation({7.967f, 7.967f, 8.0f}, {0, 0, -1});
  const float lit = 0.85f / 12 * grain;
  const float amount = sky_fog_amount({-0.033f, -0.033f, 3.0f}, 4.0f, r().fog_vertical, 2.0f);
  mesher::Quad q = wall_quad(kWhite, 24);
  q.corner_light = {0, 0, 0, 0};
  const mesher::Quad quads[] = {q};
  auto vertices = mesher::pack_quad_vertices(quads);
  // Open sky: none, the whole mesh, the -x boundary plane (x cell 0) only.
  for (auto [open_sky, sky] : {std::pair{uint8_t{0}, 0.0f}, {uint8_t{64}, 1.0f}, {uint8_t{1}, 1.0f - 7.967f / 16}}) {
    SCOPED_TRACE(int(open_sky));
    r().chunk_meshes[{0, 0, 0}] =
        ChunkMesh{.main = upload(std::as_bytes(std::span(vertices))), .main_index_count = 6, .open_sky = open_sky};
    auto pixel = draw().pixel(32, 32);
    for (int ch = 0; ch < 3; ++ch) {
      float fog = r().cave_fog[ch] + (r().sky_colour[ch] - r().cave_fog[ch]) * sky;
      EXPECT_NEAR(pixel[ch], (lit + (fog - lit) * amount) * 255.0f, 1.5f) << ch;
    }
  }
}

// Cutout faces near the camera lose their holes; the glass part blends over what lies behind.
TEST_F(FrameTest, CutoutHolesAreDiscardedAndGlassBlends) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 0;
  const gt::Image bare = sky();
  const mesher::Quad quads[] = {wall_quad(kPlant, 24)};
  auto vertices = mesher::pack_quad_vertices(quads);
  r().chunk_meshes[{0, 0, 0}] = ChunkMesh{.main = upload(std::as_bytes(std::span(vertices))),
                                          .cutout = upload(std::as_bytes(std::span(vertices))),
                                          .cutout_index_count = 6};
  gt::Image cutout = draw();
  // Each block repeats the picture: its left half is a hole on every block.
  int holes = 0, leaves = 0;
  for (uint32_t x = 0; x < kSide; ++x) {
    auto p = cutout.pixel(x, 32);
    if (p == bare.pixel(x, 32)) ++holes;
    if (p[1] > p[0] + 60) ++leaves;
  }
  EXPECT_GT(holes, 20);
  EXPECT_GT(leaves, 20);

  // The same face as glass: the hole's alpha 0 leaves the sky, the leaf's alpha 1 covers it.
  ChunkMesh& mesh = r().chunk_meshes.at({0, 0, 0});
  mesh.transparent = mesh.cutout;
  mesh.transparent_index_count = 6;
  mesh.cutout = nullptr;
  mesh.cutout_index_count = 0;
  gt::Image glass = draw();
  int agree = 0;
  for (uint32_t x = 0; x < kSide; ++x) {
    auto c = cutout.pixel(x, 32), g = glass.pixel(x, 32);
    agree += std::abs(c[0] - g[0]) <= 2 && std::abs(c[1] - g[1]) <= 2 && std::abs(c[2] - g[2]) <= 2;
  }
  // Only texels at a leaf's edge, where filtering leaves alpha between 0 and 1, may differ.
  EXPECT_GT(agree, 56);
}

// Place fog on the terrain: the shader's grid lookup and height integral against the CPU's,
// on a wall whose column is fogged and a camera standing at that column's edge. The wall is one
// quad 16 blocks wide, so the distance must not be interpolated from its corners.
TEST_F(FrameTest, PlaceFogOnTerrainMatchesTheCpuAmount) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 0;
  r().place_fog.set_column(0, 0, FogColumn{.colour = {0, 255, 0}, .visibility = 12, .top = 9});
  const mesher::Quad quads[] = {wall_quad(kWhite, 24)};
  auto vertices = mesher::pack_quad_vertices(quads);
  r().chunk_meshes[{0, 0, 0}] = ChunkMesh{.main = upload(std::as_bytes(std::span(vertices))), .main_index_count = 6};
  auto pixel = draw().pixel(32, 32);

  const float lit = 0.85f * cell_variation({7.967f, 7.967f, 8.0f}, {0, 0, -1});
  const std::array<float, 3> r_point{-0.033f, -0.033f, 3.0f};
  place_fog::Sample here = place_fog::sample(r().place_fog.grid, 1024 + 8, 1024 + 5);
  place_fog::Sample there = place_fog::sample(r().place_fog.grid, 1024 + 8 + r_point[0], 1024 + 5 + r_point[2]);
  ASSERT_GT(here.density, 0.0f);
  float distance = std::sqrt(r_point[0] * r_point[0] + r_point[1] * r_point[1] + r_point[2] * r_point[2]);
  place_fog::Amount fog = place_fog::amount(here, there, 8, 8 + r_point[1], distance);
  EXPECT_GT(fog.hidden, 0.2f);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_NEAR(pixel[ch], (lit + (fog.colour[ch] - lit) * fog.hidden) * 255.0f, 2.0f) << ch;
  }
}

// The floating-point set the richest mode builds: the shadowed entries compile against the
// shadow layout at group 1, and a float target gets every channel written.
TEST_F(FrameTest, ShadowedEntriesBuildForTheFloatTarget) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb));
  using gpu::ShaderStage::FRAGMENT;
  auto shadow_layout = r().gpu.device.create_bind_group_layout(
      {.label = "shadow-sample-layout",
       .entries = {{.binding = 0,
                    .visibility = FRAGMENT,
                    .type = gpu::BindingType::Texture,
                    .view_dimension = gpu::ViewDimension::D2Array,
                    .sampler_binding = 1},
                   {.binding = 1, .visibility = FRAGMENT, .type = gpu::BindingType::ComparisonSampler}}});
  const std::vector<gpu::BindGroupLayout> two{r().world_bind_layout, shadow_layout};
  for (const char* entry : {"fragment_shadowed", "fragment_glass_shadowed", "fragment_cutout_shadowed"}) {
    SCOPED_TRACE(entry);
    bool glass = std::string_view(entry) == "fragment_glass_shadowed";
    auto pipeline = Renderer::world_pipeline(r().gpu, r().world_module, two, entry, 0, gpu::TextureFormat::Rgba16Float, glass);
    EXPECT_EQ(pipeline->desc.targets[0].write_mask, gpu::ColorWrite::ALL);
    EXPECT_EQ(pipeline->desc.depth_stencil->depth_write_enabled, !glass);
  }
  auto sprites = Renderer::sprite_pipeline(r().gpu.device, r().world_module, two, "fragment_cutout_shadowed",
                                           gpu::TextureFormat::Rgba16Float);
  EXPECT_EQ(sprites->label, "sprites");
  auto fluid = Renderer::fluid_pipeline(r().gpu.device, r().world_module, r().world_bind_layout,
                                        gpu::TextureFormat::Rgba16Float, true);
  EXPECT_TRUE(fluid->desc.depth_stencil->depth_write_enabled);
  // The window's own set leaves the window's alpha alone except where it blends.
  EXPECT_EQ(r().pipelines.opaque->desc.targets[0].write_mask, gpu::ColorWrite::RED | gpu::ColorWrite::GREEN | gpu::ColorWrite::BLUE);
  EXPECT_EQ(r().pipelines.glass->desc.targets[0].write_mask, gpu::ColorWrite::ALL);
  EXPECT_FALSE(r().pipelines.fluid->desc.depth_stencil->depth_write_enabled);
}

// Swaying materials bend their faces' top edges in the wind and keep the bottom edges still;
// nothing moves without a sway amplitude.
TEST_F(FrameTest, SwayMovesOnlyTopEdges) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8Unorm));
  r().lighting_mode = 0;
  r().animation_clock = 7.5f;
  mesher::Quad q = wall_quad(kWhite, 24);
  q.u = 18, q.du = 12;  // x 6 to 10 blocks
  q.v = 18, q.dv = 9;   // y 6 to 9 blocks
  const mesher::Quad quads[] = {q};
  auto vertices = mesher::pack_quad_vertices(quads);
  r().chunk_meshes[{0, 0, 0}] = ChunkMesh{.main = upload(std::as_bytes(std::span(vertices))), .main_index_count = 6};
  gt::Image still = draw();
  r().sway_any = true;
  EXPECT_EQ(draw().rgba, still.rgba);  // flagged, but the material has no amplitude

  r().material_tints.resize(kWhite + 1);
  r().material_tints[kWhite].params[2] = 1.0f;
  r().set_fluid_opacities({});  // installs the table
  gt::Image swayed = draw();
  const gt::Image bare = sky();
  // Where the face begins along a row: the first pixel that is not sky.
  auto left_edge = [&](const gt::Image& image, uint32_t y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      if (image.pixel(x, y) != bare.pixel(x, y)) return int(x);
    }
    return int(kSide);
  };
  // The face spans rows 17 to 62: its bottom edge stays, its top edge leans.
  EXPECT_LE(std::abs(left_edge(swayed, 61) - left_edge(still, 61)), 1);
  EXPECT_GE(std::abs(left_edge(swayed, 19) - left_edge(still, 19)), 3);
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
  r().place_fog.set_column(0, 0, FogColumn{.colour = {255, 0, 0}, .visibility = 3000});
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
  // opaque, glass and cutout; their short forms are built when a frame first takes one
  ASSERT_EQ(warnings.size(), 3u);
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

// The built-in rig at a fixed pose in front of the stone wall, a burst of plain particles and
// one bolt, in Classic; the own figure left out of the first-person view; the hands on top.
TEST_F(FrameTest, FiguresParticlesAndLightningOverTheWallMatchTheirReference) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb));
  add_wall();
  Figure figure;
  figure.offset = {0.3f, -1.6f, 2.2f};
  figure.yaw = 2.6f;
  figure.light = {1, 0, 0, 0};
  figure.motion = 1;
  figure.time = 0.25f;
  Figure own = figure;
  own.offset = {0, -1.6f, 0};
  r().figures.builtin_figures = {figure, own};
  r().figures.own_figure_last = true;
  std::vector<ParticleDraw> burst;
  for (int i = 0; i < 12; ++i) {
    const float a = 0.5236f * static_cast<float>(i);
    burst.push_back({{-0.8f + 0.5f * std::cos(a), 0.2f + 0.5f * std::sin(a), 2.5f, 0.18f}, {1, 0.8f, 0.3f, 0.9f}, 1,
                     std::nullopt});
  }
  r().particles.upload(r(), burst);
  LightningSpec bolt;
  bolt.seed = 3;
  bolt.width = 0.05f;
  const BoltSegment segments[] = {{{0, 0, 0}, {0.4f, -1.2f, 0}, 1.0f}, {{0.4f, -1.2f, 0}, {0.1f, -2.5f, 0}, 1.0f}};
  std::vector<LightningRibbon> ribbons;
  lightning_instances(bolt, segments, 0, {-1.5f, 1.5f, 2.8f}, ribbons);
  r().lightning.upload(r().gpu, ribbons);
  HandView empty;
  r().viewmodel_pieces = Viewmodel::build_held_mesh(Hand::Right, empty);

  const gt::Image image = draw();
  EXPECT_EQ(r().figures.builtin.instance_count, 2u);
  EXPECT_TRUE(gt::matches_reference(image, "client/render/testdata/figures_effects_classic.png", 3, 0.99));
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
}

// The richest mode with medium shadows: figures cast into the cascades, and the particles and
// lightning go into their own pass after the fog.
TEST_F(FrameTest, BeautifulDrawsFigureShadowsAndEffectsAfterTheFog) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb));
  add_wall();
  r().lighting_mode = 2;
  r().shadow_quality = 2;
  const gt::Image without = draw();
  ASSERT_TRUE(r().post_chain && r().post_chain->shadows);
  ASSERT_TRUE(r().skinned_shadow_pipeline);

  Figure figure;
  figure.offset = {0.3f, -1.6f, 2.2f};
  figure.light = {1, 0, 0, 0};
  r().figures.builtin_figures = {figure};
  const ParticleDraw dot{{-0.5f, 0, 2, 0.3f}, {1, 1, 1, 1}, 1, std::nullopt};
  r().particles.upload(r(), std::span(&dot, 1));
  auto commands = r().encode_frame(view_, camera_, kSide, kSide);
  const auto labels = commands.pass_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "shadow-cascade"), 3);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "air-after-fog"), labels.end());
  r().gpu.queue.submit(std::move(commands));
  const gt::Image with = gt::read_rgba8(r().gpu.device, target_);
  EXPECT_NE(with.rgba, without.rgba);
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));

  r().particles.upload(r(), {});
  const auto quiet = r().encode_frame(view_, camera_, kSide, kSide).pass_labels();
  EXPECT_EQ(std::find(quiet.begin(), quiet.end(), "air-after-fog"), quiet.end());
}

// A frame without place fog or flickering lamps (lamps may be listed, but none flickers) draws
// every surface of the world pass and its fog pass through the short pipelines (in a world without
// tints, the forms that read no biome colour; under a sky that casts no cloud shade, those without
// the deck's shade; in a world where nothing sways, those without the wind); a lamp far out of
// reach and stars behind the wall bring back the full ones, and the picture stays the same. The
// scene has each kind in its own quarter before the wall: leaves with holes, a plant card, a glass
// pane and a water surface. Tinted materials keep their tints on the short pipelines.
TEST_F(FrameTest, ShortPipelinesDrawTheSamePictureAsTheFullOnes) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb));
  // One-block squares about the view's centre at z = 7, two blocks ahead (on screen +x is to
  // the left, +y up), the wall around them.
  auto quarter = [](uint16_t material, uint8_t layer, uint8_t u, uint8_t v) {
    mesher::Quad q = wall_quad(material, layer);
    q.u = u, q.v = v, q.du = 3, q.dv = 3;
    return q;
  };
  mesher::ChunkMeshData data;
  data.opaque = {wall_quad(kStone, 24)};
  data.cutout = {quarter(kPlant, 21, 24, 24)};
  data.transparent = {quarter(kWater, 21, 21, 24)};
  const mesher::Quad pool = quarter(kWater, 21, 21, 21);
  const auto corners = mesher::quad_corners(pool);
  for (uint8_t k : mesher::emission_order(pool)) {
    data.fluid.push_back({mesher::pack_position_word(corners[k], 2, 0, 3, 0, false),
                          mesher::pack_material_word(kWater, kFullSun), mesher::pack_surface_word(0, 0, 0)});
  }
  data.sprites = {mesher::SpriteRun{.material = kPlant, .light = kFullSun, .x = 25, .y = 21, .z = 21, .height = 3}};
  r().upload_chunk_mesh({0, 0, 0}, data);
  ASSERT_NE(r().chunk_meshes.at({0, 0, 0}).sprite_count, 0u);

  // The world pass's pipelines, each once, in the order first drawn.
  auto pipelines_in = [&](std::string_view pass) {
    std::vector<std::string> out;
    for (const gpu::RecordedDraw& d : r().encode_frame(view_, camera_, kSide, kSide).draws()) {
      if (d.pass == pass && std::find(out.begin(), out.end(), d.pipeline) == out.end()) out.push_back(d.pipeline);
    }
    return out;
  };
  // Each kind's pipeline with `ending`, as the world pass draws them: terrain, leaves, plant
  // cards, then what blends.
  auto surfaces = [](const std::string& ending) {
    return std::vector<std::string>{"world" + ending, "cutout" + ending, "sprites" + ending, "glass" + ending,
                                    "fluid" + ending};
  };
  auto drawn_surfaces = [&] {
    std::vector<std::string> out;
    for (const std::string& p : pipelines_in("world")) {
      if (!p.starts_with("sky") && !p.starts_with("cloud")) out.push_back(p);
    }
    return out;
  };
  struct Case {
    uint8_t mode;
    bool tinted;
    bool deck;   // a cloud deck overhead, whose shade the frame casts
    bool sways;  // some material of the world sways (none of the scene's)
    const char* ending;
  };
  // The quarters: leaves, glass, water and the plant card, and the wall between them.
  const std::array<std::pair<uint32_t, uint32_t>, 5> probes{{{15, 20}, {44, 20}, {44, 44}, {26, 42}, {32, 2}}};
  std::optional<gt::Image> untinted;
  for (const Case c : {Case{1, false, false, false, "-untinted-unshaded-still"},
                       Case{1, true, false, false, "-plain-unshaded-still"},
                       Case{1, false, true, false, "-untinted-still"}, Case{1, true, true, false, "-plain-still"},
                       Case{1, false, false, true, "-untinted-unshaded"}, Case{1, true, true, true, "-plain"},
                       Case{2, false, false, false, "-untinted-unshaded-still"},
                       Case{2, true, false, false, "-plain-unshaded-still"}, Case{2, false, true, true, "-untinted"},
                       Case{2, true, true, true, "-plain"}}) {
    SCOPED_TRACE(::testing::Message() << int{c.mode} << (c.tinted ? " tinted" : "") << (c.deck ? " deck" : "")
                                      << (c.sways ? " swaying" : ""));
    const uint8_t mode = c.mode;
    r().lighting_mode = mode;
    r().sway_any = c.sways;
    r().clouds.deck.reset();
    if (c.deck) {
      r().clouds.deck = wire::CloudDeckSpec{.base = 120, .thickness = 40, .cell = 8, .detail = 2, .frequency = 0.012f,
                                            .octaves = 1, .towers = 0, .drift = {0, 0}, .evolve = 0,
                                            .colour = {1, 1, 1}, .shade = {0.6f, 0.65f, 0.75f}};
    }
    r().material_tints.assign(kWhite + 1, MaterialTint{});
    if (c.tinted) {
      for (uint16_t m : {kStone, kWater, kPlant}) {
        r().material_tints[m] = {
            .params = {0.5f, 2.0f, 0, 0}, .low = {1.4f, 0.6f, 0.6f, 0}, .high = {0.6f, 1.4f, 0.6f, 0}};
      }
    }
    r().set_fluid_opacities({});  // installs the table
    r().tint_any = c.tinted;
    r().flicker_lights.clear();
    r().star_visibility = 0;
    const gt::Image plain = draw();
    EXPECT_EQ(drawn_surfaces(), surfaces(c.ending));
    EXPECT_EQ(r().clouds.shade_strength() > 0.0f, c.deck);
    if (!c.tinted) untinted = plain;
    if (c.tinted) {
      ASSERT_TRUE(untinted.has_value());
      for (auto [x, y] : probes) EXPECT_NE(plain.pixel(x, y), untinted->pixel(x, y)) << x << "," << y;
    }
    auto sky_pipelines = [&] {
      std::vector<std::string> out;
      for (const std::string& p : pipelines_in("world")) {
        if (p.starts_with("sky")) out.push_back(p);
      }
      return out;
    };
    if (!c.deck) {
      EXPECT_EQ(sky_pipelines(), std::vector<std::string>{"sky-plain"});
    }
    if (mode == 2) {
      EXPECT_EQ(pipelines_in("post-fog"), std::vector<std::string>{"post-fog-plain"});
    }

    r().flicker_lights = {{1000, 0, 0, 1, 1, 1, 0, 0}};
    r().star_visibility = 1;
    const gt::Image full = draw();
    // The full opaque, leaf and glass pipelines share the one label.
    EXPECT_EQ(drawn_surfaces(), (std::vector<std::string>{"world", "sprites", "fluid"}));
    // Beautiful adds its stars in the fog pass, not in the sky.
    if (!c.deck) {
      EXPECT_EQ(sky_pipelines(), std::vector<std::string>{mode == 2 ? "sky-plain" : "sky"});
    }
    if (mode == 2) {
      EXPECT_EQ(pipelines_in("post-fog"), std::vector<std::string>{"post-fog"});
    }

    ASSERT_EQ(plain.rgba.size(), full.rgba.size());
    int worst = 0;
    for (size_t i = 0; i < plain.rgba.size(); ++i) worst = std::max(worst, std::abs(plain.rgba[i] - full.rgba[i]));
    EXPECT_LE(worst, 1);
    // Each surface, not an empty frame: the leaves and the card show their green over the wall,
    // the glass and the water their blue.
    for (auto [x, y] : {probes[0], probes[3]}) {
      EXPECT_GT(plain.pixel(x, y)[1], plain.pixel(x, y)[0] + 20) << x << "," << y;
    }
    for (auto [x, y] : {probes[1], probes[2]}) {
      EXPECT_GT(plain.pixel(x, y)[2], plain.pixel(x, y)[0] + 20) << x << "," << y;
    }
    EXPECT_LT(plain.pixel(32, 2)[0], 200);
    EXPECT_GT(plain.pixel(32, 2)[0], 20);
  }
  // The short forms square the sky fog: a frame with another curve takes the full ones.
  r().flicker_lights.clear();
  r().star_visibility = 0;
  r().fog_curve = 3.0f;
  EXPECT_EQ(drawn_surfaces(), (std::vector<std::string>{"world", "sprites", "fluid"}));
  r().fog_curve = 2.0f;
  EXPECT_EQ(drawn_surfaces().front(), "world-plain");
}

// A short form is compiled when a frame first draws something with it, and kept: start-up builds
// only the full pipelines, a plain frame one form of each kind it draws, the next frame alike
// none, and a frame that leaves out something more one more of each such kind.
TEST_F(FrameTest, ShortFormsAreBuiltWhenAFrameFirstTakesThem) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb));
  add_wall();
  r().lighting_mode = 1;
  auto built = [&] {
    std::vector<std::string> out;
    for (const auto& kind : r().pipelines.plain) {
      for (const gpu::RenderPipeline& p : kind) {
        if (p) out.push_back(p->label);
      }
    }
    return out;
  };
  EXPECT_TRUE(built().empty());
  r().sway_any = true;
  draw();
  // Only the kinds the frame has something of: the wall is terrain alone.
  const std::vector<std::string> swaying{"world-untinted-unshaded"};
  EXPECT_EQ(built(), swaying);
  const size_t form = WorldPipelines::kPlainUntinted | WorldPipelines::kPlainUnshaded;
  const gpu::RenderPipeline first = r().pipelines.plain[WorldPipelines::kOpaque][form];
  draw();
  EXPECT_EQ(built(), swaying);
  EXPECT_EQ(r().pipelines.plain[WorldPipelines::kOpaque][form], first);
  r().sway_any = false;
  draw();
  EXPECT_EQ(built(), (std::vector<std::string>{"world-untinted-unshaded", "world-untinted-unshaded-still"}));
  // Leaves and plant cards bring their own forms once a chunk has some; water and glass, still
  // absent, none.
  mesher::ChunkMeshData data;
  data.opaque = {wall_quad(kStone, 24)};
  data.cutout = {wall_quad(kPlant, 21)};
  data.sprites = {mesher::SpriteRun{.material = kPlant, .light = kFullSun, .x = 25, .y = 21, .z = 21, .height = 3}};
  r().upload_chunk_mesh({0, 0, 0}, data);
  draw();
  EXPECT_EQ(built(), (std::vector<std::string>{"world-untinted-unshaded", "world-untinted-unshaded-still",
                                               "cutout-untinted-unshaded-still", "sprites-untinted-unshaded-still"}));
  EXPECT_EQ(r().pipelines.plain[WorldPipelines::kSprites][form | WorldPipelines::kPlainStill]->label,
            "sprites-untinted-unshaded-still");
}

// The opaque faces go out nearest chunk first, and of each chunk only the face groups that can
// look at the camera: a chunk wholly beyond x = 0 (the camera's plane, with the margin) shows no
// face toward +x, none of the three shows a face toward +z. Leaves leave out the same groups in
// the walk's order; blending parts keep the walk's order and draw whole.
TEST_F(FrameTest, OpaqueChunksGoNearestFirstWithOnlyTheFacesThatCanBeSeen) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb));
  // One face in each direction, listed from +z back to -x.
  mesher::ChunkMeshData data;
  for (uint8_t d = 6; d-- > 0;) {
    mesher::Quad q = wall_quad(kStone, 20);
    q.axis = d / 2;
    q.positive = d % 2;
    data.opaque.push_back(q);
    q.material = kPlant;
    q.layer = 10;
    data.cutout.push_back(q);
  }
  data.transparent = {wall_quad(kWater, 30)};
  for (int32_t x : {-1, 0, 1}) r().upload_chunk_mesh({x, 0, 2}, data);
  const ChunkMesh& mesh = r().chunk_meshes.at({0, 0, 2});
  EXPECT_EQ(mesh.main_faces, (std::array<uint32_t, 7>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(mesh.cutout_faces, mesh.main_faces);

  struct Draw {
    uint32_t instance, first_index, count;
    bool operator==(const Draw&) const = default;
  };
  // The frame is plain: the pipelines are "world-untinted-unshaded-still" and so on.
  std::vector<Draw> opaque, leaves, glass;
  for (const gpu::RecordedDraw& d : r().encode_frame(view_, camera_, kSide, kSide).draws()) {
    if (d.pass != "world" || !d.indexed) continue;
    if (d.pipeline == "world-untinted-unshaded-still") opaque.push_back({d.first_instance, d.first_index, d.count});
    if (d.pipeline == "cutout-untinted-unshaded-still") leaves.push_back({d.first_instance, d.first_index, d.count});
    if (d.pipeline == "glass-untinted-unshaded-still") glass.push_back({d.first_instance, d.first_index, d.count});
  }
  // Instances follow the walk (x = -1, 0, 1); the middle chunk is nearest. The camera stands at
  // x = 8 in chunk 0: the chunk at x = -1 ends below it and shows no face toward -x, the one at
  // x = 1 begins above it and shows none toward +x.
  EXPECT_EQ(opaque, (std::vector<Draw>{{1, 0, 30}, {0, 6, 24}, {2, 0, 6}, {2, 12, 18}}));
  EXPECT_EQ(leaves, (std::vector<Draw>{{0, 6, 24}, {1, 0, 30}, {2, 0, 6}, {2, 12, 18}}));
  EXPECT_EQ(glass, (std::vector<Draw>{{0, 0, 6}, {1, 0, 6}, {2, 0, 6}}));
}

// Figures are culled per pass: one behind the camera is left out of the world pass, one far off
// is neither posed nor drawn anywhere, and the player's own figure (never culled) casts into
// every cascade while the first-person view leaves it out. Pushed models are culled alike.
TEST_F(FrameTest, FiguresAreDrawnOnlyInThePassesThatSeeThem) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb));
  add_wall();
  r().load_model("mod:rig", model::build_player_rig(), 1.0f);
  auto at = [](float x, float y, float z) {
    Figure f;
    f.offset = {x, y, z};
    f.light = {1, 0, 0, 0};
    return f;
  };
  const Figure ahead = at(0.3f, -1.6f, 2.2f), behind = at(0, -1.6f, -6), far = at(900, 0, -900), own = at(0, -1.6f, 0);
  r().figures.builtin_figures = {ahead, behind, far, own};
  r().figures.builtin_cullable = 3;
  r().figures.own_figure_last = true;
  r().figures.figures["mod:rig"] = {at(0, -3, 5), at(-900, 0, 0)};

  // The offsets (x, z) a pass's skinned draws of one set read.
  using Spot = std::pair<float, float>;
  auto drawn = [&](const std::vector<gpu::RecordedDraw>& draws, const std::string& pass, const ModelSet& set) {
    const auto instances = r().gpu.queue.read_buffer(set.instances, 0, set.instances->size);
    std::vector<Spot> out;
    if (!instances) return out;
    for (const gpu::RecordedDraw& d : draws) {
      if (d.pass != pass || d.slot1 != set.instances) continue;
      for (uint32_t i = d.first_instance; i < d.first_instance + d.instance_count; ++i) {
        FigureInstance f;
        std::memcpy(&f, instances->data() + i * sizeof(FigureInstance), sizeof f);
        out.emplace_back(f.offset[0], f.offset[2]);
      }
    }
    return out;
  };
  const Spot kAhead{0.3f, 2.2f}, kBehind{0, -6}, kFar{900, -900}, kOwn{0, 0};

  // Classic: the view alone decides.
  auto classic = r().encode_frame(view_, camera_, kSide, kSide);
  EXPECT_EQ(r().figures.builtin.instance_count, 2u) << "the figure ahead and the own figure";
  EXPECT_EQ(drawn(classic.draws(), "world", r().figures.builtin), std::vector<Spot>{kAhead});
  EXPECT_EQ(r().figures.models.at("mod:rig").instance_count, 1u);
  EXPECT_EQ(drawn(classic.draws(), "world", r().figures.models.at("mod:rig")), (std::vector<Spot>{{0, 5}}));
  r().gpu.queue.submit(std::move(classic));

  // Beautiful: each cascade draws the figures its own frustum holds.
  r().lighting_mode = 2;
  r().shadow_quality = 2;
  draw();
  auto beautiful = r().encode_frame(view_, camera_, kSide, kSide);
  const auto draws = beautiful.draws();
  EXPECT_EQ(drawn(draws, "world", r().figures.builtin), std::vector<Spot>{kAhead});
  const std::vector<Spot> cast = drawn(draws, "shadow-cascade", r().figures.builtin);
  EXPECT_EQ(std::count(cast.begin(), cast.end(), kOwn), 3) << "the own figure in every cascade";
  EXPECT_EQ(std::count(cast.begin(), cast.end(), kFar), 0);
  EXPECT_GE(std::count(cast.begin(), cast.end(), kAhead), 1);
  EXPECT_GE(std::count(cast.begin(), cast.end(), kBehind), 1) << "out of sight, but its shadow may fall in view";
  const std::vector<Spot> model_cast = drawn(draws, "shadow-cascade", r().figures.models.at("mod:rig"));
  EXPECT_EQ(std::count(model_cast.begin(), model_cast.end(), Spot{-900, 0}), 0);
  r().gpu.queue.submit(std::move(beautiful));
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
}

// Content arriving through the renderer: a pushed model drawn red by a skin that came first,
// and a particle picture by its hash.
TEST_F(FrameTest, PushedModelsSkinsAndParticlePicturesReachTheFrame) {
  ASSERT_NO_FATAL_FAILURE(scene(gpu::TextureFormat::Rgba8UnormSrgb));
  r().set_figure_skin("mod:rig", SkinPicture{{200, 30, 30, 255}, 1, 1});
  r().load_model("mod:rig", model::build_player_rig(), 2.0f);
  ASSERT_TRUE(r().figures.models.contains("mod:rig"));
  Figure figure;
  figure.offset = {0, -3, 5};
  figure.yaw = 3.1415927f;
  figure.light = {1, 0, 0, 0};
  r().figures.figures["mod:rig"] = {figure};
  ContentHash hash;
  hash.bytes[0] = 5;
  r().set_particle_picture(hash, texture::Image{{20, 200, 20, 255}, 1, 1});
  const ParticleDraw card{{1.2f, 0.8f, 3, 0.6f}, {1, 1, 1, 1}, 1, hash};
  r().particles.upload(r(), std::span(&card, 1));

  const gt::Image image = draw();
  int red = 0, green = 0;
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      const auto p = image.pixel(x, y);
      if (p[0] > 2 * p[1] && p[0] > 2 * p[2]) ++red;
      if (p[1] > 2 * p[0] && p[1] > 2 * p[2]) ++green;
    }
  }
  EXPECT_GT(red, 100) << "a twice-sized figure in its skin's red";
  EXPECT_GT(green, 20) << "the pictured card";
}

}  // namespace
}  // namespace varnok::client::render
