// Frames: every protocol message travels as a 4-byte big-endian body length
// followed by the compactly encoded message. Both directions use the same
// format; the reader is generic over the message type it decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/net/stream.h"
#include "core/panic.h"
#include "core/sync.h"
#include "core/wire/error.h"

namespace varnok {

// The failure of one connection as the frame layer sees it.
struct ConnectionError {
  enum class Kind : uint8_t {
    Wire,           // `wire`: the body did not decode, or a message did not encode
    Stream,         // `cause`: the stream failed or ended early
    FrameTooLarge,  // `declared`: a length over the limit
    EmptyFrame,     // a length of 0
  };

  Kind kind = Kind::EmptyFrame;
  wire::WireError wire;
  std::optional<Error> cause;
  uint32_t declared = 0;
  // A Stream failure that is the peer finishing its half before the bytes a
  // frame needs ("early eof"), as opposed to a reset, a lost connection or a
  // local close: a clean end is a goodbye, the others are faults.
  bool early_eof = false;

  static ConnectionError from_wire(wire::WireError e);
  static ConnectionError stream(Error cause);
  static ConnectionError stream_ended();
  static ConnectionError frame_too_large(uint32_t declared);
  static ConnectionError empty_frame();

  // Without the cause: "connection stream failed" for Stream.
  std::string message() const;
  // With the stream error as the cause of a Stream failure.
  Error to_error() const;
};

namespace frame {

// The largest body either side accepts or sends.
inline constexpr uint32_t FRAME_LIMIT = 1048576;
// How many decoded items the reader may hold before it stops reading.
inline constexpr std::size_t READER_CHANNEL_CAPACITY = 64;

// Reads one frame: the length, refused when 0 or over the limit before any
// body byte is read, then exactly that many bytes into one zero-filled buffer.
Result<std::vector<uint8_t>, ConnectionError> read_frame(net::ByteReader& stream);

// Writes one frame around an encoded message: the length, then the body. A
// body over the limit is refused with nothing written. Neither flushes nor
// finishes the stream.
Result<void, ConnectionError> write_frame(net::ByteWriter& stream, std::span<const uint8_t> body);

// The room a body written for `write_framed` leaves in front of it.
inline constexpr std::size_t HEADER_BYTES = 4;
// As `write_frame`, for a body written after HEADER_BYTES bytes of room at
// the front of `frame`: the length goes into that room and the whole frame
// leaves in one write, so a stream that locks per write locks once.
Result<void, ConnectionError> write_framed(net::ByteWriter& stream, std::span<uint8_t> frame);

// Cuts frames out of a byte stream that arrives in pieces, for readers woken
// by events instead of waiting on the stream. Lengths are checked as
// `read_frame` checks them, before any body byte is kept, so it never holds
// more than one frame and the bytes of the last feed.
class FrameAssembler {
 public:
  void feed(std::span<const uint8_t> bytes);
  // The stream ended: once the frames fed so far are taken, `next` gives
  // the end as `read_frame` reports it ("early eof").
  void end() { ended_ = true; }
  // The next whole frame body; an error once the stream ends or a length is
  // refused (the same error from then on); none while more bytes are needed.
  std::optional<Result<std::vector<uint8_t>, ConnectionError>> next();
  // True while `next` would give none, so reading more is what moves on.
  bool wants_bytes() const;

 private:
  std::optional<ConnectionError> header_error() const;
  std::vector<uint8_t> buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
};

// What the reader hands on: a decoded message, or the error that ended reading.
template <typename Message>
using ReaderItem = Result<Message, ConnectionError>;

// Decodes one whole frame body, refusing trailing bytes.
template <typename Message>
using Decoder = Result<Message, wire::WireError> (*)(std::span<const uint8_t> body);

// Reads one frame and decodes its body as one message.
template <typename Message>
ReaderItem<Message> read_message(net::ByteReader& stream, std::type_identity_t<Decoder<Message>> decode) {
  auto body = read_frame(stream);
  if (!body.ok()) return std::move(body).error();
  auto message = decode(body.value());
  if (!message.ok()) return ConnectionError::from_wire(std::move(message).error());
  return std::move(message).value();
}

// The reader: reads frames and sends each decoded message, waiting while the
// channel is full (it reads nothing meanwhile, so a slow consumer holds the
// peer back through the stream's flow control). Ends after sending an error
// item, or when the receiver is gone; dropping `sender` then closes the channel.
template <typename Message>
void read_frames(net::ByteReader& stream, mpsc::Sender<ReaderItem<Message>> sender,
                 std::type_identity_t<Decoder<Message>> decode) {
  for (;;) {
    ReaderItem<Message> item = read_message<Message>(stream, decode);
    const bool last = !item.ok();
    if (!sender.send(std::move(item)).ok() || last) return;
  }
}

// Owns a reader running on its own thread. Stopping closes the stream, which
// ends a reader waiting for bytes, and joins it. A reader waiting for room in a
// full channel ends only once the receiver is dropped or takes an item, so the
// owner drops the receiver before the handle.
class ReaderHandle {
 public:
  ReaderHandle() = default;
  ReaderHandle(std::shared_ptr<net::ByteReader> stream, OwnedThread thread)
      : stream_(std::move(stream)), thread_(std::move(thread)) {}
  ReaderHandle(ReaderHandle&&) noexcept = default;
  ReaderHandle& operator=(ReaderHandle&& other) noexcept {
    if (this != &other) {
      stop();
      stream_ = std::move(other.stream_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~ReaderHandle() { stop(); }

  void stop();

 private:
  std::shared_ptr<net::ByteReader> stream_;
  OwnedThread thread_;
};

// Starts `read_frames` on a thread named "frame-reader".
template <typename Message>
ReaderHandle spawn_reader(std::shared_ptr<net::ByteReader> stream, mpsc::Sender<ReaderItem<Message>> sender,
                          std::type_identity_t<Decoder<Message>> decode) {
  auto thread = OwnedThread::spawn("frame-reader", [stream, sender = std::move(sender), decode]() mutable {
    read_frames<Message>(*stream, std::move(sender), decode);
  });
  return ReaderHandle(std::move(stream), std::move(thread));
}

}  // namespace frame
}  // namespace varnok
