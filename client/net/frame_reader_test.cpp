#include "client/net/frame_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/net/pipe.h"
#include "core/wire/server_message.h"

namespace varnok::client::net {
namespace {

using namespace std::chrono_literals;
using S = wire::ServerMessage;
using Bytes = std::vector<uint8_t>;

Bytes framed(const Bytes& body) {
  const auto len = static_cast<uint32_t>(body.size());
  Bytes out(4 + body.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(len >> (24 - 8 * i));
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the reader hands on for `bytes` followed by a clean end of the stream,
// or by a reset when `reset` is set: one line per result, either the message's
// name or the failure's text (with " (end)" for an end of the stream).
std::vector<std::string> results_of(const Bytes& bytes, bool reset = false) {
  auto pipe = varnok::net::pipe(bytes.size() + 1);
  EXPECT_TRUE(varnok::net::write_all(*pipe.writer, bytes).ok());
  auto [tx, rx] = reader_channel();
  auto handle = spawn_server_reader(pipe.reader, std::move(tx));
  std::vector<std::string> out;
  // A reset drops what is buffered, so it waits until the reader took it all.
  if (reset) {
    for (int i = 0; i < 5000 && pipe.reader->buffered() > 0; ++i) std::this_thread::sleep_for(1ms);
    pipe.writer->fail("connection reset");
  } else {
    pipe.writer->finish();
  }
  for (;;) {
    auto result = rx.recv();
    if (!result.ok()) break;
    if (result.value().ok()) {
      out.emplace_back(result.value().value().name());
    } else {
      const ConnectionError& e = result.value().error();
      out.push_back(e.message() + (e.early_eof ? " (end)" : ""));
    }
  }
  return out;
}

TEST(FrameReader, HandsOnMessagesInOrderAndEndsAtTheFirstFailure) {
  const Bytes view = framed({0x15, 0x0C, 0x08});
  const Bytes time = framed({0x12, 0x00, 0x00, 0x00, 0x3F});
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::string> results;
  };
  const Case cases[] = {
      {"two messages, then the end", view + time, {"GrantedViewDistance", "TimeOfDay", "connection stream failed (end)"}},
      {"an empty frame", Bytes{0, 0, 0, 0} + view, {"peer declared an empty message"}},
      {"a frame over the limit", Bytes{0x00, 0x10, 0x00, 0x01} + view,
       {"peer declared a 1048577-byte message, over the 1048576-byte limit"}},
      {"a byte after the message", view + framed({0x15, 0x0C, 0x08, 0x00}) + time,
       {"GrantedViewDistance", "message decoded with 1 trailing bytes"}},
      {"tag 58", framed({0x3A}) + view, {"malformed message"}},
      {"a closed dialog named in bytes that are not text", framed({0x1E, 0x02, 0xC3, 0x28}), {"malformed message"}},
      {"the end inside the length", view + Bytes{0, 0}, {"GrantedViewDistance", "connection stream failed (end)"}},
      {"the end inside the body", Bytes{0, 0, 0, 3, 0x15}, {"connection stream failed (end)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(results_of(c.bytes), c.results) << c.what;

  // A reset stream is a failure of another kind than its end.
  EXPECT_EQ(results_of(view, /*reset=*/true), (std::vector<std::string>{"GrantedViewDistance", "connection stream failed"}));
}

TEST(FrameReader, ReadsAFrameOfExactlyTheLimit) {
  // A chunk-light message padded to 1,048,576 bytes: tag, position, a 3-byte
  // count and the payload.
  Bytes body{0x10, 0x00, 0x00, 0x00};
  const std::size_t payload = 1048576 - body.size() - 3;
  body.push_back(static_cast<uint8_t>(payload | 0x80));
  body.push_back(static_cast<uint8_t>((payload >> 7) | 0x80));
  body.push_back(static_cast<uint8_t>(payload >> 14));
  body.resize(1048576, 0x07);
  EXPECT_EQ(results_of(framed(body)), (std::vector<std::string>{"ChunkLight", "connection stream failed (end)"}));
}

TEST(FrameReader, StopsReadingWhileSixtyFourResultsWait) {
  const Bytes one = framed({0x15, 0x0C, 0x08});
  constexpr std::size_t kFrames = kReaderCapacity + 3;
  auto pipe = varnok::net::pipe(one.size() * kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) ASSERT_TRUE(varnok::net::write_all(*pipe.writer, one).ok());
  auto [tx, rx] = reader_channel();
  auto handle = spawn_server_reader(pipe.reader, std::move(tx));

  // 64 results wait; the 65th frame has been read and waits for room; the
  // last two stay in the stream.
  const std::size_t left = (kFrames - kReaderCapacity - 1) * one.size();
  for (int i = 0; i < 5000 && pipe.reader->buffered() > left; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pipe.reader->buffered(), left);

  ASSERT_TRUE(rx.recv().value().ok());
  for (int i = 0; i < 5000 && pipe.reader->buffered() > left - one.size(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pipe.reader->buffered(), left - one.size());

  // With the receiver gone the reader ends by itself.
  { auto gone = std::move(rx); }
  pipe.writer->finish();
  handle.stop();
}

}  // namespace
}  // namespace varnok::client::net
