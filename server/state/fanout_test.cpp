/*
 * Checks both ways one message reaches many clients: direct sends into the outboxes of players
 * chosen by id or distance, and the broadcast channel read through subscribers. The tests join
 * players or subscribe first, send, then drain the outbox or the subscriber and compare.
 * Subscribing has to come before the send, since earlier items are not replayed. Chunk updates
 * also need a flush before a subscriber sees them.
 */
#include <gtest/gtest.h>

#include "server/state/test_support.h"

namespace varnok {
namespace {

using testing::make_state;
using testing::player;
using M = wire::ServerMessage;

// Builds a change whose x can serve as a serial number, which lets a test check order.
M block_change(MaterialId material, int32_t x = 0) {
  return M::BlockChanged{wire::BlockChange{wire::BlockChange::Block{{x, 0, 0}, material}}, std::nullopt};
}

TEST(FanOut, WithNobodyToTellNobodyIsCounted) {
  auto state = make_state();
  EXPECT_EQ(state->send_to_players(M::TimeOfDay{0.5f}, std::nullopt), 0u);
  EXPECT_EQ(state->send_within_radius("overworld", {0, 0, 0}, 10, std::nullopt, M::TimeOfDay{}), 0u);
  auto joined = state->join_player(player(1), "Ann");
  EXPECT_EQ(state->send_to_players(M::TimeOfDay{0.5f}, player(2)), 0u);
  EXPECT_EQ(state->send_to_players(M::TimeOfDay{0.5f}, std::nullopt), 1u);
  // One message, not two: the send addressed to player 2 left nothing with Ann.
  EXPECT_EQ(state->take_messages(player(1)).size(), 1u);
}

TEST(FanOut, TheRadiusCountsItsEdgeAndOnlyTheSameDomain) {
  auto state = make_state();
  auto a = state->join_player(player(1), "Ann");
  auto b = state->join_player(player(2), "Bo");
  auto c = state->join_player(player(3), "Cy");
  {
    auto p = state->players->lock();
    // Ann stands at world block (17.5, 1, 0.5), Bo at the same place elsewhere.
    for (const PlayerUuid& who : {player(1), player(2)}) {
      (*p)->at(who).chunk = {1, 0, 0};
      (*p)->at(who).body = {4.5f, 3, 1.5f};
    }
    (*p)->at(player(2)).domain = "nether";
    (*p)->at(player(3)).chunk = {9, 9, 9};
  }
  // Exactly on the radius: 3 blocks along x.
  EXPECT_EQ(state->send_within_radius("overworld", {14.5, 1, 0.5}, 3, std::nullopt, M::TimeOfDay{}), 1u);
  // A radius of 0 matches only an exact position, which works because 16 + 4.5 / 3 is exactly
  // 17.5; the next line is 0.1 off and misses.
  EXPECT_EQ(state->send_within_radius("overworld", {17.5, 1, 0.5}, 0, std::nullopt, M::TimeOfDay{}), 1u);
  EXPECT_EQ(state->send_within_radius("overworld", {17.5, 1, 0.6}, 0, std::nullopt, M::TimeOfDay{}), 0u);
  // Player 3 is in the right domain but more than 100 blocks away: `only` narrows the search and
  // does not bypass the distance.
  EXPECT_EQ(state->send_within_radius("overworld", {17.5, 1, 0.5}, 1, player(3), M::TimeOfDay{}), 0u);
  EXPECT_TRUE(state->take_messages(player(2)).empty());
  // Ann was inside for the first two sends only.
  EXPECT_EQ(state->take_messages(player(1)).size(), 2u);
  // A poisoned players lock must end in a count of 0, not in a crash.
  testing::poison(*state->players);
  EXPECT_EQ(state->send_to_players(M::TimeOfDay{}, std::nullopt), 0u);
}

TEST(Broadcast, ASendWithNoSubscriberIsGoneQuietly) {
  auto state = make_state();
  state->broadcast(M::TimeOfDay{0.25f});
  // Nobody listens for kicks yet, so the answer is false; the same call gives true once there is a
  // subscriber.
  EXPECT_FALSE(state->broadcast_kick(player(1), "bye"));
  auto sub = state->subscribe();
  // The item broadcast before subscribing is not delivered late.
  EXPECT_EQ(sub.try_next().kind, BroadcastEvent::Kind::Empty);
  auto kicks = state->subscribe_kicks();
  EXPECT_TRUE(state->broadcast_kick(player(1), "bye"));
  auto kick = kicks.try_recv();
  ASSERT_TRUE(kick.ok());
  EXPECT_EQ(kick->reason, "bye");
}

TEST(Broadcast, ASubscriberThatFellBehindIsToldToResync) {
  auto state = make_state();
  auto sub = state->subscribe();
  // One more than the 1024 items the ring keeps, so item 0 is overwritten. The reader first learns
  // that it missed 1, then goes on with item 1.
  for (int i = 0; i < 1025; ++i) state->broadcast(M::TimeOfDay{static_cast<float>(i)});
  BroadcastEvent lag = sub.try_next();
  ASSERT_EQ(lag.kind, BroadcastEvent::Kind::Resync);
  EXPECT_EQ(lag.missed, 1u);
  EXPECT_EQ(sub.total_missed(), 1u);
  BroadcastEvent oldest = sub.try_next();
  ASSERT_EQ(oldest.kind, BroadcastEvent::Kind::Item);
  // A plain broadcast carries no domain, unlike batches of chunk updates.
  EXPECT_FALSE(oldest.item.domain);
  EXPECT_EQ(std::get<M::TimeOfDay>(oldest.item.messages().at(0).value).fraction, 1.0f);
}

TEST(Broadcast, EveryCopyOfAnItemSharesOneEncodingOfEachMessage) {
  const BroadcastItem item(std::nullopt, {M{M::TimeOfDay{0.25f}}, M{M::ChunkUnload{ChunkPos{1, 2, 3}}}});
  const BroadcastItem copy = item;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(item.encoded(i), wire::encode_server_message(item.messages()[i]));
    // Equal addresses, not just equal bytes, show that the copy reuses the encoding instead of
    // making its own.
    EXPECT_EQ(&copy.encoded(i), &item.encoded(i));
  }
}

TEST(Broadcast, OneTicksBlockChangesTravelInBatchesInOrder) {
  auto state = make_state();
  auto sub = state->subscribe();
  // A stamp of ten thousand blocks alone would overrun the ring.
  constexpr int kChanges = 10000;
  // Each change's x is its index, which the loop below compares with the count of messages seen.
  for (int i = 0; i < kChanges; ++i) state->broadcast_to_chunk_watchers("overworld", block_change(3, i));
  EXPECT_EQ(sub.try_next().kind, BroadcastEvent::Kind::Empty);  // nothing leaves before the flush
  // Light for the same domain goes out after the changes queued before it.
  state->broadcast_to_chunk_watchers("overworld", M::ChunkLight{{0, 0, 0}, {1}});
  state->broadcast_to_chunk_watchers("nether", block_change(4));
  state->flush_chunk_updates();

  int seen = 0, items = 0;
  // Draining stops at the first event that is not an item, so a resync would end it early and show
  // up in the final counts.
  for (BroadcastEvent e = sub.try_next(); e.kind == BroadcastEvent::Kind::Item; e = sub.try_next()) {
    ++items;
    ASSERT_LE(e.item.messages().size(), kChunkUpdatesPerItem);
    for (const M& m : e.item.messages()) {
      // Indexes 0 to 9999 are the changes, 10000 is the light and 10001 the nether change, which
      // needs an item of its own because its domain differs.
      if (seen < kChanges) {
        EXPECT_EQ(e.item.domain, "overworld");
        const auto& change = std::get<M::BlockChanged>(m.value).change;
        EXPECT_EQ(std::get<wire::BlockChange::Block>(change.value).pos.x, seen);
      } else if (seen == kChanges) {
        EXPECT_TRUE(std::holds_alternative<M::ChunkLight>(m.value));
      } else {
        EXPECT_EQ(e.item.domain, "nether");
      }
      ++seen;
    }
  }
  EXPECT_EQ(seen, kChanges + 2);
  // Fewer than 30 items for 10002 messages means at least 345 in each on average, and the ring
  // never comes near overflowing.
  EXPECT_LT(items, 30);
  EXPECT_EQ(sub.total_missed(), 0u);
}

TEST(Broadcast, BlockChangesCarryTheClientsMaterialNumbers) {
  struct Case {
    bool pass_through;
    MaterialId material;
    uint16_t sent;
  };
  // The table has nine entries: 7 maps to 3, 9 lies past the end and 8 is marked as having no
  // number, so both become 1. With pass_through the table is ignored and 7 stays 7.
  for (Case c : {Case{false, 7, 3}, Case{false, 9, 1}, Case{false, 8, 1}, Case{true, 7, 7}}) {
    SharedTables t;
    t.material_mapping.pass_through = c.pass_through;
    t.material_mapping.table = {0, 1, 2, 3, 4, 5, 6, 3, ClientMaterialMap::kNone};
    auto state = make_state(std::move(t));
    auto sub = state->subscribe();
    state->broadcast(block_change(c.material));
    BroadcastEvent e = sub.try_next();
    ASSERT_EQ(e.kind, BroadcastEvent::Kind::Item);
    const auto& change = std::get<M::BlockChanged>(e.item.messages().at(0).value).change;
    EXPECT_EQ(std::get<wire::BlockChange::Block>(change.value).material, c.sent) << c.material;
  }
}

TEST(Broadcast, ShapeEditorsInDialogsAreRemapped) {
  SharedTables t;
  t.material_mapping.pass_through = false;
  t.material_mapping.table = {0, 1, 2, 3, 4, 50, 6, 7, 8, 90};
  auto state = make_state(std::move(t));
  std::vector<wire::WidgetNode> widgets(2);
  ui::ShapeEditor editor;
  editor.material = 5;
  // The three cells cover an empty one, which stays 0, and two mapped ones, 5 to 50 and 9 to 90.
  editor.cells = {0, 5, 9};
  widgets[0].kind = editor;
  widgets[1].kind = ui::Label{};
  auto out = state->remap_dialog_materials(widgets);
  const auto& e = std::get<ui::ShapeEditor>(out[0].kind);
  EXPECT_EQ(e.material, 50);
  EXPECT_EQ(e.cells, (std::vector<MaterialId>{0, 50, 90}));
  // Nodes other than shape editors come back equal to what went in.
  EXPECT_EQ(out[1], widgets[1]);
}

}  // namespace
}  // namespace varnok
