// Byte streams as the frame layer sees them: the receiving and sending halves
// of one reliable, ordered stream (a QUIC stream, or an in-memory pipe). Both
// halves block the calling thread, so a reader runs on a thread of its own and
// waits while the peer sends nothing; a transport that is driven elsewhere (an
// event loop) hands bytes over to the waiting thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"

namespace varnok::net {

class ByteReader {
 public:
  virtual ~ByteReader() = default;

  // Waits until bytes are available and copies up to `out.size()` of them to
  // the front of `out`. Returns how many, at least 1 for a non-empty `out`;
  // 0 means the peer finished the stream cleanly and nothing more will come.
  // An error means the stream failed, was reset, or was closed on this side.
  virtual Result<std::size_t> read_some(std::span<uint8_t> out) = 0;

  // Stops reading, from any thread: a waiting `read_some` returns an error and
  // so does every later one. This is how an owner ends a blocked reader.
  virtual void close() = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;

  // Waits until the stream takes bytes (flow control may hold it back) and
  // returns how many it took from the front of `bytes`. 0 means it took none
  // and will take none.
  virtual Result<std::size_t> write_some(std::span<const uint8_t> bytes) = 0;
};

// Reads exactly `out.size()` bytes. An end of the stream before that fails
// with "early eof".
Status read_exact(ByteReader& reader, std::span<uint8_t> out);

// Writes every byte. A write that takes no bytes fails ("the stream accepted
// no bytes") rather than spinning.
Status write_all(ByteWriter& writer, std::span<const uint8_t> bytes);

}  // namespace varnok::net
