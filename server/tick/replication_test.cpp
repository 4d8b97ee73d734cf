/*
 * Checks the splitting of record lists into messages, and then whole replication ticks seen from
 * the players' outboxes. The splitting tests call the templates directly and compare counts, order
 * and byte sizes. The tick tests share a fixture: they put players and entities in the world, run
 * replicate_entities, and drain the outboxes to see what was sent. What each player was told stays
 * in parts.replication from one tick to the next, so the order of spawns, ticks and drains decides
 * what a later tick sends.
 */
#include "server/tick/replication.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <variant>

#include "core/log.h"
#include "core/panic.h"
#include "server/tick/test_world_parts.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;
using M = wire::ServerMessage;

TEST(SplitRecords, ListsLongerThanTheLimitGoOutInSeveralMessages) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{4096}, size_t{4097}, size_t{3 * 4096 + 5}}) {
    std::vector<uint64_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = i;
    std::vector<M::EntityDespawn> out = split_records(ids, M::EntityDespawn{}, &M::EntityDespawn::ids);
    // Division rounded up: 0 ids make no message, 4096 make one, 4097 make two and 12293 make
    // four. The count holds only while no message is halved for its size as well.
    EXPECT_EQ(out.size(), (n + 4095) / 4096) << n;
    std::vector<uint64_t> joined;
    for (const auto& m : out) {
      EXPECT_LE(m.ids.size(), 4096u);
      joined.insert(joined.end(), m.ids.begin(), m.ids.end());
    }
    EXPECT_EQ(joined, ids);
  }
  // The blank is copied for each part, so the tick has to survive in the second message, which
  // holds the one record left after 4096.
  auto states = split_records(std::vector<EntityStateEntry>(4097), M::EntityState{77, {}}, &M::EntityState::states);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].tick, 77u);
}

