#include "client/app/actions.h"

#include <gtest/gtest.h>

namespace varnok::client {
namespace {

KeyBindings sample() {
  KeyBindings k;
  k.actions = {
      {"jump", "Jump", std::nullopt, Binding::of_key(KeyId::Space)},
      {"m:wave", "Wave", "m", Binding::of_key(KeyId::KeyG)},
      {"m:shout", "Shout", "m", Binding::of_key(KeyId::KeyG)},
      {"m:other6", "Six", "m", Binding::of_mouse(ButtonId::other(6))},
      {"m:unbound", "Nothing", "m", std::nullopt},
  };
  return k;
}

TEST(KeyBindings, ActionForFollowsThePlayersBindingsOverDefaults) {
  KeyBindings k = sample();
  k.user.bound["jump"] = Binding::of_key(KeyId::KeyJ);
  k.user.bound["m:unbound"] = Binding::of_mouse(ButtonId{ButtonId::Kind::Middle, 0});

  struct Case {
    Binding input;
    std::optional<std::string> action;
  };
  const Case cases[] = {
      {Binding::of_key(KeyId::Space), std::nullopt},  // the default no longer triggers jump
      {Binding::of_key(KeyId::KeyJ), "jump"},
      {Binding::of_key(KeyId::KeyG), "m:wave"},  // the earlier of two on one key wins
      {Binding::of_mouse(ButtonId::other(6)), "m:other6"},
      {Binding::of_mouse(ButtonId::other(5)), std::nullopt},
      {Binding::of_mouse(ButtonId{ButtonId::Kind::Middle, 0}), "m:unbound"},
      {Binding::of_mouse(ButtonId{}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(k.action_for(c.input), c.action);

  EXPECT_EQ(KeyBindings{}.action_for(Binding::of_key(KeyId::Space)), std::nullopt);
}

TEST(KeyBindings, EffectiveBindingFallsBackToTheDefault) {
  KeyBindings k = sample();
  k.user.bound["m:wave"] = Binding::of_key(KeyId::KeyH);
  EXPECT_EQ(k.effective("m:wave"), Binding::of_key(KeyId::KeyH));
  EXPECT_EQ(k.effective("m:shout"), Binding::of_key(KeyId::KeyG));
  EXPECT_EQ(k.effective("m:unbound"), std::nullopt);
  EXPECT_EQ(k.effective("nowhere"), std::nullopt);
  // With wave moved away, shout answers its default key.
  EXPECT_EQ(k.action_for(Binding::of_key(KeyId::KeyG)), "m:shout");
}

}  // namespace
}  // namespace varnok::client
