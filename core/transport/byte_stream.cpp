#include "core/transport/byte_stream.h"

namespace varnok::transport {

Result<std::size_t> StreamReader::read_some(std::span<std::uint8_t> out) {
  auto n = stream_.read_some(out);
  if (!n.ok()) return n.error().to_error();
  return n.value();
}

void StreamReader::close() { connection_.close(0, close_reason_); }

Result<std::size_t> StreamWriter::write_some(std::span<const std::uint8_t> bytes) {
  auto written = stream_.write_all(bytes);
  if (!written.ok()) return written.error().to_error();
  return bytes.size();
}

}  // namespace varnok::transport
