// A HUD frame drawn headless through the "hud" pass and compared with its reference picture: a
// script's text, rectangle, bar and a picture that has not arrived, with the crosshair.
#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"
#include "client/gpu/testing/headless.h"
#include "client/ingame/frame.h"
#include "client/ui/fonts.h"
#include "client/ui/testing/ui_frame.h"
#include "core/script/hud_vm.h"

namespace varnok::client::ingame {
namespace {

using gpu::testing::headless_device;
using gpu::testing::Image;

TEST(HudRender, ScriptCommandsAndTheCrosshairMatchTheReference) {
  constexpr uint32_t kWidth = 192, kHeight = 108;
  const gpu::Device* device = headless_device();
  if (!device) GTEST_SKIP();
  device->take_errors();
  ui::UiContext ui;
  client::ui::testing::UiFrameTarget frame(*device, kWidth, kHeight);

  testing::AppHarness h;
  App& app = *h.app;
  app.begin(config::Config{}, script::HudConfig{});
  app.body.emplace();
  app.prediction.joined = true;
  // On 108 pixels a canvas unit is a tenth of a pixel.
  app.on_hud_script("m", R"(
    hud.on_draw(function(state)
      hud.text({anchor = "top_left", x = 60, y = 40, size = 260, text = "HP", colour = {255, 220, 40}})
      hud.rect({anchor = "top_left", x = 60, y = 400, w = 500, h = 300, colour = {40, 120, 255, 160}})
      hud.bar({anchor = "bottom", x = -400, y = 200, w = 800, h = 100, fill = 0.6,
               colour = {60, 220, 60}, background = {30, 30, 30, 200}})
      hud.image({anchor = "top_right", x = 460, y = 60, w = 400, h = 300, hash = string.rep("ab", 32)})
    end)
  )");
  ASSERT_TRUE(app.notices.empty()) << app.notices.front().text;

  // The third frame draws what a settled interface draws.
  for (int round = 0; round < 3; ++round) {
    ui.begin_frame({kWidth, kHeight});
    InGameInputs inputs = in_game_inputs(app);
    inputs.builtin_font = ui::builtin_font();
    in_game_frame(ui, app, inputs);
    ui::FullOutput output = ui.end_frame();
    frame.clear({0.3, 0.5, 0.7, 1});
    frame.draw(ui, std::move(output));
  }
  ASSERT_TRUE(app.notices.empty()) << app.notices.front().text;
  Image image = frame.read();
  // The picture has not arrived: magenta inside its black edge (x 146..186, y 6..36).
  EXPECT_EQ(image.pixel(166, 20), (std::array<uint8_t, 4>{200, 0, 200, 255}));
  // The bar's filled part, its background and the world around everything.
  EXPECT_EQ(image.pixel(60, 92), (std::array<uint8_t, 4>{60, 220, 60, 255}));
  EXPECT_EQ(image.pixel(2, 100), (std::array<uint8_t, 4>{76, 128, 178, 255}));
  // The crosshair: ten canvas units are one pixel here, so it is a speck of white at the centre.
  int white = 0;
  for (uint32_t y = 51; y < 58; ++y) {
    for (uint32_t x = 93; x < 100; ++x) white += image.pixel(x, y)[1] > 200;
  }
  EXPECT_GT(white, 0) << "no crosshair at the centre";
  EXPECT_TRUE(gpu::testing::matches_reference(image, "client/ingame/testdata/hud_frame.png", 3, 0.99));
  EXPECT_TRUE(gpu::testing::no_gl_errors(*device));
}

TEST(HudRender, AModelIconKeepsItsSkinsTexelsSharp) {
  // A block drawn as a model shows that model in a HUD slot, magnified far
  // beyond its skin: every texel must stay one solid colour, never a blend
  // of its neighbours.
  constexpr uint32_t kWidth = 96, kHeight = 96;
  const gpu::Device* device = headless_device();
  if (!device) GTEST_SKIP();
  device->take_errors();
  ui::UiContext ui;
  client::ui::testing::UiFrameTarget frame(*device, kWidth, kHeight);

  testing::AppHarness h;
  App& app = *h.app;
  app.begin(config::Config{}, script::HudConfig{});
  app.body.emplace();
  app.prediction.joined = true;
  app.tables.block_models = {{5, "m:tile"}};
  // A wide flat top, its whole skin spread over it, filling the icon's width.
  auto model = std::make_shared<model::Model>();
  for (const auto& [x, z] : {std::pair{-1.0f, -1.0f}, {-1.0f, 2.0f}, {2.0f, -1.0f}, {2.0f, 2.0f}}) {
    model::ModelVertex v;
    v.position = {x, 1.5f, z};
    v.uv = {(x + 1) / 3, (z + 1) / 3};
    model->vertices.push_back(v);
  }
  model->indices = {0, 1, 2, 2, 1, 3};
  const std::array<std::array<uint8_t, 4>, 4> skin{{{230, 30, 30, 255}, {30, 30, 230, 255},
                                                    {30, 200, 30, 255}, {240, 220, 40, 255}}};
  texture::Image picture{{}, 2, 2};
  for (const auto& texel : skin) picture.pixels.insert(picture.pixels.end(), texel.begin(), texel.end());
  ASSERT_TRUE(h.events->send(net::NetEvent{net::events::Model{"m:tile", model}}).ok());
  ASSERT_TRUE(h.events->send(net::NetEvent{net::events::ModelTexture{"m:tile", picture}}).ok());
  ASSERT_TRUE(app.apply_server_messages());
  // On 96 pixels a canvas unit is 96/1080 of a pixel: the icon fills the frame.
  app.on_hud_script("m", R"(
    hud.on_draw(function(state)
      hud.icon({anchor = "top_left", x = 0, y = 0, size = 1080, material = 5})
    end)
  )");
  ASSERT_TRUE(app.notices.empty()) << app.notices.front().text;

  for (int round = 0; round < 3; ++round) {
    ui.begin_frame({kWidth, kHeight});
    InGameInputs inputs = in_game_inputs(app);
    inputs.builtin_font = ui::builtin_font();
    in_game_frame(ui, app, inputs);
    ui::FullOutput output = ui.end_frame();
    frame.clear({0.1, 0.1, 0.1, 1});
    frame.draw(ui, std::move(output));
  }
  ASSERT_TRUE(app.notices.empty()) << app.notices.front().text;
  Image image = frame.read();
  size_t skin_pixels = 0, blended = 0;
  std::array<size_t, 4> per_texel{};
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const auto p = image.pixel(x, y);
      const bool background = p[0] == p[1] && p[1] == p[2] && p[0] < 40;
      if (background) continue;
      bool exact = false;
      for (size_t t = 0; t < skin.size(); ++t) {
        bool same = true;
        for (int c = 0; c < 3; ++c) same = same && std::abs(int{p[c]} - int{skin[t][c]}) <= 2;
        if (same) exact = true, ++per_texel[t];
      }
      ++skin_pixels;
      blended += exact ? 0 : 1;
    }
  }
  EXPECT_GT(skin_pixels, 1000u) << "the icon is missing";
  for (size_t t = 0; t < skin.size(); ++t) EXPECT_GT(per_texel[t], 150u) << "skin texel " << t;
  // Only the triangles' own edges may mix a texel with the background.
  EXPECT_LT(blended, skin_pixels / 10) << blended << " of " << skin_pixels << " pixels are blends";
  EXPECT_TRUE(gpu::testing::matches_reference(image, "client/ingame/testdata/model_icon.png", 3, 0.99));
  EXPECT_TRUE(gpu::testing::no_gl_errors(*device));
}

