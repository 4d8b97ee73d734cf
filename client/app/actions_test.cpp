/*
 * Checks how inputs resolve to actions, how key names parse, what the default table holds, how mod
 * actions join it and which ids select a hotbar slot. The resolving tests use a small hand-made
 * list with the player's choices laid on top, while the default and mod tests start from the real
 * table. Expected inputs are often written in their 32-bit form, so a renumbered key shows up here
 * as a failure.
 */
#include "client/app/actions.h"

#include <gtest/gtest.h>

namespace varnok::client {
namespace {

// Wave and shout share KeyG on purpose, to show that list order decides, and the last entry has no
// default, so only a player's binding can make it answer.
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
  // Gives an input to an action that has no default, so the match can come only from the player's
  // map.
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

  // With no actions there is nothing to match, whatever the input.
  EXPECT_EQ(KeyBindings{}.action_for(Binding::of_key(KeyId::Space)), std::nullopt);
}

// Covers each way effective can answer: the player's choice, the default, an action with neither,
// and an id that is not in the list.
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

namespace varnok::client {
namespace {

// Case, surrounding spaces and near misses must all fail, since a name is matched whole.
TEST(KeyNames, ParseOnlyExactNames) {
  struct Case {
    std::string_view text;
    std::optional<uint32_t> bits;
  };
  const Case cases[] = {
      {"KeyW", 0x0029FFFF}, {"F35", 0x00C1FFFF}, {"Fn", 0x0073FFFF},  {"F1", 0x009FFFFF},
      {"Space", 0x003EFFFF}, {"", std::nullopt},  {"keyw", std::nullopt}, {" KeyW", std::nullopt},
      {"KeyW ", std::nullopt}, {"Left", std::nullopt}, {"NumpadMemorySubtractX", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_key_name(c.text);
    // Has to stop the test on a mismatch: the comparison below reads the expected bits, which must
    // be there whenever parsing succeeded.
    ASSERT_EQ(parsed.has_value(), c.bits.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->bits(), *c.bits) << c.text;
    }
  }
  // Takes each key through its name and back. The bits must be the key's number above 0xFFFF, so
  // 0x29 gives 0x0029FFFF; the literals in the default table depend on this numbering.
  for (std::size_t i = 0; i < kKeyIdCount; ++i) {
    const auto name = key_name(static_cast<KeyId>(i));
    auto parsed = parse_key_name(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->bits(), (i << 16) | 0xFFFF) << name;
  }
}

// Samples rows at the start, middle and end, so a row inserted, removed or moved among them shifts
// an index and fails.
TEST(DefaultBindings, TheEnginesActionsInOrder) {
  const auto defaults = default_bindings();
  ASSERT_EQ(defaults.size(), 43u);
  // Turns a missing default into kUnboundBits, so that unbound rows can be compared as numbers
  // like the rest.
  auto bits = [](const ActionEntry& a) { return a.default_binding ? a.default_binding->bits() : Binding::kUnboundBits; };
  EXPECT_EQ(defaults[0].id, "engine:move_forward");
  EXPECT_EQ(bits(defaults[0]), 0x0029FFFFu);
  EXPECT_EQ(defaults[6].id, "engine:sneak_alt");
  EXPECT_EQ(bits(defaults[6]), 0x0000FFFEu);
  EXPECT_EQ(defaults[9].description, "Break what you are looking at");
  EXPECT_EQ(bits(defaults[9]), 0x00000000u);
  EXPECT_EQ(defaults[42].id, "engine:material_row");
  EXPECT_EQ(bits(defaults[42]), 0x00A7FFFFu);
  for (const ActionEntry& a : defaults) {
    EXPECT_FALSE(a.mod_id) << a.id;
    EXPECT_TRUE(a.id.starts_with("engine:"));
  }
  KeyBindings k;
  k.actions = defaults;
  // This also means that conflicts found once mods have joined must involve a mod's action.
  EXPECT_TRUE(k.find_conflicts().empty()) << "the engine's defaults share no input";
}

// The steps share one list, and the conflicts and groups at the end depend on exactly which
// additions were accepted before them.
TEST(DefaultBindings, ModActionsJoinUnlessReservedOrTaken) {
  KeyBindings k;
  k.actions = default_bindings();
  const auto key = [](KeyId id) { return Binding::of_key(id); };
  auto refused = k.add_mod_action({"engine:x", "X", "m", std::nullopt});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "action `engine:x` is reserved: `engine:` belongs to the engine");
  refused = k.add_mod_action({"engine:jump", "Jump again", "m", std::nullopt});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "action `engine:jump` is reserved: `engine:` belongs to the engine") << "the prefix comes first";
  // Without a mod id the prefix rule does not apply, so this reaches the duplicate check and gets
  // the other message.
  refused = k.add_mod_action({"engine:jump", "Jump again", std::nullopt, std::nullopt});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "action `engine:jump` is already registered");
  // Wave and sit both take KeyW, already the default of engine:move_forward, which sets up the two
  // conflicts expected below.
  EXPECT_FALSE(k.add_mod_action({"m:wave", "Wave", "m", key(KeyId::KeyW)}));
  EXPECT_FALSE(k.add_mod_action({"n:sit", "Sit", "n", key(KeyId::KeyW)}));
  refused = k.add_mod_action({"m:wave", "Other wave", "n", std::nullopt});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "action `m:wave` is already registered");
  EXPECT_EQ(k.find(std::string_view("m:wave"))->description, "Wave") << "the first entry stays";
  EXPECT_FALSE(k.add_mod_action({"m:hop", "Hop", "m", std::nullopt}));
  EXPECT_FALSE(k.add_mod_action({"m:six", "Six", "m", Binding::of_mouse(ButtonId::other(6))}));
  EXPECT_FALSE(k.add_mod_action({"n:seven", "Seven", "n", Binding::of_mouse(ButtonId::other(7))}));

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Both mod actions are paired with the first holder of KeyW, not with each other. The mouse
  // buttons 6 and 7 differ, so they add no pair.
  EXPECT_EQ(k.find_conflicts(), (Pairs{{"engine:move_forward", "m:wave"}, {"engine:move_forward", "n:sit"}}));

  const auto groups = group_actions_by_source(k.actions);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].source, std::nullopt);
  EXPECT_EQ(groups[0].entries.size(), 43u);
  EXPECT_EQ(groups[1].source, "m");
  ASSERT_EQ(groups[1].entries.size(), 3u);
  // Sit, from mod n, was added between wave and hop, yet m's actions stay in one group: wave, hop,
  // six. The refused additions appear in no group.
  EXPECT_EQ(groups[1].entries[2].get().id, "m:six");
  EXPECT_EQ(groups[2].source, "n");
  EXPECT_EQ(groups[2].entries.size(), 2u);
}

}  // namespace
}  // namespace varnok::client

