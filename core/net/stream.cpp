/*
 * Both loops shrink the span by what each call moved and stop at the first error, so an empty span
 * succeeds without touching the stream.
 */
#include "core/net/stream.h"

namespace varnok::net {

Status read_exact(ByteReader& reader, std::span<uint8_t> out) {
  while (!out.empty()) {
    std::size_t n = VARNOK_TRY(reader.read_some(out));
    if (n == 0) return Error("early eof");
    // Capped because subspan past the end is undefined.
    out = out.subspan(n < out.size() ? n : out.size());
  }
  return {};
}

Status write_all(ByteWriter& writer, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t n = VARNOK_TRY(writer.write_some(bytes));
    if (n == 0) return Error("the stream accepted no bytes");
    bytes = bytes.subspan(n < bytes.size() ? n : bytes.size());
  }
  return {};
}

}  // namespace varnok::net