// The chat as two players and a mod fill it, over a HUD that keeps a band at the bottom: each
// player's line under their name, a line full of control characters and a right-to-left
// override shown as replacement marks in reading order, and the mod's long welcome wrapped in
// the area, all of it clear of the band the HUD draws over.
TEST(HudRender, TheChatNamesItsSpeakersShowsControlsHarmlesslyAndKeepsClearOfTheHud) {
  constexpr uint32_t kWidth = 480, kHeight = 270;
  const gpu::Device* device = headless_device();
  if (!device) GTEST_SKIP();
  device->take_errors();
  ui::UiContext ui;
  client::ui::testing::UiFrameTarget frame(*device, kWidth, kHeight);

  testing::AppHarness h;
  App& app = *h.app;
  app.begin(config::Config{}, script::HudConfig{});
  app.body.emplace();
  app.prediction.joined = true;
  // A hotbar-like strip filling the band the script keeps: 130 of the canvas's 1080.
  app.pushed.hud_reserve = 130;
  app.on_hud_script("m", R"(
    hud.on_draw(function(state)
      hud.rect({anchor = "bottom_left", x = 0, y = 130, w = 4000, h = 130, colour = {200, 60, 40}})
    end)
  )");
  ASSERT_TRUE(app.notices.empty()) << app.notices.front().text;
  const PlayerUuid ada(std::array<uint8_t, 32>{1}), bob(std::array<uint8_t, 32>{2});
  using Chat = net::NetEvent::Chat;
  for (Chat line : {Chat{std::nullopt, "Welcome to the meadow. The left button digs, the right button places the "
                                       "selected block, and E opens the inventory."},
                    Chat{ada, "first msg", "Ada"}, Chat{bob, "second msg", "Bob"},
                    Chat{bob, "\x1b[31mred\x1b[0m\rover\u202Etxet\x07!", "Bob"}}) {
    ASSERT_TRUE(h.events->send(net::NetEvent{std::move(line)}).ok());
  }
  ASSERT_TRUE(app.apply_server_messages());

  for (int round = 0; round < 3; ++round) {
    ui.begin_frame({kWidth, kHeight});
    InGameInputs inputs = in_game_inputs(app);
    inputs.builtin_font = ui::builtin_font();
    in_game_frame(ui, app, inputs);
    ui::FullOutput output = ui.end_frame();
    frame.clear({0.3, 0.5, 0.7, 1});
    frame.draw(ui, std::move(output));
  }
  Image image = frame.read();
  // The strip's top row is the same under the chat as where no chat is: nothing of the chat
  // lies in the band.
  const uint32_t strip_top = kHeight - 130 * kHeight / 1080 + 1;
  const std::array<uint8_t, 4> strip = image.pixel(kWidth - 4, strip_top);
  for (uint32_t x = 0; x < kWidth / 2; x += 7) EXPECT_EQ(image.pixel(x, strip_top), strip) << x;
  EXPECT_TRUE(gpu::testing::matches_reference(image, "client/ingame/testdata/chat_lines.png", 3, 0.99));
  EXPECT_TRUE(gpu::testing::no_gl_errors(*device));
}

}  // namespace
}  // namespace varnok::client::ingame
