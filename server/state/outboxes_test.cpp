#include <cmath>
#include <functional>
#include <optional>
#include <limits>

#include <gtest/gtest.h>

#include "server/state/test_support.h"

namespace varnok {
namespace {

using testing::make_state;
using testing::player;
using M = wire::ServerMessage;

TEST(StandingSettings, OneMessageGoesOutPerChange) {
  auto state = make_state();
  const auto p = player(1);
  state->set_rainbow(p, wire::RainbowState{0.5f, 0});
  state->set_rainbow(p, wire::RainbowState{0.5f, 0});
  ASSERT_TRUE(state->take_rainbow(p));
  EXPECT_FALSE(state->take_rainbow(p));
  state->set_rainbow(p, wire::RainbowState{0.5f, 0});
  EXPECT_FALSE(state->take_rainbow(p));
  state->set_rainbow(p, wire::RainbowState{0.6f, 0});
  auto m = state->take_rainbow(p);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<M::Rainbow>(m->value).rainbow->intensity, 0.6f);

  // Changed and changed back before the take: still one message.
  state->set_rainbow(p, wire::RainbowState{0.1f, 0});
  state->set_rainbow(p, wire::RainbowState{0.6f, 0});
  EXPECT_TRUE(state->take_rainbow(p));
  EXPECT_FALSE(state->take_rainbow(p));
}

TEST(StandingSettings, TheFirstSetSendsEvenNoneAndNaNAlwaysCountsAsChanged) {
  auto state = make_state();
  const auto p = player(1);
  EXPECT_FALSE(state->take_clouds(p));
  state->set_clouds(p, std::nullopt);
  auto m = state->take_clouds(p);
  ASSERT_TRUE(m);
  EXPECT_FALSE(std::get<M::Clouds>(m->value).state);
  state->set_clouds(p, std::nullopt);
  EXPECT_FALSE(state->take_clouds(p));

  wire::CloudState odd;
  odd.cover = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < 2; ++i) {
    state->set_clouds(p, odd);
    EXPECT_TRUE(state->take_clouds(p)) << i;
  }
  state->set_cloud_map(p, wire::CloudGrid{});
  state->forget_clouds(p);
  EXPECT_FALSE(state->take_cloud_map(p));
}

TEST(StandingSettings, APoisonedSettingChangesNothingAndLeavingStillForgetsTheRest) {
  auto state = make_state();
  const auto p = player(1);
  {
    auto joined = state->join_player(p, "Ann");
    state->set_cloud_map(p, wire::CloudGrid{});
    testing::poison(state->rainbows.guarded());
    state->set_rainbow(p, wire::RainbowState{});
    EXPECT_FALSE(state->take_rainbow(p));
  }
  EXPECT_FALSE(state->take_cloud_map(p));
}

TEST(Outboxes, EachOutboxKeepsItsBound) {
  auto state = make_state();
  const auto p = player(1);
  for (int i = 0; i < 17; ++i) state->push_chat_line(p, std::string("line ").append(std::to_string(i)));
  auto lines = state->take_chat_lines(p);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines.back(), "line 15");

  for (int i = 0; i < 256; ++i) ASSERT_TRUE(state->push_particle_burst(p, {}));
  EXPECT_FALSE(state->push_particle_burst(p, {}));
  EXPECT_EQ(state->take_particle_bursts(p).size(), 256u);
  EXPECT_TRUE(state->push_particle_burst(p, {}));

  for (uint64_t e = 64; e > 0; --e) ASSERT_TRUE(state->push_show_over(p, M::ShowOver{e, {}, 1}));
  EXPECT_TRUE(state->push_show_over(p, M::ShowOver{5, {}, 2}));
  EXPECT_FALSE(state->push_show_over(p, M::ShowOver{65, {}, 1}));
  auto badges = state->take_show_overs(p);
  ASSERT_EQ(badges.size(), 64u);
  EXPECT_EQ(badges.front().entity, 1u);
  EXPECT_EQ(badges[4].count, 2);
}

TEST(Outboxes, OverflowGivesUpOnlyTheOldestSoundsAndParticles) {
  auto state = make_state();
  const auto p = player(1);
  ASSERT_TRUE(state->push_message(p, M::ShowDialog{"m:shop", {}, false}).delivered);
  for (int i = 0; i < 59; ++i)
    ASSERT_TRUE(state->push_message(p, M::PlaySound{std::string("s").append(std::to_string(i)), {}, 0, 0, std::nullopt})
                    .delivered);
  // The 61st message pushes the oldest sound out, never the dialog.
  MessagePush push = state->push_message(p, M::StopLoop{"rain", 0});
  EXPECT_EQ(push, (MessagePush{true, 1}));
  auto taken = state->take_messages(p);
  ASSERT_EQ(taken.size(), 60u);
  EXPECT_TRUE(std::holds_alternative<M::ShowDialog>(taken.front().value));
  EXPECT_EQ(std::get<M::PlaySound>(taken[1].value).sound, "s1");
  EXPECT_TRUE(std::holds_alternative<M::StopLoop>(taken.back().value));
  EXPECT_TRUE(state->take_messages(p).empty());
}