// Spawns whose long tags would fill a frame long before the count limit are
// split until every message fits the wire, in their order; a list that fits
// stays one message.
TEST(SplitRecords, ListsOverTheWireLimitAreHalvedUntilEachFits) {
  struct Case {
    size_t entities;
    size_t tag_bytes;
    size_t messages;
  };
  // 4096 tags of 1000 bytes are halved three times, to eight messages of 512. Three of 600,000
  // part into one and two, then the two part again. 5000 are first cut by count into 4096 and 904;
  // only the 4096 are then halved, which makes three.
  for (const Case c : {Case{4096, 200, 1}, Case{4096, 1000, 8}, Case{3, 600'000, 3}, Case{5000, 300, 3}}) {
    std::vector<wire::EntitySnapshot> spawns(c.entities);
    for (size_t i = 0; i < spawns.size(); ++i) {
      spawns[i].id = i;
      spawns[i].nametag = std::string(c.tag_bytes, 't');
    }
    std::vector<M::EntitySpawn> out = split_records(spawns, M::EntitySpawn{}, &M::EntitySpawn::entities);
    EXPECT_EQ(out.size(), c.messages) << c.entities << " x " << c.tag_bytes;
    std::vector<uint64_t> order;
    for (M::EntitySpawn& m : out) {
      // body_bytes moves the message into a wrapper to measure it and then moves it back, which is
      // why the loop variable is not const and the entities can still be read below.
      EXPECT_LE(body_bytes(m), kMessageByteBound);
      for (const auto& e : m.entities) order.push_back(e.id);
    }
    std::vector<uint64_t> expected(c.entities);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    // fit_to_wire works from a stack and pushes the second half before the first, so the first is
    // taken up next. Pushing them the other way round would break this order.
    EXPECT_EQ(order, expected);
  }
}

// The arithmetic that spares a tick's lists their measuring never counts a
// record as smaller than it is, at the widest values of every field.
TEST(SplitRecords, ARecordsBoundIsNeverBelowItsSize) {
  // With 300 bytes of detail and 27 cells, stack_bound gives 15 + 310 + 10 + 81 = 416. The
  // snapshot below carries three such stacks and two texts of 20,000 bytes, for a bound of 41,334.
  wire::WireStack stack;
  stack.material = 0xFFFF;
  stack.units = UINT32_MAX;
  stack.shape = (1u << 27) - 1;
  stack.detail = std::string(300, 'd');
  stack.cells.assign(27, 0xFFFF);
  wire::EntitySnapshot e;
  e.id = UINT64_MAX;
  e.chunk = ChunkPos{INT32_MIN, INT32_MIN, INT32_MIN};
  e.model = std::string(20000, 'm');
  e.collider = Collider{1, 1};
  e.item = e.main_hand = e.off_hand = stack;
  e.nametag = std::string(20000, 'n');
  EntityStateEntry state;
  state.id = UINT64_MAX;
  state.chunk = ChunkPos{INT32_MIN, INT32_MIN, INT32_MIN};
  const wire::ArmedEntity armed{UINT64_MAX, stack, stack};
  auto size_of = [](M message) { return wire::encoded_server_message_size(message); };
  EXPECT_GE(record_bound(e) + kRecordListOverhead, size_of(M::EntitySpawn{{e}}));
  // The tick is at its widest too, since kRecordListOverhead and not the record's own bound has to
  // cover it.
  EXPECT_GE(record_bound(state) + kRecordListOverhead, size_of(M::EntityState{UINT64_MAX, {state}}));
  EXPECT_GE(record_bound(armed) + kRecordListOverhead, size_of(M::EntityArmed{{armed}}));
  EXPECT_GE(record_bound(uint64_t{UINT64_MAX}) + kRecordListOverhead, size_of(M::EntityDespawn{{UINT64_MAX}}));
}

class ReplicationTest : public testing::WorldPhaseTest {
 protected:
  // The write guard is a temporary that goes at the end of the statement, so the entity lock is
  // free again before a tick takes it for reading. A guard kept in a test's variable across tick()
  // would break that.
  EntityId spawn(std::array<float, 3> offset) {
    Entity e;
    e.source = "m";
    e.offset = offset;
    return entities.write().value()->insert_spawned("overworld", std::move(e));
  }
  void move(EntityId id, float dx) { entities.write().value()->get_mut(id)->offset[0] += dx; }
  void tick(uint64_t t) {
    with_frame(t, [](TickContext& ctx, TickFrame& frame) { replicate_entities(ctx, frame); });
  }
  // The kinds of message the player was sent, by name, since the last look.
  std::vector<std::string> sent(const PlayerUuid& p) {
    std::vector<std::string> names;
    for (const auto& m : shared->take_messages(p)) names.emplace_back(m.name());
    return names;
  }
};

TEST_F(ReplicationTest, SmallMovesSendNoStateAndALargerOneDoes) {
  shared->insert_player(player(1), BlockPos{0, 1, 0});
  const EntityId id = spawn({10, 10, 10});
  tick(1);
  EXPECT_EQ(sent(player(1)), std::vector<std::string>{"EntitySpawn"});
  // Ten moves of 0.05 take the entity 0.5 from where it was spawned without a message. The further
  // 0.1 below, 0.6 in all, sends one state.
  for (uint64_t t = 2; t < 12; ++t) {
    move(id, 0.05f);
    tick(t);
    EXPECT_TRUE(sent(player(1)).empty()) << t;
  }
  move(id, 0.1f);
  tick(12);
  EXPECT_EQ(sent(player(1)), std::vector<std::string>{"EntityState"});
}

TEST_F(ReplicationTest, APlayersOwnBodyReachesOthersButNeverThatPlayer) {
  shared->insert_player(player(1), BlockPos{0, 1, 0});
  shared->insert_player(player(2), BlockPos{1, 1, 0});
  // This makes the entity that replicate_entities finds in player_entities() for player 1 and
  // hands to the diff as that viewer's own. Player 2 has no such entity, so nothing is held back
  // from that viewer.
  const EntityId body = entities.write().value()->sync_player_entity(player(1), MirrorState{});
  for (uint64_t t = 1; t < 4; ++t) {
    tick(t);
    for (const auto& m : shared->take_messages(player(1)))
      if (auto* s = std::get_if<M::EntitySpawn>(&m.value)) {
        for (const auto& e : s->entities) EXPECT_NE(e.id, body);
      }
    // The body must stay out of the table as well as the messages: an entry there would mean the
    // player counts as having been told of it.
    EXPECT_EQ(parts.replication.at(player(1)).find(body), nullptr);
  }
  EXPECT_NE(parts.replication.at(player(2)).find(body), nullptr);
}

TEST_F(ReplicationTest, ACrowdIsToldOfSpawnsOverSeveralTicks) {
  EXPECT_EQ(spawns_per_viewer(1), kSpawnsPerTick);
  // 4096 / 100000 is 0 in whole numbers, so without the floor of 16 a large crowd would never be
  // told of anything.
  EXPECT_EQ(spawns_per_viewer(100000), kSpawnsPerViewer);
  // Enough viewers that each is held to the least.
  const size_t crowd = kSpawnsPerTick / kSpawnsPerViewer + 1;
  // 257 numbers do not fit in one byte, so two are used to keep the players distinct: viewer 257
  // gets the bytes 1 and 1.
  auto viewer = [](size_t n) {
    std::array<uint8_t, 32> bytes{};
    bytes[0] = static_cast<uint8_t>(n >> 8);
    bytes[1] = static_cast<uint8_t>(n);
    return PlayerUuid(bytes);
  };
  for (size_t i = 1; i <= crowd; ++i) shared->insert_player(viewer(i), BlockPos{0, 1, 0});
  std::vector<EntityId> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(spawn({static_cast<float>(i), 10, 10}));

  // Every viewer is told of 16, 16 and then 8, each entity once, in slot order.
  std::vector<size_t> per_tick;
  std::vector<EntityId> told;
  for (uint64_t t = 1; t <= 4; ++t) {
    tick(t);
    size_t spawns = 0;
    for (const auto& m : shared->take_messages(viewer(1)))
      if (auto* s = std::get_if<M::EntitySpawn>(&m.value))
        for (const auto& e : s->entities) {
          told.push_back(e.id);
          ++spawns;
        }
    per_tick.push_back(spawns);
  }
  EXPECT_EQ(per_tick, (std::vector<size_t>{16, 16, 8, 0}));
  EXPECT_EQ(told, ids);
  // The last viewer has caught up too, as the cap is counted for each viewer and not drawn from a
  // pool that earlier ones could use up.
  EXPECT_EQ(parts.replication.at(viewer(crowd)).ids(), ids);
}

TEST_F(ReplicationTest, AFullOutboxMakesTheNextTickSendEverythingAgain) {
  // Players 1 and 3 watch beside player 2, whose outbox is full.
  for (uint8_t p : {1, 2, 3}) shared->insert_player(player(p), BlockPos{0, 1, 0});
  spawn({1, 1, 1});
  tick(1);
  for (uint8_t p : {1, 2, 3}) sent(player(p));
  spawn({2, 2, 2});
  // Fills the outbox to its bound while still being accepted itself, so it is the spawn message of
  // the next tick that finds no room.
  std::vector<M> filler(kMessageHardBound, M{M::TimeOfDay{0.5f}});
  ASSERT_TRUE(shared->push_messages(player(2), std::move(filler)).delivered);
  log::Capture capture;
  tick(2);
  const auto warned = capture.with_message("entity queue overflowed; resending in full");
  // Outcomes are matched to players by their index in the pushes. One warning with player 2's id
  // shows that the two lists stay in step.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("uuid"), player(2).to_hex());
  EXPECT_EQ(sent(player(1)), std::vector<std::string>{"EntitySpawn"});
  EXPECT_EQ(sent(player(3)), std::vector<std::string>{"EntitySpawn"});
  // Makes room again; with the filler still queued, the resend would overflow as well.
  shared->take_messages(player(2));
  tick(3);
  auto messages = shared->take_messages(player(2));
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<M::EntitySpawn>(messages[0].value));
  // The first entity was already told in tick 1. It comes again with the second because the failed
  // push replaced player 2's whole table with an empty one.
  EXPECT_EQ(std::get<M::EntitySpawn>(messages[0].value).entities.size(), 2u);
  EXPECT_TRUE(sent(player(1)).empty());
  EXPECT_TRUE(sent(player(3)).empty());
}

TEST_F(ReplicationTest, APoisonedOutboxIsNoOverflow) {
  shared->insert_player(player(1), BlockPos{0, 1, 0});
  spawn({1, 1, 1});
  varnok::testing::poison(shared->messages);
  log::Capture capture;
  tick(1);
  EXPECT_TRUE(capture.with_message("entity queue overflowed; resending in full").empty());
  // The entity stays recorded as told. Had the failed push been treated as an overflow, the table
  // would have been reset and its size would be 0.
  EXPECT_EQ(parts.replication.at(player(1)).size(), 1u);
}

TEST_F(ReplicationTest, TablesOfPlayersWhoLeftAreDroppedAndReleasedOverTheNextTicks) {
  // 2 * 16 + 3 = 35 tables, so releasing them takes three ticks, the last one only partly used: 19
  // are left after tick 2, 3 after tick 3 and none after tick 4.
  const size_t crowd = 2 * kLeftTablesPerTick + 3;
  for (size_t i = 0; i < crowd; ++i) shared->insert_player(player(static_cast<uint8_t>(i)), BlockPos{0, 1, 0});
  spawn({1, 1, 1});
  tick(1);
  ASSERT_EQ(parts.replication.size(), crowd);
  for (size_t i = 0; i < crowd; ++i) EXPECT_EQ(sent(player(static_cast<uint8_t>(i))), std::vector<std::string>{"EntitySpawn"});

  shared->players->lock().value()->clear();
  // No viewers remain, so the loop over them does nothing and the sweep at the end of
  // replicate_entities drops every table. spawns_per_viewer(0) must return early here, or it would
  // divide by zero.
  tick(2);
  EXPECT_TRUE(parts.replication.empty());
  EXPECT_EQ(parts.replication_left.size(), crowd - kLeftTablesPerTick);

  // Back while the crowd's tables are still being released: told afresh.
  shared->insert_player(player(0), BlockPos{0, 1, 0});
  tick(3);
  // The player's old table may still be waiting in replication_left, but it is never looked up
  // there, so the entity counts as new.
  EXPECT_EQ(sent(player(0)), std::vector<std::string>{"EntitySpawn"});
  EXPECT_EQ(parts.replication_left.size(), crowd - 2 * kLeftTablesPerTick);
  tick(4);
  EXPECT_TRUE(parts.replication_left.empty());
  EXPECT_EQ(parts.replication.size(), 1u);
}

// A player's tag goes out as the claimed name, else the name the player joined
// with, else none; the identity registry is only tried, so a login holding it
// gives the joined name and never holds up the tick. Every viewer is sent the
// same record.
TEST_F(ReplicationTest, APlayersTagIsItsClaimedNameElseItsJoinedNameWithoutWaitingForTheRegistry) {
  struct Case {
    const char* what;
    std::optional<std::string> claimed;
    std::optional<std::string> joined;
    bool registry_busy;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"claimed", "Ann", "Joined", false, "Ann"},
      {"registry held by a login", "Bea", "Joined", true, "Joined"},
      {"nothing claimed", std::nullopt, "Joined", false, "Joined"},
      {"neither", std::nullopt, std::nullopt, false, std::nullopt},
  };
  shared->insert_player(player(1), BlockPos{0, 1, 0});
  shared->insert_player(player(2), BlockPos{0, 1, 0});
  uint64_t t = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Each case names a different player, so a name claimed or joined in one case cannot answer
    // for the next.
    const PlayerUuid named = player(static_cast<uint8_t>(10 + i));
    if (c.claimed) {
      ASSERT_TRUE(shared->identity_registry.lock().value()->take_name(*c.claimed, named).ok());
    }
    if (c.joined) shared->roster.lock().value()->insert_or_assign(named, RosterEntry{*c.joined, 1});
    Entity e;
    e.source = "m";
    e.offset = {1, 1, 1};
    // A tag holding a player's id is looked up by TagNames, whereas one holding a string would be
    // sent as it is.
    e.nametag = named;
    const EntityId id = entities.write().value()->insert_spawned("overworld", std::move(e));

    std::promise<void> held, done;
    std::optional<OwnedThread> login;
    if (c.registry_busy) {
      login = OwnedThread::spawn("login", [&] {
        auto registry = shared->identity_registry.lock().value();
        held.set_value();
        // Let go in the end even if the tick waits for it, so that a tick
        // that waits fails on the name it sent rather than hanging.
        done.get_future().wait_for(std::chrono::seconds(5));
      });
      // Without this wait the tick could reach the registry before the login thread does and send
      // the claimed name, Bea.
      held.get_future().wait();
    }
    tick(++t);
    if (login) {
      // Ends the thread's wait at once, so the busy case does not take the full five seconds.
      done.set_value();
      ASSERT_FALSE(login->join().has_value());
    }

    std::vector<wire::EntitySnapshot> told;
    for (const PlayerUuid& viewer : {player(1), player(2)})
      for (const auto& m : shared->take_messages(viewer))
        if (auto* spawn = std::get_if<M::EntitySpawn>(&m.value))
          told.insert(told.end(), spawn->entities.begin(), spawn->entities.end());
    // One record for each of the two viewers: the entities of earlier cases are still in the world
    // but were told in their own ticks, so they are not spawned again.
    ASSERT_EQ(told.size(), 2u) << c.what;
    EXPECT_EQ(told[0].id, id) << c.what;
    EXPECT_EQ(told[0].nametag, c.sent) << c.what;
    EXPECT_EQ(told[0], told[1]) << c.what;
  }
}

}  // namespace
}  // namespace varnok::tick
