/*
 * Checks how a session begins, how it finds its offhand stack and how it ends. The smaller tests
 * call App::view_distances directly or drive an AppHarness session. The last one moves a real
 * renderer into App::create and out through App::into_renderer, reading it in between through a
 * pointer into the session. Its steps build on each other: the chunk meshed early is the one the
 * debug teleport moves later and the one that must be gone at the end.
 */
#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/renderer_adapter.h"
#include "client/app/testing/app_harness.h"
#include "client/render/testing/test_renderer.h"
#include "core/log.h"
#include "core/model/rig.h"
#include "core/script/hud_vm.h"

namespace varnok::client {
namespace {

TEST(SessionStart, ViewDistancesAreClampedToWhatTheServerServes) {
  // The range is 1 to 32 horizontally and 1 to 16 vertically. The rows lie below it, above it,
  // inside it and exactly on its upper limits.
  struct Case {
    uint8_t horizontal, vertical;
    ViewDistance used;
  };
  const Case cases[] = {{0, 0, {1, 1}}, {40, 20, {32, 16}}, {8, 12, {8, 12}}, {32, 16, {32, 16}}};
  for (const Case& c : cases) {
    config::Config settings;
    settings.view_distance = c.horizontal;
    settings.vertical_view_distance = c.vertical;
    // A uint8_t would print as a character, so the failure message casts to unsigned.
    EXPECT_EQ(App::view_distances(settings), c.used) << unsigned{c.horizontal} << " " << unsigned{c.vertical};
  }
}

TEST(SessionStart, BeginsWithAnEmptyHotbarAndAHudRuntime) {
  testing::AppHarness h;
  config::Config settings;
  settings.view_distance = 40;
  h.app->begin(settings, script::HudConfig{});
  // Only the horizontal distance is set here: 40 is cut to 32, while 12 is the config's own
  // default and already in range.
  EXPECT_EQ(h.app->requested_view, (ViewDistance{32, 12}));
  EXPECT_EQ(h.app->status, "connecting…");
  // begin assigns nine empty slots without waiting for the main view.
  EXPECT_EQ(h.app->pushed.hotbar.size(), 9u);
  EXPECT_NE(h.app->hud, nullptr);
  EXPECT_EQ(h.app->keys.actions.size(), 43u);
}

TEST(SessionStart, WithoutAHudRuntimeTheSessionRunsOn) {
  testing::AppHarness h;
  // Capturing has to start before begin, because the warning is logged inside that call.
  log::Capture capture;
  script::HudConfig starved;
  starved.memory_limit = 1;  // not even the state fits
  h.app->begin(config::Config{}, starved);
  // On failure start_hud drops any earlier runtime and leaves hud null, so code that uses hud must
  // allow for null.
  EXPECT_EQ(h.app->hud, nullptr);
  const auto warned = capture.with_message("no HUD script runtime; pushed HUDs will not run");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].target, "client::app");
  h.app->notify("still here");
  EXPECT_EQ(h.app->notices.size(), 1u);
}

TEST(SessionStart, TheOffhandIsTheTwentyEighthSlotOfTheMainInventory) {
  testing::AppHarness h;
  EXPECT_FALSE(h.app->offhand_stack()) << "no main inventory";
  // The reference points into the map that offhand_stack reads, so each change below is seen by
  // the next call.
  auto& main = h.app->pushed.views["player:main"];
  // Slots count from 0, so the offhand is index 27. With 27 slots the last index is 26 and the
  // size check returns nothing; with 28 the slot exists but is still empty.
  main.resize(27);
  EXPECT_FALSE(h.app->offhand_stack());
  main.resize(28);
  EXPECT_FALSE(h.app->offhand_stack()) << "empty slot";
  main[27] = wire::WireStack{.material = 5, .units = 27, .detail = std::nullopt, .cells = {}};
  ASSERT_TRUE(h.app->offhand_stack());
  EXPECT_EQ(h.app->offhand_stack()->material, 5);
}

