#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"
#include "core/log.h"

namespace varnok::client {
namespace {

TEST(Rebind, CaptureEndsWithABindingACancelOrAClosedPanel) {
  testing::AppHarness h;
  App& app = *h.app;
  const Binding g = Binding::of_key(KeyId::KeyG);
  EXPECT_FALSE(app.finish_rebind(g)) << "no capture running";
  EXPECT_TRUE(app.keys.user.bound.empty());
  EXPECT_FALSE(app.bindings_dirty);

  app.start_rebind("engine:jump");
  EXPECT_TRUE(app.finish_rebind(Binding::of_key(KeyId::Space))) << "its own default still stores an override";
  EXPECT_EQ(app.keys.user.bound.at("engine:jump"), Binding::of_key(KeyId::Space));
  EXPECT_TRUE(app.bindings_dirty);
  EXPECT_FALSE(app.rebind_action);

  app.set_paused(true);
  app.toggle_settings();
  app.start_rebind("engine:sprint");
  app.toggle_settings();
  EXPECT_FALSE(app.settings_open);
  EXPECT_FALSE(app.rebind_action);

  app.toggle_settings();
  app.start_rebind("engine:sprint");
  app.set_paused(false);
  EXPECT_FALSE(app.settings_open);
  EXPECT_FALSE(app.rebind_action);

  app.keys.user.bound["nobody:here"] = g;  // kept though no action has the id
  app.bindings_dirty = false;
  app.reset_all_bindings();
  EXPECT_TRUE(app.keys.user.bound.empty());
  EXPECT_TRUE(app.bindings_dirty);
  EXPECT_EQ(app.keys.effective("engine:move_forward"), Binding::from_bits(0x0029FFFF));
}

TEST(Rebind, TheServersActionTableReplacesTheModActions) {
  testing::AppHarness h;
  App& app = *h.app;
  app.on_action_table({{"m:old", "Old", "m", "KeyG"}});
  log::Capture capture;
  app.on_action_table({
      {"m:wave", "Wave", "m", "KeyW"},
      {"m:dance", "Dance", "m", "keyw"},
      {"engine:x", "X", "m", ""},
      {"m:wave", "Again", "n", ""},
  });
  ASSERT_EQ(app.keys.actions.size(), 45u);
  EXPECT_EQ(app.keys.actions[43].id, "m:wave");
  EXPECT_EQ(app.keys.actions[44].id, "m:dance");
  EXPECT_FALSE(app.keys.actions[44].default_binding);
  EXPECT_EQ(capture.with_message("a mod asked for a default key this client does not know").size(), 1u);
  EXPECT_EQ(capture.with_message("a server's action was refused").size(), 2u);
  EXPECT_EQ(capture
                .with_message("`engine:move_forward` and `m:wave` are both on the same key by default; only one of "
                              "them will work until it is rebound")
                .size(),
            1u);
}

}  // namespace
}  // namespace varnok::client
