// A connection's one stream as the byte halves the frame layer reads and
// writes, for either role.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/net/stream.h"
#include "core/transport/quic.h"

namespace varnok::transport {

class StreamReader final : public net::ByteReader {
 public:
  // `close` ends the whole connection (code 0, `close_reason`): a stream
  // blocked in a read is only woken by the connection ending.
  StreamReader(Connection connection, Stream stream, std::string close_reason)
      : connection_(std::move(connection)), stream_(std::move(stream)), close_reason_(std::move(close_reason)) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> out) override;
  void close() override;

 private:
  Connection connection_;
  Stream stream_;
  std::string close_reason_;
};

class StreamWriter final : public net::ByteWriter {
 public:
  explicit StreamWriter(Stream stream) : stream_(std::move(stream)) {}

  // Takes every byte or fails.
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override;

 private:
  Stream stream_;
};

}  // namespace varnok::transport
