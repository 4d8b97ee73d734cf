/*
 * Checks the adapter between the connections' queued requests and chunk serving. Requests are made
 * on the shared state, taken through the adapter, then answered or put back, and the outcome is
 * read by polling the reply slots the requests returned. The conversion of a payload to an answer
 * is also called directly.
 */
#include "server/tick/chunk_requests.h"

#include <gtest/gtest.h>

#include "server/state/test_support.h"

namespace varnok::tick {
namespace {

TEST(SharedChunkRequests, AnswersReachTheSlotAndPutBackRequestsKeepTheirPlaceAndSlot) {
  auto shared = testing::make_state();
  auto first = shared->request_chunks("overworld", {1, 0, 0}, false, 0);
  auto second = shared->request_chunks("overworld", {2, 0, 0}, true, 3);
  auto third = shared->request_chunks("nether", {3, 0, 0}, false, 0);
  ASSERT_TRUE(first && second && third);
  SharedChunkRequests queue(*shared);

  auto taken = queue.take_chunk_requests();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[1].domain, "overworld");
  EXPECT_EQ(taken[1].pos, (ChunkPos{2, 0, 0}));
  EXPECT_TRUE(taken[1].summary);
  EXPECT_EQ(taken[1].level, 3);

  world::ChunkPayload payload;
  payload.blob = {9, 9};
  // One byte is enough to count as a fluid layer; an empty vector would leave the answer's fluid
  // unset.
  payload.fluid = {0};
  payload.tint = {10, 20, 30};
  payload.dark = true;
  world::answer(taken[0], std::move(payload));
  // The answered one has nothing left to queue; the other two go back in order.
  std::vector<world::ChunkRequest> back;
  for (auto& r : taken) back.push_back(std::move(r));
  queue.requeue_chunk_requests(std::move(back));
  EXPECT_EQ(shared->pending_chunk_requests(), 2u);

  std::optional<ChunkReply> got;
  ASSERT_EQ(first->poll(got), ReplyState::Answered);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->data, (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ((*got)->fluid, (std::vector<uint8_t>{0}));
  EXPECT_EQ((*got)->tint, (wire::Rgb8{10, 20, 30}));
  EXPECT_TRUE((*got)->sealed);

  auto again = queue.take_chunk_requests();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].pos, (ChunkPos{2, 0, 0}));
  EXPECT_EQ(again[1].domain, "nether");
  // An empty answer is still an answer: the poll of `third` gives Answered with nothing inside,
  // not Pending.
  world::answer(again[1], std::nullopt);
  got.reset();
  // GCC 12 at -O3 takes the empty answer moved into `got` for an uninitialised one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  ASSERT_EQ(third->poll(got), ReplyState::Answered);
#pragma GCC diagnostic pop
  EXPECT_FALSE(got && *got);
  // This request has been taken twice and put back once without an answer; `again` still holds it,
  // so its slot is open.
  EXPECT_EQ(second->poll(got), ReplyState::Pending);
}

TEST(SharedChunkRequests, ASummaryAnswerCarriesNoFluid) {
  world::ChunkPayload payload;
  payload.blob = {1, 2, 3};
  ChunkAnswer answer = to_chunk_answer(std::move(payload));
  EXPECT_EQ(answer.data.size(), 3u);
  // The payload's fluid was left empty, which becomes an unset optional and not an empty layer.
  EXPECT_FALSE(answer.fluid);
  EXPECT_FALSE(answer.sealed);
}

}  // namespace
}  // namespace varnok::tick