// A session over the real renderer: what it sets up on entering, and that
// leaving hands back the very renderer, cleared of the world.
TEST(SessionStart, EnteringAndLeavingAWorldHandsTheRendererBack) {
  std::unique_ptr<render::Renderer> made = render::testing::test_renderer();
  if (!made) GTEST_SKIP() << "no headless GPU context";
  // A post chain left over from a richest-mode session before.
  made->lighting_mode = 2;
  made->prepare_post_chain(32, 32);
  ASSERT_TRUE(made->post_chain);
  // Kept so that the end of the test can tell this renderer from a rebuilt one.
  const gpu::RenderPipeline pipeline = made->pipelines.opaque;

  config::Config settings;
  settings.view_distance = 0;
  settings.vertical_view_distance = 20;
  settings.lighting_mode = config::LightingMode::Classic;
  settings.shadow_quality = config::ShadowQuality::High;
  settings.fov_degrees = 90.0f;
  Bindings bindings;
  bindings.bound["engine:jump"] = *Binding::from_bits(0x0029FFFF);

  // The test keeps command_rx, so what the session sent can still be read once the session is
  // gone.
  auto [event_tx, event_rx] = mpsc::channel<net::NetEvent>(net::kUnbounded);
  auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
  // The renderer is moved out of made here; from now on it is reached through the app.
  std::unique_ptr<App> app = App::create(settings, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx)),
                                         std::move(*made), bindings);
  render::Renderer* renderer = app->owned_renderer();
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(app->requested_view, (ViewDistance{1, 16}));
  EXPECT_EQ(renderer->lighting_mode, 1);
  EXPECT_FALSE(renderer->post_chain) << "classic lighting keeps no post chain";
  EXPECT_EQ(renderer->shadow_quality, 3);
  EXPECT_EQ(renderer->fog_far, 1.0f) << "a view distance of 0 blocks still fogs at 1";
  // create takes the fog from the raw setting, 20 * 16 = 320, although the requested distance is
  // clamped to 16.
  EXPECT_EQ(renderer->fog_vertical, 320.0f);
  EXPECT_EQ(renderer->fog_curve, 2.0f);
  EXPECT_EQ(renderer->sky_colour, (std::array<float, 3>{0.42f, 0.6f, 0.83f}));
  EXPECT_EQ(app->camera_offset, (std::array<float, 3>{8, 8, 8}));
  // 90 degrees times 0.017453292 is about 1.5707963 radians.
  EXPECT_NEAR(app->camera().fov, 1.5707963f, 1e-6f);
  EXPECT_EQ(app->status, "connecting…");
  EXPECT_NE(app->hud, nullptr);
  EXPECT_NE(app->audio, nullptr);
  EXPECT_EQ(app->keys.user, bindings);
  EXPECT_EQ(app->keys.actions.size(), 43u);

  // The world reaches the renderer through the session.
  Chunk chunk = Chunk::uniform({0, 0, 0}, 0);
  chunk.set_block({3, 3, 3}, BlockState::uniform(1));
  app->on_chunk_data(std::move(chunk), {10, 20, 30}, std::nullopt);
  app->world.remesh_now.insert({0, 0, 0});
  EXPECT_EQ(app->remesh_within_budget(), 1u);
  app->on_model("mod:rig", std::make_unique<model::Model>(model::build_player_rig()));
  EXPECT_FALSE(renderer->chunk_meshes.empty());
  EXPECT_FALSE(renderer->column_colours.empty());
  EXPECT_FALSE(renderer->figures.models.empty());
  // The frame's sky and fog reach the renderer; the debug controls move and
  // switch it.
  FrameInput input;
  app->prepare_render(input, 0.5f);
  // prepare_render replaces the fog that create set: 1 becomes 384, and the vertical 320 becomes
  // 256.
  EXPECT_EQ(renderer->fog_far, 24 * 16.0f);
  EXPECT_EQ(renderer->fog_vertical, 16 * 16.0f);
  EXPECT_FLOAT_EQ(renderer->animation_clock, 0.5f);
  const std::vector<std::string> lines = app->debug_overlay_text();
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[6], "1 chunks held, 1 meshed, 0 drawn, 0 queued");
  EXPECT_NE(lines[11].find("connecting… on " + renderer->gpu.adapter_name + " / "), std::string::npos) << lines[11];
  // The teleport carries the held mesh along: the one at the origin is found at 3125 on x and z,
  // and the second call brings it back.
  app->debug_teleport(false);
  EXPECT_TRUE(renderer->chunk_meshes.contains({3125, 0, 3125}));
  app->debug_teleport(true);
  EXPECT_TRUE(renderer->chunk_meshes.contains({0, 0, 0}));
  app->cycle_lighting_mode();
  EXPECT_EQ(renderer->lighting_mode, 2);
  // The chain is built while mode 2 is on, so its absence after the wrap to 0 shows that leaving
  // the mode drops it.
  renderer->prepare_post_chain(32, 32);
  ASSERT_TRUE(renderer->post_chain);
  app->cycle_lighting_mode();
  EXPECT_EQ(renderer->lighting_mode, 0);
  EXPECT_FALSE(renderer->post_chain);

  app->bindings_dirty = true;
  app->keys.user.bound["engine:sneak"] = *Binding::from_bits(0x0001FFFF);
  app->settings.mouse_sensitivity = 0.5f;

  // This call destroys the session and leaves the renderer pointer dangling, so only end.renderer
  // may be used below.
  SessionEnd end = App::into_renderer(std::move(app));
  EXPECT_EQ(end.renderer.pipelines.opaque, pipeline) << "the same renderer, pipelines and all";
  EXPECT_TRUE(end.renderer.chunk_meshes.empty());
  EXPECT_TRUE(end.renderer.column_colours.empty());
  EXPECT_TRUE(end.renderer.figures.models.empty());
  // engine:jump was passed to create and engine:sneak was added during the session.
  EXPECT_EQ(end.bindings.bound.size(), 2u) << "the bindings come back with the session's changes";
  EXPECT_EQ(end.settings.mouse_sensitivity, 0.5f);
  EXPECT_EQ(end.settings.view_distance, 0) << "the settings record is the player's, unclamped";

  // The session was told to leave, and nothing follows.
  auto first = command_rx.try_recv();
  // Disconnect is the first command in the channel, so no earlier step of this test sent one.
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(std::holds_alternative<net::Command::Disconnect>(first.value().value));
  EXPECT_FALSE(command_rx.try_recv().ok());
}

}  // namespace
}  // namespace varnok::client
