#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"
#include "core/log.h"
#include "core/script/hud_vm.h"

namespace varnok::client {
namespace {

TEST(SessionStart, ViewDistancesAreClampedToWhatTheServerServes) {
  struct Case {
    uint8_t horizontal, vertical;
    ViewDistance used;
  };
  const Case cases[] = {{0, 0, {1, 1}}, {40, 20, {32, 16}}, {8, 12, {8, 12}}, {32, 16, {32, 16}}};
  for (const Case& c : cases) {
    config::Config settings;
    settings.view_distance = c.horizontal;
    settings.vertical_view_distance = c.vertical;
    EXPECT_EQ(App::view_distances(settings), c.used) << unsigned{c.horizontal} << " " << unsigned{c.vertical};
  }
}

TEST(SessionStart, BeginsWithAnEmptyHotbarAndAHudRuntime) {
  testing::AppHarness h;
  config::Config settings;
  settings.view_distance = 40;
  h.app->begin(settings, script::HudConfig{});
  EXPECT_EQ(h.app->requested_view, (ViewDistance{32, 12}));
  EXPECT_EQ(h.app->status, "connecting…");
  EXPECT_EQ(h.app->pushed.hotbar.size(), 9u);
  EXPECT_NE(h.app->hud, nullptr);
  EXPECT_EQ(h.app->keys.actions.size(), 43u);
}

TEST(SessionStart, WithoutAHudRuntimeTheSessionRunsOn) {
  testing::AppHarness h;
  log::Capture capture;
  script::HudConfig starved;
  starved.memory_limit = 1;  // not even the state fits
  h.app->begin(config::Config{}, starved);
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
  auto& main = h.app->pushed.views["player:main"];
  main.resize(27);
  EXPECT_FALSE(h.app->offhand_stack());
  main.resize(28);
  EXPECT_FALSE(h.app->offhand_stack()) << "empty slot";
  main[27] = wire::WireStack{.material = 5, .units = 27};
  ASSERT_TRUE(h.app->offhand_stack());
  EXPECT_EQ(h.app->offhand_stack()->material, 5);
}

}  // namespace
}  // namespace varnok::client
