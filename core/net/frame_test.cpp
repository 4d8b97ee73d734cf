/*
 * Exercises the frame layer over in-memory pipes and small fake writers: the bytes the writers
 * produce, what the blocking reader, the assembler and the reader thread make of them, and how bad
 * lengths, bad bodies, early ends and stream failures come out. Many cases build raw bytes with
 * encode and header, run them through read_all on the test's own thread, and compare the items
 * collected. The cases with a reader thread poll the pipe's buffer or its reference count, since
 * the reader gives no signal when it starts waiting or lets go of the stream.
 */
#include "core/net/frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/net/pipe.h"
#include "core/wire/compact.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;

// A stand-in message set of 22 variants, each holding one string.
struct TestMessage {
  // Valid from 0 to 21, the range read_variant(22) accepts below.
  uint32_t tag = 0;
  std::string text;
};

// Going through decode_all makes bytes left over after the string an error, which the
// trailing-byte case below depends on.
Result<TestMessage, wire::WireError> decode_test_message(std::span<const uint8_t> body) {
  return wire::decode_all(body, [](wire::Reader& r) -> Result<TestMessage, wire::WireError> {
    TestMessage m;
    m.tag = VARNOK_TRY(r.read_variant(22));
    m.text = VARNOK_TRY(r.read_string());
    return m;
  });
}

// For tag 3 and "hello" this gives 3, 5 and the five letters: 7 bytes, without the frame header.
std::vector<uint8_t> encode(uint32_t tag, std::string_view text) {
  wire::Writer w;
  w.write_variant(tag);
  w.write_string(text);
  return w.take();
}

// Writes any length unchecked, so tests can declare ones that write_frame refuses, such as 0 or
// 0xFFFFFFFF.
std::vector<uint8_t> header(uint32_t len) {
  return {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 8),
          static_cast<uint8_t>(len)};
}

// A failed ASSERT returns from this helper only; the calling test is marked failed but carries on.
void write_raw(net::PipeWriter& w, std::span<const uint8_t> bytes) { ASSERT_TRUE(net::write_all(w, bytes).ok()); }

// Asks for exactly what is buffered now, so it does not wait as long as nothing else reads from
// the pipe.
std::vector<uint8_t> drain(net::PipeReader& r) {
  std::vector<uint8_t> out(r.buffered());
  EXPECT_TRUE(net::read_exact(r, out).ok());
  return out;
}

// Polls for at least ten seconds before giving up, so a slow machine does not fail a test, while a
// condition that already holds returns at once.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

using Item = frame::ReaderItem<TestMessage>;

// Runs the reader over the bytes written before the stream finishes and
// collects every item it sends until the channel closes.
std::vector<Item> read_all(std::vector<uint8_t> bytes, std::size_t* left_unread = nullptr) {
  // Everything is written before anyone reads, so the pipe must hold it all or the write would
  // wait forever. The extra byte keeps the capacity above 0, which pipe() refuses, when `bytes` is
  // empty.
  auto p = net::pipe(bytes.size() + 1);
  write_raw(*p.writer, bytes);
  p.writer->finish();
  auto [tx, rx] = mpsc::channel<Item>(frame::READER_CHANNEL_CAPACITY);
  // Runs on this thread with nobody receiving yet, so the input must yield no more items than the
  // channel holds. The sender moves in and is gone on return, so the channel is closed by the time
  // it is emptied.
  frame::read_frames<TestMessage>(*p.reader, std::move(tx), decode_test_message);
  if (left_unread) *left_unread = p.reader->buffered();
  std::vector<Item> items;
  while (auto item = rx.try_recv()) items.push_back(std::move(item).value());
  return items;
}

