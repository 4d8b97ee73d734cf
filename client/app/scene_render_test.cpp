// The scene the session assembles, drawn by the real renderer on the headless context.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <tuple>
#include <fstream>

#include "client/app/app.h"
#include "client/app/renderer_adapter.h"
#include "client/gpu/testing/headless.h"
#include "client/gpu/testing/source_tree.h"
#include "client/render/testing/test_renderer.h"
#include "core/model/rig.h"
#include "core/testing/light_world.h"

namespace varnok::client {
namespace {

namespace gt = gpu::testing;
using namespace std::chrono_literals;

// A session on a fresh test renderer in the given lighting mode, its clock stopped at 10 s; no
// session when there is no headless GPU context. The channels' other ends live beside it.
struct SceneApp {
  decltype(mpsc::channel<net::NetEvent>(net::kUnbounded)) events;
  decltype(mpsc::channel<net::Command>(net::kUnbounded)) commands;
  std::unique_ptr<App> app;
};

// Puts the player's body at `pos` within `chunk`.
void stand(App& app, ChunkPos chunk, Vec3 pos) {
  PredictedBody body;
  body.chunk = chunk;
  body.body.pos = pos;
  app.body = body;
}

SceneApp scene_app(config::LightingMode mode, uint8_t fog_chunks = config::Config{}.fog_chunks) {
  SceneApp s{mpsc::channel<net::NetEvent>(net::kUnbounded), mpsc::channel<net::Command>(net::kUnbounded), nullptr};
  std::unique_ptr<render::Renderer> made = render::testing::test_renderer();
  if (!made) return s;
  config::Config settings;
  settings.lighting_mode = mode;
  settings.fov_degrees = 70.0f;
  settings.fog_chunks = fog_chunks;
  s.app = App::create(settings,
                      net::NetHandle(nullptr, std::move(std::get<1>(s.events)), std::move(std::get<0>(s.commands))),
                      std::move(*made), Bindings{});
  s.app->clock_origin = App::Clock::time_point{};
  s.app->clock = [] { return App::Clock::time_point{} + 10s; };
  return s;
}

TEST(SceneOnTheRenderer, FiguresPropsShadowsAndEffectsReachTheFrame) {
  SceneApp scene = scene_app(config::LightingMode::Classic);
  if (!scene.app) GTEST_SKIP() << "no headless GPU context";
  std::unique_ptr<App>& app = scene.app;
  render::Renderer& r = *app->owned_renderer();

  // Grey stone and a yellow block, with pictures of their own.
  auto material = [](MaterialId id, std::string name) {
    wire::MaterialEntry e;
    e.material = id;
    e.id = std::move(name);
    e.placeable = true;
    e.texture = wire::Bytes32{static_cast<uint8_t>(id)};
    return e;
  };
  auto plain = [](uint8_t r, uint8_t g, uint8_t b) {
    texture::Image image{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      const uint8_t shade = (i / 4) % 3 == 0 ? 20 : 0;
      image.pixels[i] = static_cast<uint8_t>(r - shade);
      image.pixels[i + 1] = static_cast<uint8_t>(g - shade);
      image.pixels[i + 2] = static_cast<uint8_t>(b - shade);
      image.pixels[i + 3] = 255;
    }
    return image;
  };
  app->install_atlas({material(2, "m:stone"), material(3, "m:gold")},
                     {{2, plain(140, 140, 140)}, {3, plain(230, 190, 40)}});

  // Stone ground under the player, meshed; sky light everywhere above it.
  app->on_chunk_data(Chunk::uniform({0, -1, 0}, 2), {128, 128, 128}, std::nullopt);
  app->on_chunk_data(Chunk::uniform({0, 0, 0}, kAir), {128, 128, 128}, std::nullopt);
  app->on_chunk_light({0, 0, 0}, LightLayer::uniform(Light{0xF000}));
  app->world.remesh_now.insert({0, -1, 0});
  app->remesh_within_budget();

  stand(*app, {0, 0, 0}, {24, 0, 12});
  app->pitch = -0.35f;
  // A humanoid holding a block, a dropped stack, and a model figure, ahead of the player.
  auto place = [&](uint64_t id, std::optional<std::string> model, std::array<float, 3> cells) -> EntityRecord& {
    EntityRecord& e = app->entities.entries[id];
    e.model = std::move(model);
    Snapshot s;
    s.offset = cells;
    s.tint = {255, 255, 255};
    s.yaw = 128;  // facing the camera
    e.track.entries = {s};
    return e;
  };
  place(1, "engine:humanoid", {24, 0, 33}).main_hand = wire::WireStack{.material = 3, .units = 1, .detail = std::nullopt, .cells = {}};
  place(2, std::nullopt, {21, 0, 22}).item = wire::WireStack{.material = 3, .units = 1, .detail = std::nullopt, .cells = {}};
  app->on_model("m:rig", std::make_unique<model::Model>(model::build_player_rig()));
  place(3, "m:rig", {33, 0, 36});
  wire::LightningBolt bolt;
  bolt.from = {14, 40, 30};
  bolt.to = {14, 0, 30};
  bolt.seed = 3;
  bolt.colour = {1, 1, 1};
  bolt.width = 0.4f;
  bolt.ticks = 8;
  app->on_lightning(bolt);
  app->bolts[0].age = 0.05f;

  app->prepare_scene(1.0f, 0.0f);
  EXPECT_EQ(r.figures.builtin_figures.size(), 2u) << "the entity and the player";
  EXPECT_TRUE(r.figures.own_figure_last);
  EXPECT_EQ(r.figures.figures.at("m:rig").size(), 1u);
  EXPECT_EQ(r.blob_shadow_count, 4u * 25u) << "the player and three entities on the ground";
  EXPECT_EQ(r.prop_count, 2u) << "the dropped block and the held one";
  EXPECT_GT(r.lightning.count, 0u);
  EXPECT_FALSE(r.viewmodel_pieces.empty()) << "the empty right arm";

  const render::testing::TestTarget target = render::testing::test_target(r, 64);
  r.render_frame(target.view, app->camera(), 64, 64);
  const gt::Image image = gt::read_rgba8(r.gpu.device, target.texture);
  EXPECT_TRUE(gt::matches_reference(image, "client/app/testdata/scene_classic.png", 3, 0.99));
  EXPECT_TRUE(gt::no_gl_errors(r.gpu.device));
}

// A table of far-apart ids shares the chequer's tile among every slot without a picture and
// gives each picture a tile of its own: the world still draws each material with its picture.
TEST(SceneOnTheRenderer, FarIdsDrawTheirPicturesFromAnAtlasOfFewTiles) {
  SceneApp scene = scene_app(config::LightingMode::Classic);
  if (!scene.app) GTEST_SKIP() << "no headless GPU context";
  std::unique_ptr<App>& app = scene.app;
  render::Renderer& r = *app->owned_renderer();
  auto material = [](MaterialId id, std::string name) {
    wire::MaterialEntry e;
    e.material = id;
    e.id = std::move(name);
    e.placeable = true;
    return e;
  };
  auto plain = [](uint8_t red, uint8_t green, uint8_t blue) {
    texture::Image image{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      image.pixels[i] = red;
      image.pixels[i + 1] = green;
      image.pixels[i + 2] = blue;
      image.pixels[i + 3] = 255;
    }
    return image;
  };
  constexpr MaterialId kRed = 9000, kBlue = 16000;
  app->install_atlas({material(kRed, "m:red"), material(kBlue, "m:blue"), material(12000, "m:bare")},
                     {{kRed, plain(220, 30, 30)}, {kBlue, plain(30, 30, 220)}});
  ASSERT_EQ(r.atlas.grid, 2u) << "three tiles, not one per id";

  // Red ground to the left of the player, blue to the right, seen from above.
  app->on_chunk_data(Chunk::uniform({-1, -1, 0}, kRed), {128, 128, 128}, std::nullopt);
  app->on_chunk_data(Chunk::uniform({0, -1, 0}, kBlue), {128, 128, 128}, std::nullopt);
  for (ChunkPos p : {ChunkPos{-1, 0, 0}, ChunkPos{0, 0, 0}}) {
    app->on_chunk_data(Chunk::uniform(p, kAir), {128, 128, 128}, std::nullopt);
    app->on_chunk_light(p, LightLayer::uniform(Light{0xF000}));
  }
  app->world.remesh_now = {{-1, -1, 0}, {0, -1, 0}};
  app->remesh_within_budget();
  stand(*app, {0, 0, 0}, {0, 6, 24});
  app->pitch = -1.5f;
  app->prepare_scene(1.0f, 0.0f);

  const render::testing::TestTarget target = render::testing::test_target(r, 64);
  r.render_frame(target.view, app->camera(), 64, 64);
  const gt::Image image = gt::read_rgba8(r.gpu.device, target.texture);
  auto red_at = [&](uint32_t x) {
    const auto p = image.pixel(x, 32);
    return p[0] > 2 * p[2] && p[0] > 2 * p[1];
  };
  auto blue_at = [&](uint32_t x) {
    const auto p = image.pixel(x, 32);
    return p[2] > 2 * p[0] && p[2] > 2 * p[1];
  };
  EXPECT_TRUE(red_at(8) || blue_at(8));
  EXPECT_TRUE(red_at(8) != red_at(56)) << "one side red, the other blue";
  EXPECT_TRUE(blue_at(8) || blue_at(56));
  EXPECT_TRUE(gt::no_gl_errors(r.gpu.device));
}

// A stretch of the kind of world a player first walks in: gentle hills of grass over dirt over
// stone, sand at the shores and ponds of translucent water in the hollows, under the default
// clouds, seen from above a hill, meshed and ready to draw; no session without a headless
// context.
SceneApp hills_scene(config::LightingMode mode, uint8_t fog_chunks = config::Config{}.fog_chunks) {
  SceneApp scene = scene_app(mode, fog_chunks);
  if (!scene.app) return scene;
  std::unique_ptr<App>& app = scene.app;

  constexpr MaterialId kStone = 2, kDirt = 3, kGrass = 4, kSand = 5, kWater = 6;
  auto material = [](MaterialId id, std::string name, bool transparent) {
    wire::MaterialEntry e;
    e.material = id;
    e.id = std::move(name);
    e.placeable = true;
    e.transparent = transparent;
    e.passable = transparent;
    e.texture = wire::Bytes32{static_cast<uint8_t>(id)};
    return e;
  };
  auto speckled = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t seed) {
    texture::Image image{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t h = (i * 2654435761u) ^ (seed * 40503u);
      const int shade = static_cast<int>((h >> 27) % 32) - 16;
      image.pixels[4 * i] = static_cast<uint8_t>(std::clamp(r + shade, 0, 255));
      image.pixels[4 * i + 1] = static_cast<uint8_t>(std::clamp(g + shade, 0, 255));
      image.pixels[4 * i + 2] = static_cast<uint8_t>(std::clamp(b + shade, 0, 255));
      image.pixels[4 * i + 3] = a;
    }
    return image;
  };
  app->install_atlas({material(kStone, "m:stone", false), material(kDirt, "m:dirt", false),
                      material(kGrass, "m:grass", false), material(kSand, "m:sand", false),
                      material(kWater, "m:water", true)},
                     {{kStone, speckled(120, 120, 124, 255, 1)},
                      {kDirt, speckled(122, 86, 58, 255, 2)},
                      {kGrass, speckled(84, 150, 60, 255, 3)},
                      {kSand, speckled(214, 200, 150, 255, 4)},
                      {kWater, speckled(60, 100, 210, 200, 5)}});
  app->on_fluid_table({wire::FluidEntry{1, "m:pond", kWater, {48, 96, 200}, 0.6f}});

