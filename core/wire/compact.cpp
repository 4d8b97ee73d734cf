#include "core/wire/compact.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"

namespace varnok::wire {
void Writer::grow(size_t n) {
  // Doubling keeps appends amortised constant; the floor spares small
  // messages a string of tiny reallocations.
  size_t want = std::max({len_ + n, buf_.size() * 2, size_t{64}});
  buf_.resize(want);
}

Result<void, WireError> Reader::read_raw(std::span<uint8_t> out) {
  if (remaining() < out.size()) return WireError::malformed();
  if (!out.empty()) std::memcpy(out.data(), pos_, out.size());
  pos_ += out.size();
  return {};
}

Result<std::string, WireError> Reader::read_string() {
  uint64_t len;
  // The bytes must already be in the body, so nothing is allocated for a
  // length the body cannot back.
  if (!varint(10, 0x01, len) || len > remaining()) return WireError::malformed();
  if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(pos_), static_cast<size_t>(len)))) return WireError::malformed();
  std::string s(reinterpret_cast<const char*>(pos_), static_cast<size_t>(len));
  pos_ += len;
  return s;
}

Result<std::vector<uint8_t>, WireError> Reader::read_bytes() {
  uint64_t len;
  if (!varint(10, 0x01, len) || len > remaining()) return WireError::malformed();
  std::vector<uint8_t> bytes(pos_, pos_ + len);
  pos_ += len;
  return bytes;
}

Result<ChunkPos, WireError> decode_chunk_pos(Reader& r) {
  ChunkPos p;
  p.x = VARNOK_TRY(r.read_i32());
  p.y = VARNOK_TRY(r.read_i32());
  p.z = VARNOK_TRY(r.read_i32());
  return p;
}

Result<BlockPos, WireError> decode_block_pos(Reader& r) {
  BlockPos p;
  p.x = VARNOK_TRY(r.read_i32());
  p.y = VARNOK_TRY(r.read_i32());
  p.z = VARNOK_TRY(r.read_i32());
  return p;
}

}  // namespace varnok::wire
