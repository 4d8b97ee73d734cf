#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <limits>

#include <gtest/gtest.h>

#include "core/script/lua.h"
#include "core/wire/message_size.h"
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

// A form of this many bytes makes a CloseDialog body of exactly the limit:
// the tag, a three-byte length and the text.
constexpr size_t kFormAtTheLimit = kMessageByteBound - 4;

M close_of(size_t bytes) { return M::CloseDialog{std::string(bytes, 'f')}; }

// Measured before anything is queued, for one player or many: the largest
// body goes, one byte more never does, nor anything pushed with it, and the
// engine's own push (no mod's call is running) is only logged.
TEST(Outboxes, AMessageOverTheWireLimitIsNeverQueued) {
  auto state = make_state();
  const auto p = player(1);
  state->insert_player(p, BlockPos{0, 1, 0});
  EXPECT_EQ(state->push_message(p, close_of(kFormAtTheLimit)), (MessagePush{true, 0, 0}));
  EXPECT_EQ(wire::encoded_server_message_size(state->take_messages(p).at(0)), kMessageByteBound);

  EXPECT_EQ(state->push_message(p, close_of(kFormAtTheLimit + 1)), (MessagePush{false, 0, kMessageByteBound + 1}));
  std::vector<M> both;
  both.push_back(M::CloseDialog{"m:small"});
  both.push_back(close_of(kFormAtTheLimit + 1));
  EXPECT_EQ(state->push_messages(p, std::move(both)).oversized, kMessageByteBound + 1);
  EXPECT_EQ(state->send_to_players(close_of(kFormAtTheLimit + 1), std::nullopt), 0u);
  EXPECT_EQ(state->send_within_radius("overworld", {0, 1, 0}, 100, std::nullopt, close_of(kFormAtTheLimit + 1)), 0u);
  EXPECT_TRUE(state->take_messages(p).empty());
  EXPECT_EQ(state->send_to_players(close_of(kFormAtTheLimit), std::nullopt), 1u);
  EXPECT_EQ(state->take_messages(p).size(), 1u);
}

// Inside a function a mod called, the refusal fails that call with the size
// and the limit once it returns; a function it calls in turn fails alone.
TEST(Outboxes, AModsCallThatMakesAMessageOverTheLimitFailsNamingItsSize) {
  auto state = make_state();
  const auto p = player(1);
  lua::State lua;
  lua_State* L = lua.get();
  std::optional<MessagePush> pushed;
  std::vector<std::string> errors;
  auto ran = lua::protect(L, [&](lua_State* L) {
    lua::open_library(L, LUA_GNAME, luaopen_base);
    lua::push_function(L, [&](lua_State* L) {
      pushed = state->push_message(p, close_of(static_cast<size_t>(lua_tointeger(L, 1))));
      lua_pushboolean(L, pushed->delivered);
      return 1;
    });
    lua_setglobal(L, "close");
    lua::push_function(L, [&](lua_State* L) {
      lua_getglobal(L, "close");
      lua_pushinteger(L, lua_tointeger(L, 1));
      if (auto called = lua::pcall(L, 1, 1); !called.ok()) errors.push_back(called.error().message);
      return 0;
    });
    lua_setglobal(L, "outer");
  });
  ASSERT_TRUE(ran.ok());
  auto call = [&](const char* code) {
    return lua::protect(L, [&](lua_State* L) {
      if (auto loaded = lua::load_text(L, code, "=test"); !loaded.ok()) lua::raise(L, loaded.error().message);
      lua_call(L, 0, 0);
    });
  };
  EXPECT_TRUE(call("assert(close(1048572))").ok());
  auto over = call("close(1048573)");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "CloseDialog: message is 1048577 bytes, over the 1048576-byte limit");
  EXPECT_EQ(pushed->oversized, kMessageByteBound + 1);
  // Caught inside the outer function, which itself goes on and succeeds.
  EXPECT_TRUE(call("outer(1048573)").ok());
  EXPECT_EQ(errors, std::vector<std::string>{"CloseDialog: message is 1048577 bytes, over the 1048576-byte limit"});
  EXPECT_EQ(state->take_messages(p).size(), 1u);
}

