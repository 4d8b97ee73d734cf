/*
 * Takes one session through the ways a key capture can end, by a binding, by closing the panel or
 * by unpausing, and checks that resetting removes stored overrides and marks the bindings as
 * changed.
 */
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
  // The second toggle closes the panel, which also drops the capture; otherwise a later key press
  // would still be taken as a binding.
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
  // With no override left, the lookup falls back to the action's default.
  EXPECT_EQ(app.keys.effective("engine:move_forward"), Binding::from_bits(0x0029FFFF));
}

}  // namespace
}  // namespace varnok::client
