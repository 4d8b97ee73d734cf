#include "core/wire/compact.h"

#include <algorithm>
#include <cstring>

namespace varnok::wire {
namespace {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequences.
bool valid_utf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    // Most text on the wire is ASCII: skip it eight bytes at a time.
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    uint8_t lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t tail;
    // The allowed range of the first continuation byte; later ones are 80..BF.
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      tail = 1;
    } else if (lead == 0xE0) {
      tail = 2;
      lo = 0xA0;
    } else if (lead == 0xED) {
      tail = 2;
      hi = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      tail = 2;
    } else if (lead == 0xF0) {
      tail = 3;
      lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      tail = 3;
    } else if (lead == 0xF4) {
      tail = 3;
      hi = 0x8F;
    } else {
      return false;
    }
    if (n - i - 1 < tail) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k <= tail; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += tail + 1;
  }
  return true;
}

}  // namespace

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
  if (!valid_utf8(pos_, static_cast<size_t>(len))) return WireError::malformed();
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