TEST(Frame, WriterFramesTheBodyAndTheReaderDecodesItBack) {
  auto p = net::pipe();
  auto first = encode(3, "hello");
  ASSERT_TRUE(frame::write_frame(*p.writer, first).ok());
  // The length counts the 7 body bytes only, not the 4 header bytes in front of them.
  std::vector<uint8_t> expected = {0, 0, 0, 7, 3, 5, 'h', 'e', 'l', 'l', 'o'};
  auto bytes = drain(*p.reader);
  EXPECT_EQ(bytes, expected);

  // `bytes` becomes the drained first frame, a second copy of it, and then the big one, to show
  // that each read stops exactly where the next frame starts.
  bytes.insert(bytes.end(), expected.begin(), expected.end());
  // A body over 255 bytes needs more than the lowest byte of the length.
  auto big = encode(21, std::string(300, 'x'));
  ASSERT_TRUE(frame::write_frame(*p.writer, big).ok());
  auto more = drain(*p.reader);
  bytes.insert(bytes.end(), more.begin(), more.end());

  auto items = read_all(bytes);
  ASSERT_EQ(items.size(), 4u);  // three messages, then the end of the stream
  EXPECT_EQ(items[0].value().text, "hello");
  EXPECT_EQ(items[1].value().tag, 3u);
  EXPECT_EQ(items[2].value().tag, 21u);
  EXPECT_EQ(items[2].value().text, std::string(300, 'x'));
  EXPECT_EQ(items[3].error().kind, ConnectionError::Kind::Stream);
}

TEST(Frame, ReadsABodyOfExactlyTheLimit) {
  // 1 tag byte + 3 length bytes + the text fill the limit exactly.
  auto body = encode(0, std::string(frame::FRAME_LIMIT - 4, 'a'));
  ASSERT_EQ(body.size(), frame::FRAME_LIMIT);
  auto bytes = header(frame::FRAME_LIMIT);
  bytes.insert(bytes.end(), body.begin(), body.end());
  auto items = read_all(bytes);
  ASSERT_FALSE(items.empty());
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // good item.
  ASSERT_TRUE(items[0].ok()) << items[0].error().message();
  EXPECT_EQ(items[0].value().text.size(), frame::FRAME_LIMIT - 4);
}

TEST(Frame, ABadLengthEndsReadingBeforeAnyBodyByteIsRead) {
  struct Case {
    uint32_t declared;
    ConnectionError::Kind kind;
    std::string text;
  };
  // One past the limit, the largest value a header can hold, which would turn negative if handled
  // as signed, and zero.
  const Case cases[] = {
      {1048577, ConnectionError::Kind::FrameTooLarge,
       "peer declared a 1048577-byte message, over the 1048576-byte limit"},
      {0xFFFFFFFF, ConnectionError::Kind::FrameTooLarge,
       "peer declared a 4294967295-byte message, over the 1048576-byte limit"},
      {0, ConnectionError::Kind::EmptyFrame, "peer declared an empty message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    auto bytes = header(c.declared);
    const std::vector<uint8_t> following = {1, 2, 3, 4, 5, 6, 7, 8};
    bytes.insert(bytes.end(), following.begin(), following.end());
    std::size_t unread = 0;
    auto items = read_all(bytes, &unread);
    ASSERT_EQ(items.size(), 1u);  // the reader ends after the error
    EXPECT_EQ(items[0].error().kind, c.kind);
    EXPECT_EQ(items[0].error().message(), c.text);
    // All 8 bytes remain, so the reader took the 4 header bytes and nothing after them.
    EXPECT_EQ(unread, following.size());
  }
}

// Whatever pieces the bytes come in, the assembler gives the frames a
// blocking reader would, then the same end or refusal.
TEST(Frame, TheAssemblerCutsFramesFromBytesInAnyPieces) {
  std::vector<uint8_t> bytes;
  // With headers the three frames take 5, 304 and 7 bytes, 316 in all.
  const std::vector<std::vector<uint8_t>> bodies = {{7}, std::vector<uint8_t>(300, 9), {1, 2, 3}};
  for (const auto& body : bodies) {
    auto h = header(static_cast<uint32_t>(body.size()));
    bytes.insert(bytes.end(), h.begin(), h.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
  // Single bytes split each header, 5 bytes match the first frame exactly, 64 cut through the long
  // body, and the full 316 bring all three frames in one feed, so `next` must give several in a
  // row.
  for (size_t piece : {size_t{1}, size_t{5}, size_t{64}, bytes.size()}) {
    SCOPED_TRACE(piece);
    frame::FrameAssembler assembler;
    std::vector<std::vector<uint8_t>> got;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      // Whole frames were all taken after the previous feed, so at most a partial one is held
      // here.
      EXPECT_TRUE(assembler.wants_bytes());
      assembler.feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
      while (auto body = assembler.next()) got.push_back(std::move(*body).value());
    }
    EXPECT_EQ(got, bodies);
    // A partial frame at the end is an early end, as at a frame boundary.
    assembler.feed(std::vector<uint8_t>{0, 0});
    assembler.end();
    // Nothing more can arrive after the end, so no bytes are wanted even though the header is only
    // half there.
    EXPECT_FALSE(assembler.wants_bytes());
    auto ended = assembler.next();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->error().early_eof);
  }
  for (uint32_t declared : {0u, frame::FRAME_LIMIT + 1}) {
    frame::FrameAssembler assembler;
    assembler.feed(header(declared));
    EXPECT_FALSE(assembler.wants_bytes());
    // Asked twice because a refused length must stay refused instead of being skipped.
    for (int twice = 0; twice < 2; ++twice) {
      auto refused = assembler.next();
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->error().kind, declared == 0 ? ConnectionError::Kind::EmptyFrame
                                                     : ConnectionError::Kind::FrameTooLarge);
    }
  }
}

