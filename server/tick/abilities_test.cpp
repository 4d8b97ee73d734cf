/*
 * Checks the message made from a player's abilities, and the tick phase that queues it together
 * with the hotbar slots mods selected. The message tests call abilities_message directly. The
 * phase tests push requests into the rig, run send_slots_and_abilities for a numbered tick and
 * read the shared outbox; taking the messages empties it, so a later read shows just what was
 * queued since.
 */
#include "server/tick/abilities.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/tick/testing/phase_rig.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;
using Abilities = wire::ServerMessage::PlayerAbilities;
using testing::queued;

void expect_sent(const Abilities& got, bool fly, float speed, bool sprint, bool wind_sky, float gravity) {
  EXPECT_EQ(got.fly, fly);
  EXPECT_FLOAT_EQ(got.speed, speed);
  EXPECT_EQ(got.sprint, sprint);
  EXPECT_EQ(got.wind_sky, wind_sky);
  EXPECT_FLOAT_EQ(got.gravity, gravity);
}

TEST(AbilitiesMessage, ClampsAndAppliesTheOperatorRule) {
  expect_sent(abilities_message(std::nullopt, false), false, 1, true, true, 1);
  // The defaults have fly off and operator_fly on, so the operator flag alone turns flying on
  // here.
  expect_sent(abilities_message(std::nullopt, true), true, 1, true, true, 1);

  struct Case {
    float speed, gravity, sent_speed, sent_gravity;
  };
  // Finite values are held to the nearest limit, so 100 becomes 16 and -3 becomes 0. Infinity is
  // replaced rather than held: gravity comes out as 1, not as the upper limit 4.
  const Case cases[] = {{100, 10, 16, 4}, {-3, -1, 0, 0}, {NAN, INFINITY, 1, 1}, {2.5f, 0.5f, 2.5f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    PlayerAbilities a = kDefaultAbilities;
    a.speed = c.speed;
    a.gravity = c.gravity;
    Abilities got = abilities_message(a, false);
    EXPECT_FLOAT_EQ(got.speed, c.sent_speed);
    EXPECT_FLOAT_EQ(got.gravity, c.sent_gravity);
  }
  // An operator's flight needs both the status and operator_fly; each of these two checks takes
  // one of them away.
  PlayerAbilities grounded{.fly = false, .operator_fly = false};
  EXPECT_FALSE(abilities_message(grounded, true).fly);
  EXPECT_FALSE(abilities_message(PlayerAbilities{.fly = false, .operator_fly = true}, false).fly);
}

class SlotsAndAbilitiesTest : public testing::PhaseRig {
 protected:
  void tick(uint64_t t = 1) {
    run(t, [](TickContext& c, TickFrame& f) { send_slots_and_abilities(c, f); });
  }
  // Leaves the player's outbox full of state no connection has taken yet.
  void flood_outbox(const PlayerUuid& p) {
    for (size_t i = 0; i < kMessageHardBound; ++i) {
      shared->push_message(p, wire::ServerMessage{wire::ServerMessage::SelectSlot{0}});
    }
  }
};

TEST_F(SlotsAndAbilitiesTest, TellsEachPlayerOnceAndSelectionsInQueueOrder) {
  place_player(player(1), kOverworld, {}, {});
  // A later selection does not replace an earlier one: both are delivered, 4 and then 2, so the
  // client ends on the newest.
  requests.slot_selections.push({player(1), 4});
  requests.slot_selections.push({player(1), 2});
  tick();
  auto messages = shared->take_messages(player(1));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(std::get<wire::ServerMessage::SelectSlot>(messages[0].value).slot, 4);
  EXPECT_EQ(std::get<wire::ServerMessage::SelectSlot>(messages[1].value).slot, 2);
  expect_sent(std::get<Abilities>(messages[2].value), false, 1, true, true, 1);

  tick(2);
  EXPECT_TRUE(shared->take_messages(player(1)).empty()) << "no change, nothing sent";
}

TEST_F(SlotsAndAbilitiesTest, WhatAFullOutboxRefusedIsSentAgainLater) {
  place_player(player(1), kOverworld, {}, {});
  flood_outbox(player(1));
  requests.slot_selections.push({player(1), 7});
  tick();
  // The mark may be set only once the outbox has taken the message; set too early, it would stop
  // the next tick from trying again.
  EXPECT_FALSE(player_record(player(1)).abilities_sent);

  (void)shared->take_messages(player(1));  // the connection caught up
  tick(2);
  // Picked out by type, because the abilities refused in the first tick are queued in this tick
  // too.
  auto selections = queued<wire::ServerMessage::SelectSlot>(*shared, player(1));
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(selections[0].slot, 7);
  EXPECT_TRUE(player_record(player(1)).abilities_sent);
  // A selection that got through must leave the owed list, or it would be sent again.
  EXPECT_TRUE(memory.selections_owed.empty());
}

}  // namespace
}  // namespace varnok::tick