  // Hills below height 0 over 7 x 7 columns; the water stands below height -7.
  auto height = [](int32_t x, int32_t z) {
    return static_cast<int32_t>(std::floor(-6.0 + 3.5 * std::sin(x / 9.0) + 2.5 * std::cos(z / 7.0 + 1.0) +
                                            1.5 * std::sin((x + z) / 5.0)));
  };
  constexpr int32_t kWaterTop = -7;
  for (int32_t cx = -3; cx <= 3; ++cx) {
    for (int32_t cz = -1; cz <= 5; ++cz) {
      Chunk ground = Chunk::uniform({cx, -1, cz}, kStone);
      FluidLayer ponds;
      for (int32_t x = 0; x < 16; ++x) {
        for (int32_t z = 0; z < 16; ++z) {
          const int32_t top = height(cx * 16 + x, cz * 16 + z);
          for (int32_t y = 0; y < 16; ++y) {
            const int32_t wy = y - 16;
            MaterialId m = kStone;
            if (wy > top) {
              m = kAir;
              if (wy < kWaterTop) ponds.set(x, y, z, FluidWord::of(1, 27));
            } else if (wy == top) {
              m = top >= kWaterTop ? kGrass : kSand;
            } else if (wy > top - 3) {
              m = kDirt;
            }
            if (m != kStone) ground.set_block({x, y, z}, BlockState::uniform(m));
          }
        }
      }
      app->on_chunk_data(std::move(ground), {128, 128, 128}, std::nullopt);
      app->on_chunk_fluid({cx, -1, cz}, std::move(ponds));
      app->on_chunk_light({cx, -1, cz}, LightLayer::uniform(Light{0xF000}));
      app->on_chunk_data(Chunk::uniform({cx, 0, cz}, kAir), {128, 128, 128}, std::nullopt);
      app->on_chunk_light({cx, 0, cz}, LightLayer::uniform(Light{0xF000}));
      app->world.remesh_now.insert({cx, -1, cz});
    }
  }
  for (int round = 0; round < 100 && (!app->world.remesh_now.empty() || !app->world.remesh.empty() || app->mesh_job);
       ++round) {
    app->remesh_within_budget();
  }
  EXPECT_TRUE(app->world.remesh_now.empty() && !app->mesh_job);

