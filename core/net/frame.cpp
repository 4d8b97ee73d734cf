/*
 * Moves length-prefixed bodies over byte streams in both directions and turns each failure into a
 * ConnectionError. The blocking path fills a 4-byte header, checks the length, then fills the
 * body. FrameAssembler makes the same checks on bytes pushed into it: feed appends to buffer_,
 * next cuts bodies out, and start_ marks how much is already taken. Both writers check the body
 * size before their first write, so a refused body leaves the stream untouched.
 */
#include "core/net/frame.h"

#include <algorithm>
#include <array>

#include "core/panic.h"

namespace varnok {

ConnectionError ConnectionError::from_wire(wire::WireError e) {
  ConnectionError out;
  out.kind = Kind::Wire;
  out.wire = std::move(e);
  return out;
}

ConnectionError ConnectionError::stream(Error cause) {
  ConnectionError out;
  out.kind = Kind::Stream;
  out.cause = std::move(cause);
  return out;
}

// The flag lets callers recognise a clean end without comparing the cause's text.
ConnectionError ConnectionError::stream_ended() {
  ConnectionError out = stream(Error("early eof"));
  out.early_eof = true;
  return out;
}

ConnectionError ConnectionError::frame_too_large(uint32_t declared) {
  ConnectionError out;
  out.kind = Kind::FrameTooLarge;
  out.declared = declared;
  return out;
}

// Relies on `kind` defaulting to EmptyFrame; a different default in the struct would change this
// error.
ConnectionError ConnectionError::empty_frame() { return ConnectionError{}; }

std::string ConnectionError::message() const {
  switch (kind) {
    case Kind::Wire: return wire.message();
    case Kind::Stream: return "connection stream failed";
    case Kind::FrameTooLarge:
      return "peer declared a " + std::to_string(declared) + "-byte message, over the " +
             std::to_string(frame::FRAME_LIMIT) + "-byte limit";
    case Kind::EmptyFrame: return "peer declared an empty message";
  }
  return "connection stream failed";
}

Error ConnectionError::to_error() const {
  if (kind == Kind::Stream && cause) return Error(message(), *cause);
  return Error(message());
}

namespace frame {

namespace {

// Fills `out`, telling the stream's end apart from its failure.
Result<void, ConnectionError> fill(net::ByteReader& stream, std::span<uint8_t> out) {
  // A read may deliver less than asked, so `out` shrinks from the front until nothing is left to
  // fill.
  while (!out.empty()) {
    auto n = stream.read_some(out);
    if (!n.ok()) return ConnectionError::stream(std::move(n).error());
    if (n.value() == 0) return ConnectionError::stream_ended();
    // Clamped because a subspan offset past the size is undefined behaviour.
    out = out.subspan(n.value() < out.size() ? n.value() : out.size());
  }
  return {};
}

}  // namespace

Result<std::vector<uint8_t>, ConnectionError> read_frame(net::ByteReader& stream) {
  std::array<uint8_t, 4> header{};
  VARNOK_TRY(fill(stream, header));
  // Each byte is widened before shifting, as a plain uint8_t would become a signed int and 0x80 <<
  // 24 would reach its sign bit. Bytes 0, 0, 1, 44 give 300.
  const uint32_t len = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
                       uint32_t{header[3]};
  if (len == 0) return ConnectionError::empty_frame();
  // Checked before anything is allocated or read: a peer cannot make us hold
  // more than one limit's worth per frame.
  if (len > FRAME_LIMIT) return ConnectionError::frame_too_large(len);
  std::vector<uint8_t> body(len);
  VARNOK_TRY(fill(stream, body));
  return body;
}

namespace {
// The caller must already hold 4 bytes at `header`.
uint32_t frame_length(const uint8_t* header) {
  return (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | uint32_t{header[3]};
}
}  // namespace

void FrameAssembler::feed(std::span<const uint8_t> bytes) {
  // Taken bytes are dropped once they are the larger part, which keeps the
  // copying linear in what passes through.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    // With 60 of 100 bytes taken this moves the other 40 down; with 40 of 100 taken it waits.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// No error also covers a header that is still incomplete, so callers check for 4 held bytes
// themselves before reading the length. A refusal leaves start_ alone, which is why it repeats.
std::optional<ConnectionError> FrameAssembler::header_error() const {
  if (buffer_.size() - start_ < 4) return std::nullopt;
  const uint32_t len = frame_length(buffer_.data() + start_);
  if (len == 0) return ConnectionError::empty_frame();
  if (len > FRAME_LIMIT) return ConnectionError::frame_too_large(len);
  return std::nullopt;
}

bool FrameAssembler::wants_bytes() const {
  if (ended_) return false;
  const std::size_t held = buffer_.size() - start_;
  if (held < 4) return true;
  if (header_error()) return false;
  // For a declared 7 with 9 bytes held, 5 body bytes are there and more are wanted.
  return held - 4 < frame_length(buffer_.data() + start_);
}

std::optional<Result<std::vector<uint8_t>, ConnectionError>> FrameAssembler::next() {
  if (auto refused = header_error()) return Result<std::vector<uint8_t>, ConnectionError>(std::move(*refused));
  const std::size_t held = buffer_.size() - start_;
  if (held >= 4) {
    const uint32_t len = frame_length(buffer_.data() + start_);
    if (held - 4 >= len) {
      const auto body = buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + 4);
      std::vector<uint8_t> out(body, body + len);
      // Only the offset moves here; the bytes themselves are dropped by a later feed.
      start_ += 4 + len;
      return Result<std::vector<uint8_t>, ConnectionError>(std::move(out));
    }
  }
  // Tested last, so whole frames still held come out before the end is reported.
  if (ended_) return Result<std::vector<uint8_t>, ConnectionError>(ConnectionError::stream_ended());
  return std::nullopt;
}

namespace {

// The length of a body the limits allow, big-endian, or why it is refused.
Result<std::array<uint8_t, HEADER_BYTES>, ConnectionError> header_for(std::size_t body) {
  // Compared as size_t before the narrowing below, which would otherwise cut a huge size down to a
  // small, acceptable one.
  if (body > FRAME_LIMIT) return ConnectionError::from_wire(wire::WireError::too_large(body));
  if (body == 0) return ConnectionError::from_wire(wire::WireError::empty());
  const auto len = static_cast<uint32_t>(body);
  return std::array<uint8_t, HEADER_BYTES>{static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                                           static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
}

Result<void, ConnectionError> write_bytes(net::ByteWriter& stream, std::span<const uint8_t> bytes) {
  if (auto written = net::write_all(stream, bytes); !written.ok())
    return ConnectionError::stream(std::move(written).error());
  return {};
}

}  // namespace

Result<void, ConnectionError> write_frame(net::ByteWriter& stream, std::span<const uint8_t> body) {
  const auto header = VARNOK_TRY(header_for(body.size()));
  // Once the header is out, a failure in the body leaves the stream in the middle of a frame.
  VARNOK_TRY(write_bytes(stream, header));
  return write_bytes(stream, body);
}

Result<void, ConnectionError> write_framed(net::ByteWriter& stream, std::span<uint8_t> frame) {
  // A shorter span would make the subtraction below wrap around. Exactly 4 bytes pass here and are
  // then refused as an empty body.
  if (frame.size() < HEADER_BYTES) panic("a frame was written without room for its length");
  const auto header = VARNOK_TRY(header_for(frame.size() - HEADER_BYTES));
  std::copy(header.begin(), header.end(), frame.begin());
  return write_bytes(stream, frame);
}

}  // namespace frame

void frame::ReaderHandle::stop() {
  // Closing comes first: the thread may be waiting for bytes, and joining it before the close
  // could wait forever. A default-built or moved-from handle has no stream to close.
  if (stream_) stream_->close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace varnok