TEST(Frame, BodiesThatDoNotDecodeEndReadingWithAWireError) {
  struct Case {
    std::vector<uint8_t> body;
    std::string text;
  };
  // The body is 1, 2, 'o', 'k', 0. Its header declares all 5 bytes, so the frame is read whole and
  // only the decoder objects.
  auto trailing = encode(1, "ok");
  trailing.push_back(0);
  const Case cases[] = {
      {trailing, "message decoded with 1 trailing bytes"},
      {{22, 0}, "malformed message"},  // one variant past the last
      {{1, 5, 'a'}, "malformed message"},  // the string ends early
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto bytes = header(static_cast<uint32_t>(c.body.size()));
    bytes.insert(bytes.end(), c.body.begin(), c.body.end());
    // A good frame follows each bad one; a reader that carried on after the error would yield a
    // second item and fail the size check.
    auto valid = encode(2, "never read");
    auto next = header(static_cast<uint32_t>(valid.size()));
    bytes.insert(bytes.end(), next.begin(), next.end());
    bytes.insert(bytes.end(), valid.begin(), valid.end());
    auto items = read_all(bytes);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].error().kind, ConnectionError::Kind::Wire);
    EXPECT_EQ(items[0].error().message(), c.text);
  }
}

TEST(Frame, AStreamEndingOrFailingEndsReadingWithAStreamError) {
  auto body = encode(4, "abc");
  auto whole = header(static_cast<uint32_t>(body.size()));
  whole.insert(whole.end(), body.begin(), body.end());

  struct Case {
    std::string name;
    std::size_t cut;  // bytes of the frame sent before the end
  };
  // The frame is 4 header bytes and 5 body bytes. A cut at 9 sends it whole, 2 stops halfway
  // through the header, and 6 leaves 2 body bytes.
  const Case cases[] = {{"between frames", whole.size()}, {"inside the length", 2}, {"inside the body", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = read_all(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.cut)));
    ASSERT_FALSE(items.empty());
    // Only the last item is examined because the uncut frame first yields its decoded message.
    const auto& last = items.back();
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error().kind, ConnectionError::Kind::Stream);
    EXPECT_EQ(last.error().to_error().to_string(), "connection stream failed\n  caused by: early eof");
  }

  // A failed stream hands its own error on as the cause.
  auto p = net::pipe();
  // The pipe has already failed when the read starts, so the read returns at once and needs no
  // second thread.
  p.writer->fail("connection reset");
  auto item = frame::read_message<TestMessage>(*p.reader, decode_test_message);
  ASSERT_FALSE(item.ok());
  ASSERT_TRUE(item.error().cause.has_value());
  EXPECT_EQ(item.error().cause->message(), "connection reset");
}

