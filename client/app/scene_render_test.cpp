// The scene the session assembles, drawn by the real renderer on the headless context.
#include <gtest/gtest.h>

#include <chrono>

#include "client/app/app.h"
#include "client/app/renderer_adapter.h"
#include "client/gpu/testing/headless.h"
#include "client/render/testing/test_renderer.h"
#include "core/model/rig.h"

namespace varnok::client {
namespace {

namespace gt = gpu::testing;
using namespace std::chrono_literals;

TEST(SceneOnTheRenderer, FiguresPropsShadowsAndEffectsReachTheFrame) {
  std::unique_ptr<render::Renderer> made = render::testing::test_renderer();
  if (!made) GTEST_SKIP() << "no headless GPU context";
  config::Config settings;
  settings.lighting_mode = config::LightingMode::Classic;
  settings.fov_degrees = 70.0f;
  auto [event_tx, event_rx] = mpsc::channel<net::NetEvent>(net::kUnbounded);
  auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
  std::unique_ptr<App> app = App::create(settings, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx)),
                                         std::move(*made), Bindings{});
  render::Renderer& r = *app->owned_renderer();
  app->clock_origin = App::Clock::time_point{};
  app->clock = [] { return App::Clock::time_point{} + 10s; };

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

  PredictedBody body;
  body.chunk = {0, 0, 0};
  body.body.pos = {24, 0, 12};
  app->body = body;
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

}  // namespace
}  // namespace varnok::client