// The bytes a player's outbox holds of measured messages keep to their bound:
// a push that would pass it is refused whole, one that reaches it exactly
// goes, already fitted messages weigh nothing, the sounds dropped for room
// give their bytes back, and without a bound (the engine's own state) the
// push goes all the same.
TEST(Outboxes, APushPastTheByteBoundIsRefusedWholeAndLeftForTheCaller) {
  constexpr size_t kBig = kMessageByteBound;
  const auto sound = [] { return M::PlaySound{"s", {}, 0, 0, std::nullopt}; };
  struct Case {
    const char* what;
    std::vector<size_t> held;  // sizes of closes already queued
    size_t transient_held;     // sounds of kBig bytes queued after them
    std::vector<size_t> pushed;
    bool bounded;
    MessagePush outcome;
    size_t bytes_after;
  };
  const std::vector<Case> cases = {
      {"up to the bound exactly", {kBig, kBig, kBig}, 0, {kBig}, true, {true, 0}, kOutboxByteBound},
      {"one byte past", {kBig, kBig, kBig}, 0, {kBig, 1}, true, {false, 0, 0, kOutboxByteBound + 1}, 3 * kBig},
      {"a box past it already", {kOutboxByteBound + 5}, 0, {1}, true, {false, 0, 0, kOutboxByteBound + 6},
       kOutboxByteBound + 5},
      {"fitted messages weigh nothing", {kOutboxByteBound}, 0, {0, 0}, true, {true, 0}, kOutboxByteBound},
      {"the engine's push goes past it", {kOutboxByteBound}, 0, {kBig}, false, {true, 0}, kOutboxByteBound + kBig},
      {"sounds dropped for room give their bytes back", std::vector<size_t>(kMessageSoftBound - 1, 10), 1, {10},
       true, {true, 1}, 10 * kMessageSoftBound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueuedMessages box;
    std::vector<size_t> sizes = c.held;
    std::vector<M> held;
    for (size_t i = 0; i < c.held.size(); ++i) held.push_back(M::CloseDialog{"held"});
    for (size_t i = 0; i < c.transient_held; ++i) {
      held.push_back(sound());
      sizes.push_back(kBig);
    }
    // Nothing held weighs past what the box may take when it is pushed unbounded.
    ASSERT_TRUE(append_to_outbox(box, std::move(held), sizes).delivered);
    std::vector<M> added;
    for (size_t i = 0; i < c.pushed.size(); ++i) added.push_back(M::CloseDialog{"new"});
    const MessagePush push =
        append_to_outbox(box, std::move(added), c.pushed, c.bounded ? std::optional(kOutboxByteBound) : std::nullopt);
    EXPECT_EQ(push, c.outcome);
    EXPECT_EQ(box.bytes, c.bytes_after);
    EXPECT_EQ(box.messages.size(), box.sizes.size());
    size_t sum = 0;
    for (size_t size : box.sizes) sum += size;
    EXPECT_EQ(sum, box.bytes);
    // A refused push is the caller's still, whole.
    if (push.over_bound != 0) {
      EXPECT_EQ(added.size(), c.pushed.size());
    }
  }
}

// Inside a mod's call, a push the player's outbox has no bytes left for
// fails that call naming the message's size and the bound; the engine's
// own push goes all the same, and a take makes room again.
TEST(Outboxes, AModsPushPastTheOutboxBytesFailsItsCallAndTheEnginesGoes) {
  auto state = make_state();
  const auto p = player(1);
  const size_t fills = kOutboxByteBound / kMessageByteBound;
  for (size_t i = 0; i < fills; ++i) ASSERT_TRUE(state->push_message(p, close_of(kFormAtTheLimit)).delivered) << i;
  lua::State lua;
  lua_State* L = lua.get();
  std::optional<MessagePush> pushed;
  auto ran = lua::protect(L, [&](lua_State* L) {
    lua::push_function(L, [&](lua_State*) {
      pushed = state->push_message(p, M::CloseDialog{"m:one more"});
      return 0;
    });
    lua_setglobal(L, "close");
  });
  ASSERT_TRUE(ran.ok());
  auto called = lua::protect(L, [&](lua_State* L) {
    lua_getglobal(L, "close");
    lua_call(L, 0, 0);
  });
  ASSERT_FALSE(called.ok());
  const size_t one_more = wire::encoded_server_message_size(M::CloseDialog{"m:one more"});
  EXPECT_EQ(called.error().message, "CloseDialog: message is " + std::to_string(one_more) +
                                        " bytes, and the player's outbox holds " + std::to_string(kOutboxByteBound) +
                                        " of its " + std::to_string(kOutboxByteBound) + "-byte bound");
  EXPECT_EQ(pushed->over_bound, kOutboxByteBound + one_more);
  EXPECT_FALSE(pushed->delivered);
  EXPECT_TRUE(state->push_message(p, M::CloseDialog{"m:the engine's"}).delivered);
  EXPECT_EQ(state->take_messages(p).size(), fills + 1);
  EXPECT_TRUE(state->push_message(p, close_of(kFormAtTheLimit)).delivered) << "the take made room";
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