  stand(*app, {0, 0, 0}, {24, 3, 0});
  app->pitch = -0.3f;
  app->prepare_scene(1.0f, 0.0f);
  FrameInput input;
  app->prepare_render(input, 0.0f);

  return scene;
}

// Its references were drawn before the world pass learnt to batch, sort and cull its draws and
// to leave out work that adds nothing to a pixel, and every way of drawing it must keep these
// pixels. With the fog drawn in to 2 chunks the far hills lie wholly in it.
TEST(SceneOnTheRenderer, HillsAndPondsDrawTheirPicture) {
  struct Case {
    config::LightingMode mode;
    uint8_t fog_chunks;
    const char* reference;
  };
  const uint8_t fog = config::Config{}.fog_chunks;
  for (const Case c : {Case{config::LightingMode::Classic, fog, "client/app/testdata/hills_classic.png"},
                       Case{config::LightingMode::Beautiful, fog, "client/app/testdata/hills_beautiful.png"},
                       Case{config::LightingMode::Classic, 2, "client/app/testdata/hills_near_fog_classic.png"}}) {
    SCOPED_TRACE(c.reference);
    SceneApp scene = hills_scene(c.mode, c.fog_chunks);
    if (!scene.app) GTEST_SKIP() << "no headless GPU context";
    render::Renderer& r = *scene.app->owned_renderer();
    const render::testing::TestTarget target = render::testing::test_target(r, 160);
    r.render_frame(target.view, scene.app->camera(), 160, 160);
    const gt::Image image = gt::read_rgba8(r.gpu.device, target.texture);
    EXPECT_TRUE(gt::matches_reference(image, c.reference, 1, 1.0));
    EXPECT_TRUE(gt::no_gl_errors(r.gpu.device));
  }
}

// The block under the crosshair is outlined around its edges: none of the outline runs across
// its faces along the lines between its cells. A lamp seen close, then the grass in front of it.
TEST(SceneOnTheRenderer, TheAimedBlockIsOutlinedOnlyAtItsEdges) {
  SceneApp scene = scene_app(config::LightingMode::Classic);
  if (!scene.app) GTEST_SKIP() << "no headless GPU context";
  std::unique_ptr<App>& app = scene.app;
  render::Renderer& r = *app->owned_renderer();
  constexpr MaterialId kStone = 2, kLamp = 3, kGrass = 4;
  auto material = [](MaterialId id, std::string name) {
    wire::MaterialEntry e;
    e.material = id;
    e.id = std::move(name);
    e.placeable = true;
    e.texture = wire::Bytes32{static_cast<uint8_t>(id)};
    return e;
  };
  auto meadow_texture = [](const std::string& name) {
    std::ifstream in(gt::source_path("examples/meadow/textures/" + name), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = texture::decode_png_guarded(bytes);
    EXPECT_TRUE(image.ok()) << name;
    return image.ok() ? image.value() : texture::missing_texture_chequer();
  };
  app->install_atlas({material(kStone, "m:stone"), material(kLamp, "m:lamp"), material(kGrass, "m:grass")},
                     {{kStone, meadow_texture("stone.png")},
                      {kLamp, meadow_texture("lamp.png")},
                      {kGrass, meadow_texture("grass.png")}});
  // A grass floor, and a lamp between two stones on it.
  Chunk ground = Chunk::uniform({0, 0, 0}, kAir);
  for (int32_t x = 0; x < 16; ++x) {
    for (int32_t z = 0; z < 16; ++z) ground.set_block({x, 0, z}, BlockState::uniform(kGrass));
  }
  ground.set_block({7, 1, 10}, BlockState::uniform(kStone));
  ground.set_block({8, 1, 10}, BlockState::uniform(kLamp));
  ground.set_block({9, 1, 10}, BlockState::uniform(kStone));
  app->on_chunk_data(std::move(ground), {128, 128, 128}, std::nullopt);
  LightLayer light;
  for (int32_t x = 0; x < 16; ++x) {
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t z = 0; z < 16; ++z) {
        const int32_t l = std::max(0, 15 - std::abs(x - 8) - std::abs(y - 1) - std::abs(z - 10));
        light.set(x, y, z, static_cast<Light>(l << 8 | std::max(0, l - 3) << 4 | std::max(0, l - 8)));
      }
    }
  }
  app->on_chunk_light({0, 0, 0}, std::move(light));
  app->world.remesh_now.insert({0, 0, 0});
  for (int round = 0; round < 100 && (!app->world.remesh_now.empty() || app->mesh_job); ++round) {
    app->remesh_within_budget();
  }
  stand(*app, {0, 0, 0}, {25.5f, 3, 24.5f});

