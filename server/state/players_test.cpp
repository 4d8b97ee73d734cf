/*
 * Drives the shared player state through its own calls: a test joins a player, feeds it inputs,
 * tools or messages, and reads the result back. A fresh state per test keeps ticks, queues and
 * entries from leaking between them. The value `join_player` returns must stay in a variable,
 * because destroying it is the leave. Tests of leaving therefore end a scope or reset an optional
 * at a chosen moment. Some tests also take the players lock to read or set an entry's field
 * directly.
 */
#include <gtest/gtest.h>

#include "server/state/test_support.h"

namespace varnok {
namespace {

using testing::make_state;
using testing::player;

TEST(SharedPlayers, JoinAtSpawnStandsInTheMiddleOfTheBlock) {
  auto state = make_state();
  auto joined = state->join_player(player(1), "Ann");
  EXPECT_EQ(state->player_chunk(player(1)), (ChunkPos{0, 0, 0}));
  auto body = state->player_body(player(1));
  ASSERT_TRUE(body);
  // Three cells to a block: 1.5 is the middle of block 0 sideways, while 3.0 is the floor of block
  // 1. The feet are centred across the block but not in its height.
  EXPECT_EQ(body->body, (std::array<float, 3>{1.5f, 3.0f, 1.5f}));
  EXPECT_FLOAT_EQ(body->eye[1], 3.0f + 4.86f);
  EXPECT_EQ(state->copy_player_domain(player(1)), "overworld");
  EXPECT_TRUE(state->is_player_here(player(1)));
  EXPECT_EQ(state->connected_players(), (std::vector<std::pair<PlayerUuid, std::string>>{{player(1), "Ann"}}));
}

// A chunk edge is 16 blocks, and division rounds down. Block -1 is block 15 of chunk -1, so its
// middle is 15 * 3 + 1.5 = 46.5; block 17 is block 1 of chunk 1, at 3 + 1.5 = 4.5. Rounding toward
// zero would give chunk 0 and a negative offset.
TEST(SharedPlayers, NegativeBlocksLandInTheChunkBelowAtANonNegativeOffset) {
  auto state = make_state();
  state->insert_player(player(1), {-1, 5, 17});
  EXPECT_EQ(state->player_chunk(player(1)), (ChunkPos{-1, 0, 1}));
  EXPECT_EQ(state->player_body(player(1))->body, (std::array<float, 3>{46.5f, 15.0f, 4.5f}));

  // The box reaches 0.9 to both sides of the feet, 1.5 - 0.9 = 0.6 and 1.5 + 0.9 = 2.4, and upward
  // from them by the full height.
  PlayerBox box = player_box({}, {1.5f, 0, 1.5f});
  EXPECT_FLOAT_EQ(box.min[0], 0.6f);
  EXPECT_FLOAT_EQ(box.min[2], 0.6f);
  EXPECT_FLOAT_EQ(box.max[0], 2.4f);
  EXPECT_FLOAT_EQ(box.max[1], 5.4f);
}

TEST(SharedPlayers, InputWindowAcceptsOnlyTheNext64Ticks) {
  auto state = make_state();
  state->sim->tick = 100;
  auto joined = state->join_player(player(1), "Ann");
  struct Case {
    uint64_t sequence;
    bool accepted;
  };
  // At tick 100 the window is 101 to 164. Both refused cases run before any input is stored, so
  // 165 fails on its distance from the join tick and not because of an earlier input.
  for (Case c : {Case{100, false}, Case{165, false}, Case{101, true}, Case{164, true}}) {
    EXPECT_EQ(state->apply_player_input(player(1), c.sequence, {}, {}), c.accepted) << c.sequence;
  }
  // A second input for a pending sequence is refused, but its look is the newest.
  EXPECT_TRUE(state->apply_player_input(player(1), 120, InputRecord{1, 0, 0, 0, 0}, {0.1f, 0}));
  EXPECT_FALSE(state->apply_player_input(player(1), 120, InputRecord{2, 0, 0, 0, 0}, {0.2f, 0}));
  // Player 2 never joined, so there is no entry to hold the input, whatever its sequence.
  EXPECT_FALSE(state->apply_player_input(player(2), 101, {}, {}));

  // The input stored first for 120 is the one in force at 120.
  EXPECT_EQ(state->take_player_input(player(1), 120)->walk_x, 1.0f);
}

TEST(SharedPlayers, AnOlderInputNeverOverwritesANewerLook) {
  auto state = make_state();
  auto joined = state->join_player(player(1), "Ann");
  EXPECT_TRUE(state->apply_player_input(player(1), 7, {}, {0.7f, 0}));
  // Arriving late is no reason for refusal: 5 is still ahead of the last tick taken and gets
  // stored. Just the look is kept from the higher sequence, 7.
  EXPECT_TRUE(state->apply_player_input(player(1), 5, {}, {0.5f, 0}));
  EXPECT_EQ(state->player_body(player(1))->look[0], 0.7f);
}

TEST(SharedPlayers, AnInputHoldsForTenTicksThenThePlayerStops) {
  InputBuffer b = InputBuffer::starting_at(0);
  ASSERT_TRUE(b.offer(1, InputRecord{1, 1, 1, 1, 0}));
  ASSERT_TRUE(b.offer(2, InputRecord{2, 2, 0, 0, 0}));
  EXPECT_EQ(b.take(3).walk_x, 2.0f);  // both due: the later one is in force
  // Input 2 went into force at the take for tick 3. Ten ticks later, at 13, it still holds; at 14
  // it has run out and the player gets an empty input.
  EXPECT_EQ(b.take(13).walk_x, 2.0f);
  EXPECT_EQ(b.take(14), InputRecord{});
  EXPECT_EQ(b.last_tick, 14u);
}

TEST(SharedPlayers, AnUnregisteredToolIsNoToolAndEndsTheDig) {
  SharedTables t;
  t.tools["t:pick"] = {"t:pick", 2, kBrushBlock};
  auto state = make_state(std::move(t));
  auto joined = state->join_player(player(1), "Ann");
  state->set_held_tool(player(1), "t:pick");
  state->set_dig_target(player(1), std::array<int32_t, 3>{0, 0, 0});
  // Shows that the dig really began; without this the empty list below would prove nothing about
  // the tool change.
  ASSERT_EQ(state->digging_players().size(), 1u);
  state->set_held_tool(player(1), "t:nothing");
  EXPECT_TRUE(state->digging_players().empty());
  auto p = state->players->lock();
  EXPECT_EQ((*p)->at(player(1)).held_tool, std::nullopt);
}

TEST(SharedPlayers, DomainReadsCompareWholeNames) {
  auto state = make_state();
  // A player without an entry reads as being in the overworld, so this answer alone does not show
  // that someone is connected.
  EXPECT_EQ(state->copy_player_domain(player(9)), "overworld");
  auto a = state->join_player(player(1), "Ann");
  auto b = state->join_player(player(2), "Bo");
  (*state->players->lock())->at(player(2)).domain = "overworld2";
  // The other player's domain has this name as its prefix, so a prefix comparison would count 2.
  // The two lists below cover players of both domains.
  EXPECT_EQ(state->count_players_in_domain("overworld"), 1u);
  EXPECT_EQ(state->player_summaries().size(), 2u);
  EXPECT_EQ(state->player_positions().size(), 2u);
}

TEST(SharedPlayers, LeavingRemovesOnlyTheEntriesOfItsOwnJoin) {
  auto state = make_state();
  std::optional<JoinedPlayer> first(state->join_player(player(1), "Ann"));
  EXPECT_EQ(state->joined.load(), 1u);
  {
    auto second = state->join_player(player(1), "Ann");
    // `joined` counts sessions, not distinct players: the same player joining twice makes 2 until
    // the first session ends.
    EXPECT_EQ(state->joined.load(), 2u);
    state->select_slot(player(1), 3);
    // The older session leaves last, as when a client reconnects before its old connection has
    // closed. Its leave must find that the entries now belong to the later join and let them be.
    first.reset();
    EXPECT_TRUE((*state->selected_slots.lock())->contains(player(1))) << "the second session's choice";
    // The first session's leave must not take the second one out of the world.
    EXPECT_EQ(state->joined.load(), 1u);
    EXPECT_TRUE(state->is_player_here(player(1)));
    EXPECT_TRUE(state->player_chunk(player(1)));
  }
  EXPECT_FALSE(state->is_player_here(player(1)));
  EXPECT_FALSE(state->player_chunk(player(1)));
  EXPECT_EQ(state->joined.load(), 0u);
}

TEST(SharedPlayers, LeavingClearsWhatWasQueuedForTheSession) {
  auto state = make_state();
  {
    auto joined = state->join_player(player(1), "Ann");
    state->push_message(player(1), wire::ServerMessage::ShowDialog{"m:shop", {}, false});
    state->push_chat_line(player(1), "hello");
    state->push_particle_burst(player(1), {});
    state->push_show_over(player(1), {});
    state->set_rainbow(player(1), wire::RainbowState{0.5f, 0});
    state->set_hud_values(player(1), "m", {});
    state->select_slot(player(1), 3);
  }
  // Checked before the player joins again, so that the missing choice is the work of the leave and
  // not of the new join.
  EXPECT_FALSE((*state->selected_slots.lock())->contains(player(1)));
  // The same player returns, so anything left under that id would now be handed to the new
  // session.
  auto again = state->join_player(player(1), "Ann");
  EXPECT_TRUE(state->take_messages(player(1)).empty());
  EXPECT_TRUE(state->take_chat_lines(player(1)).empty());
  EXPECT_TRUE(state->take_particle_bursts(player(1)).empty());
  EXPECT_TRUE(state->take_show_overs(player(1)).empty());
  EXPECT_FALSE(state->take_rainbow(player(1)));
  EXPECT_TRUE(state->take_hud_values(player(1)).empty());
}

TEST(SharedPlayers, PoisonedRosterStillJoinsAndLeavesThePlayerEntry) {
  auto state = make_state();
  testing::poison(state->roster);
  {
    auto joined = state->join_player(player(1), "Ann");
    // Presence is answered from the roster, which is unusable here, while the chunk comes from the
    // player entry under its own lock. A join must still make that entry, and the leave must still
    // remove it.
    EXPECT_FALSE(state->is_player_here(player(1)));
    EXPECT_TRUE(state->player_chunk(player(1)));
  }
  EXPECT_FALSE(state->player_chunk(player(1)));
}

TEST(SharedPlayers, FlightNeedsAGrant) {
  SharedTables t;
  t.operators = {player(1)};
  auto state = make_state(std::move(t));
  auto op = state->join_player(player(1), "Op");
  auto other = state->join_player(player(2), "Bo");
  // Neither player has abilities set yet, so the outcome rests on the operator list.
  EXPECT_TRUE(state->may_fly(player(1)));
  EXPECT_FALSE(state->may_fly(player(2)));

  struct Case {
    bool fly, operator_fly, op_may, other_may;
  };
  // Without both flags even the operator stays on the ground; `fly` lifts either player;
  // `operator_fly` alone lifts just the operator.
  for (Case c : {Case{false, false, false, false}, Case{true, false, true, true}, Case{false, true, true, false}}) {
    {
      // The inner scope releases the players lock before `may_fly` has to read the same entries.
      auto p = state->players->lock();
      for (const PlayerUuid& who : {player(1), player(2)}) {
        PlayerAbilities a;
        a.fly = c.fly;
        a.operator_fly = c.operator_fly;
        (*p)->at(who).abilities = a;
      }
    }
    EXPECT_EQ(state->may_fly(player(1)), c.op_may);
    EXPECT_EQ(state->may_fly(player(2)), c.other_may);
  }
  // Not connected: the operator list alone.
  SharedTables tables;
  tables.operators = {player(3)};
  auto s2 = make_state(std::move(tables));
  EXPECT_TRUE(s2->may_fly(player(3)));
  EXPECT_FALSE(s2->may_fly(player(4)));
}

TEST(SharedPlayers, ListedPlayersAreForgottenInAnotherMap) {
  std::map<PlayerUuid, int> seen{{player(1), 1}, {player(2), 2}, {player(3), 3}};
  // Player 4 is not in the map: erasing an absent key does nothing, so the list may name players
  // the map never saw.
  const std::vector<PlayerUuid> gone{player(1), player(3), player(4)};
  remove_listed_players(gone, seen);
  EXPECT_EQ(seen, (std::map<PlayerUuid, int>{{player(2), 2}}));
}

TEST(SharedPlayers, PlayerStateIsBuiltFromTheEntry) {
  auto state = make_state();
  state->sim->tick = 40;
  auto joined = state->join_player(player(1), "Ann");
  auto s = state->take_player_state(player(1));
  ASSERT_TRUE(s);
  // No input has arrived yet, so the sequence starts at the tick of the join.
  EXPECT_EQ(s->sequence, 40u);
  EXPECT_EQ(s->offset, (std::array<float, 3>{1.5f, 3.0f, 1.5f}));
  EXPECT_FALSE(s->riding);
  EXPECT_FALSE(state->take_player_state(player(2)));
}

// The step's one look at the entry answers what the separate reads answer.
TEST(SharedPlayers, TheStepsReadOfTheEntryMatchesTheSeparateReads) {
  auto state = make_state();
  state->sim->tick = 40;
  EXPECT_FALSE(state->take_player_step(player(1)));
  // Keeps all three sessions alive; a variable inside the loop would make each player leave before
  // the next one joined.
  std::vector<JoinedPlayer> joined;
  for (uint8_t n = 1; n <= 3; ++n) joined.push_back(state->join_player(player(n), "P"));
  for (uint8_t n = 1; n <= 3; ++n) {
    auto step = state->take_player_step(player(n));
    ASSERT_TRUE(step);
    const auto where = state->player_domain(player(n));
    ASSERT_TRUE(where);
    EXPECT_EQ(step->domain, where->first);
    EXPECT_EQ(step->chunk, where->second);
    // Comparing the encoded bytes covers every field that goes out, without naming them one by
    // one. No tick runs between the two reads, so they must agree.
    EXPECT_EQ(wire::encode_server_message(wire::ServerMessage(step->state)),
              wire::encode_server_message(wire::ServerMessage(*state->take_player_state(player(n)))));
    // Digging's own tests cover the progress; here there is no dig.
    EXPECT_FALSE(step->dig);
    // With three players connected, both sides should come to 11 / 3 = 3.
    EXPECT_EQ(step->chunk_budget, state->chunk_send_budget());
  }
}

}  // namespace
}  // namespace varnok
