/*
 * Checks how requested content is cut, ordered, limited and put back together. Each test builds an
 * index from strings, queues their hashes and calls compress_slices by hand, then compares the
 * messages and the queue's counters with what went in. No charge function is passed, so only the
 * per-call and per-connection limits hold slices back.
 */
#include "server/net/content_slices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/compress.h"
#include "core/modload/test_mods.h"

namespace varnok::content {

// From content_lookup_test.cpp: the index cannot be built in this unit.
namespace testing {
// The signature has to match the definition's std::array<uint8_t, 32> exactly, or the tests do not
// link.
std::shared_ptr<const ContentIndex> index_of(const std::filesystem::path& root, const std::vector<std::string>& contents,
                                             std::vector<wire::Bytes32>& hashes);
}

namespace {

using modload::testing::TempDir;
using Chunk = wire::ServerMessage::ContentChunk;

// Bytes that do not compress to nothing, so slices are told apart by content.
std::string patterned(size_t size, char seed) {
  std::string out(size, '\0');
  // The arithmetic wraps at 32 bits, so one seed gives the same bytes on every run. The top byte
  // of each step is used because the low bits of such a generator repeat after a short cycle.
  uint32_t x = static_cast<uint8_t>(seed) * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Tests call index() first; afterwards hashes_[i] is the hash of contents[i], and queue_ stands
// for one connection.
class ContentSlicesTest : public ::testing::Test {
 protected:
  // Indexes the contents; their hashes land in `hashes_`, in order.
  void index(const std::vector<std::string>& contents) { index_ = testing::index_of(dir_.path(), contents, hashes_); }

  // Sends until nothing more comes and puts the item back together.
  static std::string reassemble(const std::vector<wire::ServerMessage>& messages, wire::Bytes32 hash) {
    std::string out;
    for (const auto& m : messages) {
      const auto& chunk = std::get<Chunk>(m.value);
      if (chunk.hash != hash) continue;
      // Offsets count raw bytes, so each must equal the length decompressed so far, not the
      // compressed size.
      EXPECT_EQ(chunk.offset, out.size()) << "slices arrive in order with no gap";
      auto raw = zstd::decompress(chunk.data, kSliceSize);
      EXPECT_TRUE(raw.ok());
      out.append(raw->begin(), raw->end());
    }
    return out;
  }

  // Declared before the index, so it is destroyed after it.
  TempDir dir_;
  std::shared_ptr<const ContentIndex> index_;
  std::vector<wire::Bytes32> hashes_;
  ContentQueue queue_;
};

TEST_F(ContentSlicesTest, ItemsAreCutAtTheSliceSizeWithNoEmptyTail) {
  const struct {
    size_t size;
    // An empty item still takes one slice, which tells the client its total is 0. At 0x60000 the
    // second slice starts at 0x30000 and reaches the end exactly, so no third follows; one byte
    // more needs it.
    size_t slices;
  } cases[] = {{0, 1}, {1, 1}, {0x30000, 1}, {0x30001, 2}, {0x60000, 2}, {0x60001, 3}};
  std::vector<std::string> contents;
  // The seed is the number of contents made so far, so no two cases share a pattern.
  for (const auto& c : cases) contents.push_back(patterned(c.size, static_cast<char>(contents.size())));
  index(contents);

  for (size_t i = 0; i < std::size(cases); ++i) {
    // A fresh queue per case lets the counters below be compared with this item alone.
    ContentQueue queue;
    ASSERT_EQ(queue_requests(queue, std::span(&hashes_[i], 1), *index_), 1u);
    std::vector<wire::ServerMessage> sent;
    // Four calls could carry eight slices, well over the three expected at most, so a surplus
    // slice would be noticed.
    for (int call = 0; call < 4; ++call) {
      for (auto& m : compress_slices(queue, *index_)) sent.push_back(std::move(m));
    }
    ASSERT_EQ(sent.size(), cases[i].slices) << cases[i].size;
    for (const auto& m : sent) EXPECT_EQ(std::get<Chunk>(m.value).total, cases[i].size);
    EXPECT_EQ(reassemble(sent, hashes_[i]), contents[i]) << cases[i].size;
    EXPECT_TRUE(queue.pending.empty());
    EXPECT_EQ(queue.offset, 0u);
    EXPECT_EQ(queue.sent_total, cases[i].size);
  }
}

TEST_F(ContentSlicesTest, TheSecondSliceOfAnItemJustOverOneSliceHoldsOneByte) {
  const std::string bytes = patterned(0x30001, 'x');
  index({bytes});
  ASSERT_EQ(queue_requests(queue_, hashes_, *index_), 1u);
  const std::vector<wire::ServerMessage> sent = compress_slices(queue_, *index_);
  ASSERT_EQ(sent.size(), 2u);
  const Chunk& second = std::get<Chunk>(sent[1].value);
  EXPECT_EQ(second.offset, 0x30000u);
  auto raw = zstd::decompress(second.data, kSliceSize);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, std::vector<uint8_t>{static_cast<uint8_t>(bytes.back())});
}

TEST_F(ContentSlicesTest, AHashIsServedOncePerConnection) {
  index({"alpha", "beta"});
  const wire::Bytes32 a = hashes_[0], b = hashes_[1];
  wire::Bytes32 unknown = a;
  // One flipped bit makes a hash the index does not hold.
  unknown[0] ^= 1;

  const wire::Bytes32 first[] = {a, a, unknown, b};
  // The second `a` is a duplicate and `unknown` is not in the index, which leaves `a` and `b`.
  EXPECT_EQ(queue_requests(queue_, first, *index_), 2u);
  EXPECT_EQ(queue_.pending.size(), 2u);

  // Items come in the order first asked for, both in one call.
  const std::vector<wire::ServerMessage> sent = compress_slices(queue_, *index_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<Chunk>(sent[0].value).hash, a);
  EXPECT_EQ(std::get<Chunk>(sent[1].value).hash, b);

  // Asked again after it was served: still not sent twice.
  const wire::Bytes32 again[] = {b, a};
  // Serving removes a hash from `pending` but not from `queued`, so both are turned away.
  EXPECT_EQ(queue_requests(queue_, again, *index_), 0u);
  EXPECT_TRUE(compress_slices(queue_, *index_).empty());
}

TEST_F(ContentSlicesTest, AtMostTwoSlicesPerCall) {
  index({"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"});
  ASSERT_EQ(queue_requests(queue_, hashes_, *index_), 3u);
  // Each item fits in one slice, so the first call uses up its two slices on the first two items.
  EXPECT_EQ(compress_slices(queue_, *index_).size(), 2u);
  const std::vector<wire::ServerMessage> rest = compress_slices(queue_, *index_);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(std::get<Chunk>(rest[0].value).hash, hashes_[2]);
}

TEST_F(ContentSlicesTest, TheSendingLimitLetsOneLastSliceStart) {
  index({patterned(0x40000, 'a'), "bb"});
  ASSERT_EQ(queue_requests(queue_, hashes_, *index_), 2u);
  // One byte under the limit, a full slice may still start; it takes the total past the limit, so
  // the loop ends although the call has room for a second.
  queue_.sent_total = kSendingLimit - 1;

  const std::vector<wire::ServerMessage> sent = compress_slices(queue_, *index_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(queue_.sent_total, kSendingLimit - 1 + kSliceSize);
  EXPECT_TRUE(compress_slices(queue_, *index_).empty());
  // The first item still has 0x10000 bytes to go, and "bb" has not begun.
  EXPECT_EQ(queue_.pending.size(), 2u) << "what is left stays pending";
  EXPECT_EQ(queue_.offset, kSliceSize);
}

}  // namespace
}  // namespace varnok::content