  struct Aim {
    float pitch;
    std::array<int32_t, 3> block;  // what the crosshair must find
    // Inside the aimed face, clear of its edges.
    uint32_t left, top, right, bottom;
  };
  constexpr uint32_t kSide = 192;
  const Aim aims[] = {{-0.25f, {8, 1, 10}, 66, 110, 126, 162}, {-1.0f, {8, 0, 9}, 70, 50, 122, 110}};
  gt::Image both{kSide, 2 * kSide, {}};
  for (const Aim& aim : aims) {
    app->pitch = aim.pitch;
    FrameInput input;
    app->prepare_render(input, 0.0f);
    const std::vector<std::array<int32_t, 3>> outlined = app->outline_cells();
    ASSERT_EQ(outlined.size(), 27u) << "pitch " << aim.pitch;
    for (int a = 0; a < 3; ++a) EXPECT_EQ(outlined[0][a] / 3, aim.block[a]) << "pitch " << aim.pitch;
    const render::testing::TestTarget target = render::testing::test_target(r, kSide);
    r.render_frame(target.view, app->camera(), kSide, kSide);
    const gt::Image image = gt::read_rgba8(r.gpu.device, target.texture);
    // The outline's near-black is a neutral grey on the window's sRGB target; neither
    // texture holds one.
    int crossing = 0;
    for (uint32_t y = aim.top; y < aim.bottom; ++y) {
      for (uint32_t x = aim.left; x < aim.right; ++x) {
        const auto p = image.pixel(x, y);
        crossing += std::abs(p[0] - p[1]) < 6 && std::abs(p[1] - p[2]) < 6 && p[0] < 100 ? 1 : 0;
      }
    }
    EXPECT_EQ(crossing, 0) << "the outline crosses the face at pitch " << aim.pitch;
    both.rgba.insert(both.rgba.end(), image.rgba.begin(), image.rgba.end());
  }
  EXPECT_TRUE(gt::matches_reference(both, "client/app/testdata/outlined_lamp_and_grass.png", 2, 0.995));
  EXPECT_TRUE(gt::no_gl_errors(r.gpu.device));
}