TEST(Frame, WriterRefusesOversizedBodiesWritingNothing) {
  // Roomy enough for the whole oversized body, so a writer that wrongly sent it would show up in
  // buffered() instead of hanging the test.
  auto p = net::pipe(4 * frame::FRAME_LIMIT);
  std::vector<uint8_t> body(frame::FRAME_LIMIT + 1, 7);
  auto written = frame::write_frame(*p.writer, body);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, ConnectionError::Kind::Wire);
  EXPECT_EQ(written.error().message(), "message is 1048577 bytes, over the 1048576-byte limit");
  EXPECT_EQ(p.reader->buffered(), 0u);

  // An empty body would be a frame every peer refuses.
  EXPECT_EQ(frame::write_frame(*p.writer, {}).error().message(), "message is empty");
  EXPECT_EQ(p.reader->buffered(), 0u);

  // The largest allowed body goes out whole, through a buffer smaller than it.
  auto small = net::pipe(1000);
  std::vector<uint8_t> limit(frame::FRAME_LIMIT, 9);
  // The frame is 1048580 bytes and the pipe holds 1000, so the writer keeps waiting for room and
  // needs a thread of its own while this one reads.
  std::thread writer([&] { EXPECT_TRUE(frame::write_frame(*small.writer, limit).ok()); });
  auto read = frame::read_frame(*small.reader);
  // Joined before any ASSERT can return early: destroying a joinable std::thread ends the process,
  // and the thread uses `small` and `limit` by reference.
  writer.join();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), limit);
}

TEST(Frame, WriterReportsAStreamThatTakesNothingOrIsGone) {
  struct Stalled final : net::ByteWriter {
    // Zero is a successful result that makes no progress; it has to surface as an error, or a loop
    // writing the rest would never finish.
    Result<std::size_t> write_some(std::span<const uint8_t>) override { return std::size_t{0}; }
  } stalled;
  auto written = frame::write_frame(stalled, encode(0, "x"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, ConnectionError::Kind::Stream);
  EXPECT_EQ(written.error().cause->message(), "the stream accepted no bytes");

  auto p = net::pipe();
  // Closing the reading end makes later writes fail at once instead of filling the buffer.
  p.reader->close();
  EXPECT_EQ(frame::write_frame(*p.writer, encode(0, "x")).error().kind, ConnectionError::Kind::Stream);
}

// Keeps every write it is given, as one entry each.
struct RecordingWriter final : net::ByteWriter {
  std::vector<std::vector<uint8_t>> writes;
  Result<std::size_t> write_some(std::span<const uint8_t> bytes) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    // Claims every byte as taken, so a caller has no remainder to offer again and each span stays
    // one entry.
    return bytes.size();
  }
};

TEST(Frame, FrameBuiltInRoomLeavesInOneWriteWithTheSameBytes) {
  const std::vector<std::vector<uint8_t>> bodies = {
      {42}, encode(3, "a chunk's worth of text"), std::vector<uint8_t>(frame::FRAME_LIMIT, 5)};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.size());
    RecordingWriter apart, together;
    ASSERT_TRUE(frame::write_frame(apart, body).ok());
    // The room is filled with non-zero bytes so that a header byte left unwritten shows; with
    // zeros, the high bytes of a short length would look right anyway.
    std::vector<uint8_t> room(frame::HEADER_BYTES, 0xEE);
    room.insert(room.end(), body.begin(), body.end());
    ASSERT_TRUE(frame::write_framed(together, room).ok());
    ASSERT_EQ(together.writes.size(), 1u);
    std::vector<uint8_t> joined;
    // The separate writer sends header and body in different writes, so they are joined before
    // comparing.
    for (const auto& w : apart.writes) joined.insert(joined.end(), w.begin(), w.end());
    EXPECT_EQ(together.writes[0], joined);
  }

  // The limits refuse as they do for a body apart, writing nothing.
  const std::vector<std::pair<size_t, std::string>> refused = {
      {frame::FRAME_LIMIT + 1, "message is 1048577 bytes, over the 1048576-byte limit"}, {0, "message is empty"}};
  for (const auto& [size, text] : refused) {
    RecordingWriter w;
    // For size 0 this is exactly the header room, which passes the check that panics and is
    // refused as an empty body instead.
    std::vector<uint8_t> room(frame::HEADER_BYTES + size, 1);
    auto written = frame::write_framed(w, room);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, ConnectionError::Kind::Wire);
    EXPECT_EQ(written.error().message(), text);
    EXPECT_TRUE(w.writes.empty());
  }
}

