#include "server/net/impair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/net/pipe.h"
#include "core/wire/server_message.h"

namespace varnok::impair {
namespace {

using namespace std::chrono_literals;
using M = wire::ClientMessage;
using Clock = std::chrono::steady_clock;

// The slots of the SelectSlot messages framed in what was written.
std::vector<uint16_t> slots_written(net::PipeReader& reader) {
  std::vector<uint16_t> out;
  while (reader.buffered() > 0) {
    auto body = frame::read_frame(reader);
    EXPECT_TRUE(body.ok());
    auto message = wire::decode_client_message(body.value());
    EXPECT_TRUE(message.ok());
    out.push_back(std::get<M::SelectSlot>(message->value).slot);
  }
  return out;
}

// The losses worked out by hand from the stream's raw outputs: each draw
// multiplies an output by 100 and keeps the high half, rejecting outputs whose
// low half falls below 2^64 mod 100 = 16.
std::vector<uint16_t> kept_by_reference(uint64_t seed, uint32_t loss, uint16_t sends) {
  RngStream stream = rng_stream(seed, 0, 0, 0, "link:loss");
  std::vector<uint16_t> kept;
  for (uint16_t i = 0; i < sends; ++i) {
    uint64_t d;
    for (;;) {
      const unsigned __int128 product = static_cast<unsigned __int128>(stream.next_u64()) * 100;
      if (static_cast<uint64_t>(product) >= 16) {
        d = static_cast<uint64_t>(product >> 64);
        break;
      }
    }
    if (d >= loss) kept.push_back(i);
  }
  return kept;
}

TEST(Impairment, DropsTheMessagesTheLossStreamPicks) {
  struct Case {
    uint64_t seed;
    uint32_t loss;
  };
  for (const Case c : {Case{7, 30}, Case{7, 0}, Case{123456789, 30}, Case{7, 100}, Case{7, 250}}) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << ", loss " << c.loss);
    auto pipe = net::pipe(1 << 16);
    Impairment link(pipe.writer);
    spawn_link(link, ImpairSettings{0, c.seed, c.loss});
    for (uint16_t i = 0; i < 200; ++i) ASSERT_TRUE(impaired_send(link, M::SelectSlot{i}).ok());
    const std::vector<uint16_t> written = slots_written(*pipe.reader);
    EXPECT_EQ(written, kept_by_reference(c.seed, c.loss, 200));
    if (c.loss == 0) {
      EXPECT_EQ(written.size(), 200u);
    }
    if (c.loss >= 100) {
      EXPECT_TRUE(written.empty());
    }
  }

  // Applying the same settings again starts the same sequence over.
  auto pipe = net::pipe(1 << 16);
  Impairment link(pipe.writer);
  for (int round = 0; round < 2; ++round) {
    spawn_link(link, ImpairSettings{0, 99, 50});
    for (uint16_t i = 0; i < 50; ++i) ASSERT_TRUE(impaired_send(link, M::SelectSlot{i}).ok());
  }
  std::vector<uint16_t> twice = kept_by_reference(99, 50, 50);
  const std::vector<uint16_t> once = twice;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(slots_written(*pipe.reader), twice);
}

TEST(Impairment, ADelayHoldsMessagesBackInOrder) {
  auto pipe = net::pipe(1 << 16);
  {
    Impairment link(pipe.writer);
    spawn_link(link, ImpairSettings{200, 0, 0});
    const auto sent = Clock::now();
    for (uint16_t i = 0; i < 3; ++i) ASSERT_TRUE(impaired_send(link, M::SelectSlot{i}).ok());
    // Lowering the delay does not let a later message overtake queued ones,
    // and a second delay starts no second writer.
    spawn_link(link, ImpairSettings{0, 0, 0});
    ASSERT_TRUE(impaired_send(link, M::SelectSlot{3}).ok());
    spawn_link(link, ImpairSettings{50, 0, 0});
    ASSERT_TRUE(impaired_send(link, M::SelectSlot{4}).ok());

    auto first = frame::read_frame(*pipe.reader);
    ASSERT_TRUE(first.ok());
    EXPECT_GE(Clock::now() - sent, 200ms);
    EXPECT_EQ(std::get<M::SelectSlot>(wire::decode_client_message(first.value())->value).slot, 0);
  }
  // Dropping the link let the writer finish its queue.
  EXPECT_EQ(slots_written(*pipe.reader), (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST(Impairment, FailuresReachTheSender) {
  // A message over the frame limit fails before anything is written or queued.
  {
    auto pipe = net::pipe(1 << 16);
    Impairment link(pipe.writer);
    auto sent = impaired_send(link, M::Chat{std::string(1048573, 'a')});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message(), "message is 1048577 bytes, over the 1048576-byte limit");
    EXPECT_EQ(pipe.reader->buffered(), 0u);
  }
  // A direct write gives the stream's own failure.
  {
    auto pipe = net::pipe();
    Impairment link(pipe.writer);
    pipe.reader->close();
    auto sent = impaired_send(link, M::JoinWorld{});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().kind, ConnectionError::Kind::Stream);
  }
  // Once a delayed write has failed, the writer is gone and sends say so.
  {
    auto pipe = net::pipe();
    Impairment link(pipe.writer);
    spawn_link(link, ImpairSettings{1, 0, 0});
    pipe.reader->close();
    ASSERT_TRUE(impaired_send(link, M::JoinWorld{}).ok());
    Result<void, ConnectionError> sent;
    for (int i = 0; i < 5000 && sent.ok(); ++i) {
      std::this_thread::sleep_for(1ms);
      sent = impaired_send(link, M::JoinWorld{});
    }
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().to_error().to_string(), "connection stream failed\n  caused by: the delayed writer ended");
  }
}

}  // namespace
}  // namespace varnok::impair