// Another player's figure is lit as the blocks around it are: beside a white block, at
// midnight under the moon and in a cave by a lamp, in each lighting mode, the figure's white
// front shows what the block's front shows.
TEST(SceneOnTheRenderer, AFigureIsLitAsTheBlockBesideIt) {
  struct Case {
    const char* name;
    config::LightingMode mode;
    bool cave;
  };
  const Case cases[] = {{"midnight, Classic", config::LightingMode::Classic, false},
                        {"midnight, Simple", config::LightingMode::Simple, false},
                        {"midnight, Beautiful", config::LightingMode::Beautiful, false},
                        {"a cave by a lamp, Classic", config::LightingMode::Classic, true}};
  std::vector<uint8_t> pictures;
  constexpr uint32_t kSide = 128;
  for (const Case& c : cases) {
    SceneApp scene = scene_app(c.mode);
    if (!scene.app) GTEST_SKIP() << "no headless GPU context";
    std::unique_ptr<App>& app = scene.app;
    render::Renderer& r = *app->owned_renderer();
    constexpr MaterialId kWhite = 2;
    wire::MaterialEntry white;
    white.material = kWhite;
    white.id = "m:white";
    white.placeable = true;
    white.texture = wire::Bytes32{2};
    // The figure's own white: its skin is white, drawn at (0.92, 0.92, 0.94).
    texture::Image picture{{}, 16, 16};
    for (int i = 0; i < 256; ++i) picture.pixels.insert(picture.pixels.end(), {246, 246, 248, 255});
    app->install_atlas({white}, {{kWhite, picture}});
    // A white floor, and a white pillar two blocks high beside where the figure stands.
    Chunk ground = Chunk::uniform({0, 0, 0}, kAir);
    for (int32_t x = 0; x < 16; ++x) {
      for (int32_t z = 0; z < 16; ++z) ground.set_block({x, 0, z}, BlockState::uniform(kWhite));
    }
    ground.set_block({9, 1, 8}, BlockState::uniform(kWhite));
    ground.set_block({9, 2, 8}, BlockState::uniform(kWhite));
    app->on_chunk_data(std::move(ground), {128, 128, 128}, std::nullopt);
    // Open sky everywhere, or none and a lamp's warm light falling off from behind the camera.
    LightLayer light;
    for (int32_t x = 0; x < 16; ++x) {
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t z = 0; z < 16; ++z) {
          const int32_t l = std::max(0, 13 - std::abs(x - 8) - std::abs(y - 2) - std::abs(z - 4));
          light.set(x, y, z, c.cave ? static_cast<Light>(l << 8 | (l * 3 / 4) << 4 | l / 2) : Light{0xF000});
        }
      }
    }
    app->on_chunk_light({0, 0, 0}, std::move(light));
    app->world.remesh_now.insert({0, 0, 0});
    for (int round = 0; round < 100 && (!app->world.remesh_now.empty() || app->mesh_job); ++round) {
      app->remesh_within_budget();
    }
    // The meadow's night: the moon up, a faint blue light.
    SkyKeyframe night;
    night.sky = {0.02f, 0.03f, 0.08f};
    night.sun = {0.45f, 0.5f, 0.7f};
    night.intensity = 0.15f;
    night.stars = 1;
    SkyKeyframe noon = night;
    noon.time = 0.5f;
    noon.sky = {0.52f, 0.72f, 0.95f};
    noon.sun = {1.0f, 0.97f, 0.9f};
    noon.intensity = 1;
    noon.stars = 0;
    app->sky = render::Sky::create(24000, {night, noon}, {});
    app->weather.day_fraction = 0.0f;

    stand(*app, {0, 0, 0}, {25.5f, 3, 13.5f});
    app->pitch = -0.2f;
    // The figure faces the camera half a block in front of the pillar, a block's width beside it.
    EntityRecord& other = app->entities.entries[1];
    other.model = "engine:humanoid";
    other.collider = Collider{1.8f, 5.4f};
    Snapshot at;
    at.offset = {22.5f, 3, 22.5f};
    at.tint = {255, 255, 255};
    at.yaw = 128;
    other.track.entries = {at};
    FrameInput input;
    app->prepare_render(input, 0.0f);
    const render::testing::TestTarget target = render::testing::test_target(r, kSide);
    r.render_frame(target.view, app->camera(), kSide, kSide);
    const gt::Image image = gt::read_rgba8(r.gpu.device, target.texture);
    pictures.insert(pictures.end(), image.rgba.begin(), image.rgba.end());
    // The torso's front, and the pillar's front at the same height.
    const auto figure = image.pixel(94, 62);
    const auto pillar = image.pixel(38, 62);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(figure[ch], pillar[ch], 8) << c.name << " channel " << ch << ": figure "
                                             << ::testing::PrintToString(figure) << ", block "
                                             << ::testing::PrintToString(pillar);
    }
  }
  const gt::Image all{kSide, kSide * static_cast<uint32_t>(std::size(cases)), pictures};
  EXPECT_TRUE(gt::matches_reference(all, "client/app/testdata/figure_beside_a_block.png", 2, 0.99));
}