TEST(Outboxes, StateIsNeverThrownAwayAndPastTheHardBoundThePushFails) {
  auto state = make_state();
  const auto p = player(1);
  for (size_t i = 0; i < kMessageHardBound; ++i)
    ASSERT_TRUE(state->push_message(p, M::CloseDialog{std::to_string(i)}).delivered) << i;
  // With only state queued, a new sound is the one that gives way.
  EXPECT_EQ(state->push_message(p, M::PlaySound{"late", {}, 0, 0, std::nullopt}), (MessagePush{false, 1}));
  EXPECT_FALSE(state->push_message(p, M::CloseDialog{"one too many"}).delivered);
  EXPECT_EQ(state->take_messages(p).size(), kMessageHardBound);
}

TEST(Outboxes, APoisonedOutboxReportsFailureNotDelivery) {
  auto state = make_state();
  testing::poison(state->messages);
  EXPECT_FALSE(state->push_message(player(1), M::CloseDialog{"m:shop"}).delivered);
  EXPECT_FALSE(state->push_messages(player(1), {M::CloseDialog{"m:shop"}}).delivered);
  EXPECT_TRUE(state->take_messages(player(1)).empty());
}

// A step passes an outbox by when it holds nothing for anyone: whatever one
// player's take, send or leave does, what waits for another is still taken,
// and a value sent once is not sent again.
TEST(Outboxes, WhatWaitsForOnePlayerOutlivesAnotherPlayersTakeAndLeave) {
  const auto a = player(1);
  const auto b = player(2);
  struct Case {
    const char* name;
    std::function<void(SharedState&, const PlayerUuid&)> put;
    std::function<size_t(SharedState&, const PlayerUuid&)> take;
  };
  const std::vector<Case> cases = {
      {"messages", [](SharedState& s, const PlayerUuid& p) { s.push_message(p, M::CloseDialog{"m:shop"}); },
       [](SharedState& s, const PlayerUuid& p) { return s.take_messages(p).size(); }},
      {"chat lines", [](SharedState& s, const PlayerUuid& p) { s.push_chat_line(p, "hi"); },
       [](SharedState& s, const PlayerUuid& p) { return s.take_chat_lines(p).size(); }},
      {"particle bursts", [](SharedState& s, const PlayerUuid& p) { s.push_particle_burst(p, wire::ParticleBurst{}); },
       [](SharedState& s, const PlayerUuid& p) { return s.take_particle_bursts(p).size(); }},
      {"badges", [](SharedState& s, const PlayerUuid& p) { s.push_show_over(p, M::ShowOver{}); },
       [](SharedState& s, const PlayerUuid& p) { return s.take_show_overs(p).size(); }},
      {"HUD values",
       [](SharedState& s, const PlayerUuid& p) {
         static int n = 0;
         s.set_hud_values(p, "m", {{"a", {wire::HudValue::Number{static_cast<double>(++n)}}}});
       },
       [](SharedState& s, const PlayerUuid& p) { return s.take_hud_values(p).size(); }},
      {"rainbows",
       [](SharedState& s, const PlayerUuid& p) {
         static float n = 0;
         s.set_rainbow(p, wire::RainbowState{n += 0.1f, 0});
       },
       [](SharedState& s, const PlayerUuid& p) { return s.take_rainbow(p) ? size_t{1} : size_t{0}; }},
      {"inventory changes", [](SharedState& s, const PlayerUuid& p) { s.mark_inventory_changed(p); },
       [](SharedState& s, const PlayerUuid& p) { return s.take_inventory_changed(p) ? size_t{1} : size_t{0}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = make_state();
    EXPECT_EQ(c.take(*state, a), 0u) << "nothing waits yet";
    std::optional<JoinedPlayer> left = state->join_player(a, "Ann");
    auto stays = state->join_player(b, "Bob");
    c.put(*state, a);
    c.put(*state, b);
    EXPECT_EQ(c.take(*state, a), 1u);
    EXPECT_EQ(c.take(*state, a), 0u) << "taken once";
    EXPECT_EQ(c.take(*state, b), 1u) << "a's take left b's";
    c.put(*state, a);
    left.reset();  // a leaves with something unsent
    c.put(*state, b);
    EXPECT_EQ(c.take(*state, b), 1u) << "a's leave left b's";
    c.put(*state, b);
    c.put(*state, b);
    EXPECT_GE(c.take(*state, b), 1u);
    EXPECT_EQ(c.take(*state, b), 0u);
  }
}

TEST(HudValues, OneMessagePerChangedModSetInModOrder) {
  auto state = make_state();
  const auto p = player(1);
  std::map<std::string, wire::HudValue> set{{"b", {wire::HudValue::Flag{true}}}, {"a", {wire::HudValue::Number{2}}}};
  state->set_hud_values(p, "m2", set);
  state->set_hud_values(p, "m1", set);
  auto first = state->take_hud_values(p);
  ASSERT_EQ(first.size(), 2u);
  const auto& m1 = std::get<M::HudValues>(first[0].value);
  EXPECT_EQ(m1.mod, "m1");
  ASSERT_EQ(m1.values.size(), 2u);
  EXPECT_EQ(m1.values[0].name, "a");
  EXPECT_TRUE(state->take_hud_values(p).empty());

  state->set_hud_values(p, "m1", set);  // equal to what was sent
  set.erase("b");
  state->set_hud_values(p, "m2", set);
  auto second = state->take_hud_values(p);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(std::get<M::HudValues>(second[0].value).values.size(), 1u);

  state->set_hud_values(p, "m2", {});
  auto third = state->take_hud_values(p);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_TRUE(std::get<M::HudValues>(third[0].value).values.empty());
}

}  // namespace
}  // namespace varnok