namespace varnok::client {
namespace {

TEST(HotbarActions, OnlyEngineHotbarIdsWithAPositiveNumberSelectASlot) {
  struct Case {
    const char* id;
    std::optional<size_t> slot;
  };
  // Leading zeros and a single plus are accepted, and the result is one less than the number. The
  // two longest ids stand on either side of the 64-bit limit: 18446744073709551615 still gives a
  // slot, one more overflows and gives none. The first of them needs a 64-bit size_t.
  const Case cases[] = {
      {"engine:hotbar_1", 0},
      {"engine:hotbar_9", 8},
      {"engine:hotbar_+3", 2},
      {"engine:hotbar_007", 6},
      {"engine:hotbar_12", 11},
      {"engine:hotbar_18446744073709551615", size_t{18446744073709551614u}},
      {"engine:hotbar_18446744073709551616", std::nullopt},
      {"engine:hotbar_0", std::nullopt},
      {"engine:hotbar_", std::nullopt},
      {"engine:hotbar_+", std::nullopt},
      {"engine:hotbar_-1", std::nullopt},
      {"engine:hotbar_x", std::nullopt},
      {"engine:hotbar_1 ", std::nullopt},
      {"engine:hotbar_++1", std::nullopt},
      {"Engine:hotbar_1", std::nullopt},
      {"engine:jump", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_hotbar_action(c.id), c.slot) << c.id;
  }
}

}  // namespace
}  // namespace varnok::client