// A pond of the meadow's water over steps of its dirt, three blocks deep in the middle, one at
// the edge, under a bank two blocks high; open sky over it all, lit as the server lights it.
// Seen from the bank, looking down at it in the meadow's midday.
SceneApp pond_scene() {
  SceneApp scene = scene_app(config::LightingMode::Classic);
  if (!scene.app) return scene;
  std::unique_ptr<App>& app = scene.app;
  constexpr MaterialId kDirt = 2, kGrass = 3, kWater = 4;
  auto material = [](MaterialId id, std::string name, bool transparent) {
    wire::MaterialEntry e;
    e.material = id;
    e.id = std::move(name);
    e.placeable = true;
    e.transparent = transparent;
    e.passable = transparent;
    e.texture = wire::Bytes32{static_cast<uint8_t>(id)};
    return e;
  };
  auto meadow_texture = [](const std::string& name) {
    std::ifstream in(gt::source_path("examples/meadow/textures/" + name), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = texture::decode_png_guarded(bytes);
    EXPECT_TRUE(image.ok()) << name;
    return image.ok() ? image.value() : texture::missing_texture_chequer();
  };
  app->install_atlas({material(kDirt, "meadow:dirt", false), material(kGrass, "meadow:grass", false),
                      material(kWater, "meadow:water_block", true)},
                     {{kDirt, meadow_texture("dirt.png")},
                      {kGrass, meadow_texture("grass.png")},
                      {kWater, meadow_texture("water.png")}});
  app->on_fluid_table({wire::FluidEntry{1, "meadow:water", kWater, {48, 96, 200}, 0.6f}});

  // Ground tops by the distance from the pond's middle (block 8, 8 of the middle chunk); water
  // fills every block below height -4.
  auto ground_top = [](int32_t x, int32_t z) {
    const int32_t d = std::max(std::abs(x - 8), std::abs(z - 8));
    return d <= 1 ? -8 : d <= 3 ? -7 : d <= 5 ? -6 : -4;
  };
  // The nine cells of a block's lowest layer.
  constexpr uint32_t kLowestCells = 0b111'000'000'111'000'000'111;
  testing::ChunkMap world;
  testing::FluidMap fluids({{kWater, 0}});
  for (int32_t cx = -1; cx <= 1; ++cx) {
    for (int32_t cz = -1; cz <= 1; ++cz) {
      Chunk ground = Chunk::uniform({cx, -1, cz}, kDirt);
      for (int32_t x = 0; x < 16; ++x) {
        for (int32_t z = 0; z < 16; ++z) {
          const int32_t top = ground_top(16 * cx + x, 16 * cz + z);
          for (int32_t y = 0; y < 16; ++y) {
            const int32_t wy = y - 16;
            // The grass is a layer one cell deep over the dirt, in the block above it.
            const bool cover = wy == top + 1;
            if (wy > top) {
              ground.set_block({x, y, z}, cover ? BlockState::partial(kGrass, kLowestCells) : BlockState::uniform(kAir));
            }
            if (wy > top && wy < -4) {
              fluids.set({16 * cx + x, wy, 16 * cz + z}, FluidWord::of(1, cover ? 18 : 27));
            }
          }
        }
      }
      world.load("overworld", std::move(ground));
    }
  }
  LightStore lit(LightTables{});
  for (int32_t cx = -1; cx <= 1; ++cx) {
    for (int32_t cz = -1; cz <= 1; ++cz) light::relight_region(lit, "overworld", world, {cx, -1, cz}, fluids);
  }
  for (int32_t cx = -1; cx <= 1; ++cx) {
    for (int32_t cz = -1; cz <= 1; ++cz) {
      const ChunkPos at{cx, -1, cz};
      app->on_chunk_data(*world.cached_chunk("overworld", at), {128, 128, 128}, std::nullopt);
      if (const FluidLayer* wet = fluids.fluid_layer(at)) app->on_chunk_fluid(at, *wet);
      app->on_chunk_light(at, lit.layers().at(at));
      app->on_chunk_data(Chunk::uniform({cx, 0, cz}, kAir), {128, 128, 128}, std::nullopt);
      app->on_chunk_light({cx, 0, cz}, LightLayer::uniform(Light{0xF000}));
      app->world.remesh_now.insert(at);
    }
  }
  for (int round = 0; round < 100 && (!app->world.remesh_now.empty() || !app->world.remesh.empty() || app->mesh_job);
       ++round) {
    app->remesh_within_budget();
  }
  EXPECT_TRUE(app->world.remesh_now.empty() && !app->mesh_job);

  SkyKeyframe day;
  day.sky = {0.52f, 0.72f, 0.95f};
  day.sun = {1.0f, 0.97f, 0.9f};
  day.intensity = 1;
  SkyKeyframe noon = day;
  noon.time = 0.5f;
  app->sky = render::Sky::create(24000, {day, noon}, {});
  app->weather.day_fraction = 0.4f;

  stand(*app, {0, -1, 0}, {24, 39, 6});
  app->pitch = -1.0f;
  app->prepare_scene(1.0f, 0.0f);
  FrameInput input;
  app->prepare_render(input, 0.0f);
  return scene;
}

// The water's surface, its blending over the steps below it and the light at its corners and on
// the steps' sides all show in this one picture.
TEST(SceneOnTheRenderer, APondOverDirtStepsShowsItsStepsThroughTheWater) {
  SceneApp scene = pond_scene();
  if (!scene.app) GTEST_SKIP() << "no headless GPU context";
  render::Renderer& r = *scene.app->owned_renderer();
  const render::testing::TestTarget target = render::testing::test_target(r, 192);
  r.render_frame(target.view, scene.app->camera(), 192, 192);
  const gt::Image image = gt::read_rgba8(r.gpu.device, target.texture);
  EXPECT_TRUE(gt::matches_reference(image, "client/app/testdata/pond_over_steps.png", 1, 1.0));
  EXPECT_TRUE(gt::no_gl_errors(r.gpu.device));
}
}  // namespace
}  // namespace varnok::client