TEST(Frame, ReaderStopsReadingWhileTheChannelIsFull) {
  auto body = encode(1, "x");
  auto one = header(static_cast<uint32_t>(body.size()));
  one.insert(one.end(), body.begin(), body.end());
  // 70 frames: 64 to fill the channel, one for the reader to hold, and 5 to stay in the pipe.
  constexpr std::size_t kFrames = frame::READER_CHANNEL_CAPACITY + 6;

  // Sized to take every frame, since they are all written before the reader starts.
  auto p = net::pipe(one.size() * kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) write_raw(*p.writer, one);
  auto [tx, rx] = mpsc::channel<Item>(frame::READER_CHANNEL_CAPACITY);
  auto handle = frame::spawn_reader<TestMessage>(p.reader, std::move(tx), decode_test_message);

  // 64 items fill the channel; the 65th frame is read and waits to be sent.
  const std::size_t held_back = (kFrames - frame::READER_CHANNEL_CAPACITY - 1) * one.size();
  // Accepts less than expected too, so a reader that goes too far fails the exact check below
  // without waiting out the poll.
  ASSERT_TRUE(eventually([&] { return p.reader->buffered() <= held_back; }));
  // Gives a reader that ignores the full channel time to take more.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(p.reader->buffered(), held_back);

  ASSERT_TRUE(rx.recv().ok());
  // One free slot lets the 65th item in, and the reader then takes the 66th frame: 35 bytes fall
  // to 28.
  EXPECT_TRUE(eventually([&] { return p.reader->buffered() == held_back - one.size(); }));

  // Starts at 1 because one item was already received above.
  for (std::size_t i = 1; i < kFrames; ++i) ASSERT_TRUE(rx.recv().value().ok());
  p.writer->finish();
  EXPECT_EQ(rx.recv().value().error().kind, ConnectionError::Kind::Stream);
  // The error was the last item; the reader then returned and dropped its sender, which closes the
  // channel.
  EXPECT_EQ(rx.recv().error().kind, mpsc::RecvError::Kind::Closed);
}

TEST(Frame, ReaderEndsWhenStoppedOrWhenTheReceiverIsGone) {
  // Stopping ends a reader that waits for bytes that never come.
  {
    auto p = net::pipe();
    auto [tx, rx] = mpsc::channel<Item>(frame::READER_CHANNEL_CAPACITY);
    auto handle = frame::spawn_reader<TestMessage>(p.reader, std::move(tx), decode_test_message);
    // Works whether or not the thread has begun reading, because a closed pipe stays closed and a
    // later read fails as well. After the join the error item is already in the channel.
    handle.stop();
    auto item = rx.recv();
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(item.value().error().kind, ConnectionError::Kind::Stream);
  }
  // With the receiver gone the reader drops what it read and ends by itself.
  {
    auto p = net::pipe();
    auto [tx, rx] = mpsc::channel<Item>(1);
    auto handle = frame::spawn_reader<TestMessage>(p.reader, std::move(tx), decode_test_message);
    { auto gone = std::move(rx); }
    // The reader is waiting on the stream, not on the channel, so it finds the receiver gone only
    // when it has an item to send. This frame gives it one.
    auto body = encode(0, "x");
    ASSERT_TRUE(frame::write_frame(*p.writer, body).ok());
    // The reader's thread lets go of the stream when it ends; the test and
    // the handle keep theirs.
    EXPECT_TRUE(eventually([&] { return p.reader.use_count() == 2; }));
  }
}

}  // namespace
}  // namespace varnok
