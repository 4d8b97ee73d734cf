/*
 * Drives the request queues through `SharedState`'s own push, take and requeue calls, with each
 * test playing both the side that asks and the tick that takes. The player queues and the mod edit
 * queue hand over their contents in one take, while the chunk queue gives out a limited batch and
 * keeps the rest. A chunk request also carries a reply slot, which the tests watch through its
 * receiver and a shared settlement counter. Each test builds a fresh state, and tables a test
 * needs are filled before `make_state`, because the state holds them as const.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "server/state/test_support.h"

namespace varnok {
namespace {

using testing::make_state;
using testing::player;

// A player's share refuses that player's next request but nobody else's;
// the queue's bound caps all of them together; a take makes room again, and
// tells who was refused how often.
TEST(RequestQueues, EachPlayerHasAShareAndTheBoundCapsThemAll) {
  auto state = make_state();
  const size_t share = kRequestShare.queued;
  for (size_t i = 0; i < share; ++i) ASSERT_TRUE(state->push_placement({player(1), {}}));
  EXPECT_FALSE(state->push_placement({player(1), {}}));
  EXPECT_FALSE(state->push_placement({player(1), {}}));
  EXPECT_TRUE(state->push_placement({player(2), {}})) << "another player's share is untouched";
  // The take returns player 1's full share plus player 2's single request. The two refused pushes
  // are not in the list, only in `refused`, and that tally starts again with the take, so the next
  // one reports nobody.
  auto taken = state->take_placements();
  EXPECT_EQ(taken.requests.size(), share + 1);
  EXPECT_EQ(taken.refused, (std::map<PlayerUuid, size_t>{{player(1), 2}}));
  EXPECT_TRUE(state->push_placement({player(1), {}})) << "a take gives the share back";
  EXPECT_TRUE(state->take_placements().refused.empty());

  // The division has to come out even: the total expected below is the bound plus the latecomer's
  // requests, which holds only if these players' full shares add up to exactly
  // `kRequestQueueBound`.
  const size_t players = kRequestQueueBound / share;
  for (size_t p = 0; p < players; ++p) {
    for (size_t i = 0; i < share; ++i) ASSERT_TRUE(state->push_use({player(static_cast<uint8_t>(p)), {}}));
  }
  // A latecomer still has room for one tick's requests, no more.
  const PlayerUuid latecomer = player(static_cast<uint8_t>(players));
  // The bound is not a hard ceiling on the queue's length. A player with nothing queued still gets
  // `per_tick` places past it, so one tick's requests get through even when others have filled the
  // queue.
  for (size_t i = 0; i < kRequestShare.per_tick; ++i) EXPECT_TRUE(state->push_use({latecomer, {}}));
  EXPECT_FALSE(state->push_use({latecomer, {}})) << "past the bound";
  EXPECT_FALSE(state->push_use({player(1), {}}));
  EXPECT_EQ(state->take_uses().requests.size(), kRequestQueueBound + kRequestShare.per_tick);
  // The use queue was full a moment ago, yet the edit queue holds nothing: the queues share no
  // storage.
  EXPECT_TRUE(state->take_edits().requests.empty());
}

TEST(RequestQueues, TakesKeepPushOrder) {
  auto state = make_state();
  for (uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(state->push_chat(player(i), "line"));
  auto chats = state->take_chats().requests;
  ASSERT_EQ(chats.size(), 3u);
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(chats[i].player, player(i + 1));
  EXPECT_TRUE(state->take_chats().requests.empty());
}

TEST(RequestQueues, APoisonedQueueRefusesPushesAndTakesNothing) {
  auto state = make_state();
  // Queued before the poisoning, so the empty take at the end shows that even a request accepted
  // earlier is no longer handed out.
  ASSERT_TRUE(state->push_punch(player(1), 7));
  testing::poison(state->punches.guarded());
  EXPECT_FALSE(state->push_punch(player(1), 8));
  EXPECT_TRUE(state->take_punches().requests.empty());
}

TEST(RequestQueues, OnlyRegisteredActionsAreQueued) {
  SharedTables t;
  t.join.actions.push_back({"m:jump", "", "m", ""});
  auto state = make_state(std::move(t));
  EXPECT_FALSE(state->push_action(player(1), "m:fly", true));
  // A registered id cut short by one letter: the lookup has to match the whole id, not a prefix.
  EXPECT_FALSE(state->push_action(player(1), "m:jum", true));
  EXPECT_TRUE(state->push_action(player(1), "m:jump", true));
  ASSERT_EQ(state->take_actions().requests.size(), 1u);
}

TEST(RequestQueues, SettingAnswersMustNameASettingAndOneOfItsOptions) {
  SharedTables t;
  // Three options make 0 to 2 the valid values, so 3 is the first one refused. The second setting
  // has an empty option list, and there 1 is accepted and 2 refused.
  t.join.settings.push_back({"m", "m:speed", "Speed", "", false, {"slow", "normal", "fast"}, 1});
  t.join.settings.push_back({"m", "m:music", "Music", "", false, {}, 1});
  auto state = make_state(std::move(t));
  struct Case {
    const char* id;
    uint32_t value;
    bool queued;
  };
  for (Case c : {Case{"m:speed", 0, true}, Case{"m:speed", 2, true}, Case{"m:speed", 3, false},
                 Case{"m:music", 1, true}, Case{"m:music", 2, false}, Case{"m:volume", 0, false},
                 Case{"speed", 0, false}}) {
    EXPECT_EQ(state->push_setting_change(player(1), c.id, c.value), c.queued) << c.id << " " << c.value;
  }
  // The three are speed 0, speed 2 and music 1. Both answers to the same setting stay queued; the
  // later one does not replace the earlier.
  EXPECT_EQ(state->take_setting_changes().requests.size(), 3u);
}

TEST(RequestQueues, WholeMaterialsAreWrittenOnlyAsTheirOwnShape) {
  SharedTables t;
  // Material 9 occupies the nine cells of bits 0 to 8, material 10 the full block. Material 4,
  // used below, has no entry and so may be written cell by cell.
  t.whole_materials = {{9, 0x1FF}, {10, kOccupancyFull}};
  auto state = make_state(std::move(t));
  log::Capture logs;
  struct Case {
    CellWriteKind kind;
    MaterialId material;
    uint32_t mask;
    bool queued;
    CellWriteKind queued_kind;
    uint32_t queued_mask;
  };
  // A block write of material 9 is queued as a part write with mask 0x1FF, its own shape, while
  // material 10 fills the block and stays a block write. A part write of 9 passes only with
  // exactly that mask: 0x3 is refused.
  const Case cases[] = {
      {CellWriteKind::Block, 9, 0, true, CellWriteKind::Part, 0x1FF},
      {CellWriteKind::Block, 10, 0, true, CellWriteKind::Block, 0},
      {CellWriteKind::Cell, 9, 0, false, {}, 0},
      {CellWriteKind::Part, 9, 0x1FF, true, CellWriteKind::Part, 0x1FF},
      {CellWriteKind::Part, 9, 0x3, false, {}, 0},
      {CellWriteKind::Cell, 4, 0, true, CellWriteKind::Cell, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state->push_mod_cell_write("overworld", CellWrite{c.kind, c.material, {1, 2, 3}, c.mask}), c.queued);
    // Taken on every pass, refused or not, so that `edits[0]` belongs to the current case and not
    // to an earlier one.
    auto edits = state->take_mod_edits();
    if (!c.queued) {
      EXPECT_TRUE(edits.empty());
      continue;
    }
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].domain, "overworld");
    const auto& w = std::get<CellWrite>(edits[0].edit);
    EXPECT_EQ(w.kind, c.queued_kind);
    EXPECT_EQ(w.mask, c.queued_mask);
  }
  // Read before the merges below, so the log holds just the table's refusals: one for the cell
  // write and one for the part write with mask 0x3.
  EXPECT_EQ(logs.with_message("a mod asked to write one cell of a whole material; a whole material is written as "
                              "its own shape, with `set_block` (see \"Whole blocks\" in the mod guide)")
                .size(),
            1u);
  EXPECT_EQ(logs.with_message("a mod asked to write part of a whole material; a whole material is written as its "
                              "own shape, with `set_block` (see \"Whole blocks\" in the mod guide)")
                .size(),
            1u);

  // Mask 1 covers a single cell, less than material 9's shape, so the merge is refused just as a
  // partial write is.
  EXPECT_FALSE(state->push_mod_merge("overworld", 9, {}, 1));
  EXPECT_TRUE(state->push_mod_merge("overworld", 4, {}, 1));
  auto edits = state->take_mod_edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].edit.index(), 1u);
}

TEST(ChunkRequests, At512PendingARequestIsRefused) {
  auto state = make_state();
  // The returned receivers are dropped at once, yet the requests stay pending and count towards
  // the bound. The take below removes 22 and leaves 490, which makes room for the request refused
  // before.
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(state->request_chunks("overworld", {i, 0, 0}, false, 0));
  EXPECT_FALSE(state->request_chunks("overworld", {0, 1, 0}, false, 0));
  EXPECT_EQ(state->take_chunk_requests().size(), 22u);
  EXPECT_TRUE(state->request_chunks("overworld", {0, 1, 0}, false, 0));
}

TEST(ChunkRequests, ATakeServes22OfWhichAtMost5SummariesAndKeepsTheRestInOrder) {
  auto state = make_state();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(state->request_chunks("overworld", {i, 0, 0}, false, 0));
  auto taken = state->take_chunk_requests();
  ASSERT_EQ(taken.size(), 22u);
  EXPECT_EQ(taken[21].pos.x, 21);
  EXPECT_EQ(state->pending_chunk_requests(), 8u);
  // Draining ignores the per-take limits and empties the queue, so the mixed case below starts
  // from nothing.
  EXPECT_EQ(state->drain_chunk_requests().front().pos.x, 22);

  for (int i = 0; i < 10; ++i) ASSERT_TRUE(state->request_chunks("overworld", {i, 0, 0}, true, 1));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(state->request_chunks("overworld", {i, 9, 0}, false, 0));
  // Five summaries and all ten whole chunks make 15, short of 22: the summaries at x 5 to 9 stay
  // behind although the batch has room, and they do not block the chunks queued after them.
  taken = state->take_chunk_requests();
  ASSERT_EQ(taken.size(), 15u);
  EXPECT_EQ(std::count_if(taken.begin(), taken.end(), [](const ChunkRequest& r) { return r.summary; }), 5);
  auto rest = state->drain_chunk_requests();
  ASSERT_EQ(rest.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rest[i].pos.x, 5 + i);
}

// Queues of whole-chunk (c) and summary (s) requests in every arrangement the
// take treats apart: summaries passed over before, between and after the ones
// taken, a take that stops short of the end and one that empties the queue.
// Requests the take keeps keep their order and their open reply slots.
TEST(ChunkRequests, ATakeKeepsWhatItPassesOverInOrderWithItsReplies) {
  const std::vector<std::string> queues = {
      "",
      "ccc",
      "ssssssss",
      "sssssssccc",
      "cscscscscscscsc",
      "ssssssssssccccccccccccccccccccccccccccc",
      "ccccccccccccccccccccccssssc",
      "cccccccccccccccccccccsssssscccc",
      std::string(40, 'c'),
  };
  for (const std::string& queue : queues) {
    SCOPED_TRACE(queue);
    auto state = make_state();
    auto settlements = std::make_shared<std::atomic<uint64_t>>(0);
    std::vector<ReplyReceiver<ChunkReply>> receivers;
    for (size_t i = 0; i < queue.size(); ++i) {
      // `pos.x` records the request's index in the string, which is how taken and kept requests
      // are matched to their letters later.
      auto receiver = state->request_chunks("overworld", {static_cast<int32_t>(i), 0, 0}, queue[i] == 's', 0,
                                            settlements);
      ASSERT_TRUE(receiver);
      receivers.push_back(std::move(*receiver));
    }
    std::vector<int32_t> want_taken, want_kept;
    size_t summaries = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
      const bool summary = queue[i] == 's';
      // The expected split, worked out independently of the queue. In "sssssssccc" the first five
      // summaries and the three chunks are taken and the remaining summaries kept; of forty
      // chunks, 0 to 21 are taken and 22 to 39 kept.
      if (want_taken.size() < kChunkRequestsPerTake && (!summary || summaries < kSummariesPerTake)) {
        want_taken.push_back(static_cast<int32_t>(i));
        summaries += summary ? 1 : 0;
      } else {
        want_kept.push_back(static_cast<int32_t>(i));
      }
    }

    std::vector<int32_t> taken, kept;
    // The returned list lives until the loop ends and its requests are destroyed with it, which is
    // what moves the settlement count before it is read.
    for (const ChunkRequest& r : state->take_chunk_requests()) {
      EXPECT_EQ(r.summary, queue[static_cast<size_t>(r.pos.x)] == 's');
      taken.push_back(r.pos.x);
    }
    // Only the taken requests, dropped here unanswered, are settled.
    EXPECT_EQ(settlements->load(), want_taken.size());
    EXPECT_EQ(state->pending_chunk_requests(), want_kept.size());
    for (ChunkRequest& r : state->drain_chunk_requests()) {
      // An empty answer is still an answer. That the fill succeeds shows that being passed over
      // neither answered nor closed the slot.
      EXPECT_TRUE(r.reply.fill(std::nullopt));
      kept.push_back(r.pos.x);
    }
    EXPECT_EQ(taken, want_taken);
    EXPECT_EQ(kept, want_kept);
  }
}

TEST(ChunkRequests, RequeuedRequestsStandAtTheFrontInTheirOrder) {
  auto state = make_state();
  ASSERT_TRUE(state->request_chunks("overworld", {3, 0, 0}, false, 0));
  std::vector<ChunkRequest> back;
  for (int x : {1, 2}) {
    auto [sender, receiver] = reply_slot<ChunkReply>();
    back.push_back({"overworld", std::move(sender), {x, 0, 0}, false, 0});
  }
  state->requeue_chunk_requests(std::move(back));
  // An empty list must leave the queue as it is.
  state->requeue_chunk_requests({});
  auto all = state->drain_chunk_requests();
  ASSERT_EQ(all.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(all[i].pos.x, i + 1);
}

TEST(ChunkRequests, TheReplySlotIsAnsweredOnceOrClosed) {
  auto state = make_state();
  // Counts each answer and each request dropped, once.
  auto settlements = std::make_shared<std::atomic<uint64_t>>(0);
  auto answered = state->request_chunks("overworld", {0, 0, 0}, false, 0, settlements);
  auto dropped = state->request_chunks("overworld", {1, 0, 0}, false, 0, settlements);
  auto requests = state->take_chunk_requests();
  std::optional<ChunkReply> got;
  EXPECT_EQ(answered->poll(got), ReplyState::Pending);
  // Taking a request does not settle it; only an answer or the request's destruction does.
  EXPECT_EQ(settlements->load(), 0u);
  EXPECT_TRUE(requests[0].reply.fill(ChunkAnswer{{1, 2, 3}, std::nullopt, {}, std::nullopt, true, std::nullopt}));
  // The second fill is turned away and not counted, so the first answer stands.
  EXPECT_FALSE(requests[0].reply.fill(std::nullopt));
  EXPECT_EQ(settlements->load(), 1u);
  // Destroys both requests, but the answered one was already counted, so the total goes from 1 to
  // 2, not 3.
  requests.clear();  // the second request goes unanswered
  EXPECT_EQ(settlements->load(), 2u);
  ASSERT_EQ(answered->poll(got), ReplyState::Answered);
  // Two levels of optional: the outer says that the poll delivered something, the inner that the
  // answer is not empty.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(answered->poll(got), ReplyState::Closed);
  EXPECT_EQ(dropped->poll(got), ReplyState::Closed);
}

TEST(ChunkRequests, TheBudgetSpreadsElevenRequestsOverThePlayers) {
  auto state = make_state();
  // Eleven is divided by the player count, rounded down and never below 2: 11 / 3 gives 3, while
  // 11 / 6 would give 1 and is raised to 2. With nobody here the answer is the full 11. The counts
  // must ascend, since the loop below only adds players.
  const std::pair<int, uint32_t> table[] = {{0, 11}, {1, 11}, {2, 5}, {3, 3}, {4, 2}, {6, 2}, {12, 2}};
  // Holds the joins for the whole test, because a dropped `JoinedPlayer` leaves the world and
  // would lower the count.
  std::vector<JoinedPlayer> joined;
  for (auto [players, budget] : table) {
    while (static_cast<int>(joined.size()) < players)
      joined.push_back(state->join_player(player(static_cast<uint8_t>(joined.size() + 1)), "p"));
    EXPECT_EQ(state->chunk_send_budget(), budget) << players;
  }
  // Twelve players are still joined, but a poisoned map reads as empty, so the budget goes back
  // from 2 to 11.
  testing::poison(*state->players);
  EXPECT_EQ(state->chunk_send_budget(), 11u);
}

}  // namespace
}  // namespace varnok
