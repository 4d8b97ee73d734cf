// The compact byte encoding shared by every network message and stored record.
//
// Not self-describing: values are concatenated in declared order and the reader
// must know the schema. Integers wider than a byte are LEB128 varints (signed
// ones zig-zagged first), floats are fixed-size little-endian, strings, byte
// strings and lists carry a varint length or count, optionals a presence byte
// and enumerations their variant index.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/pos.h"
#include "core/wire/error.h"

namespace varnok::wire {

// A decoder never reserves more than this much room for a list before its
// items have actually arrived.
inline constexpr size_t kReserveCapBytes = 1048576;

constexpr uint32_t zigzag32(int32_t n) { return (static_cast<uint32_t>(n) << 1) ^ static_cast<uint32_t>(n >> 31); }
constexpr uint64_t zigzag64(int64_t n) { return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63); }
constexpr int32_t unzigzag32(uint32_t v) { return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u))); }
constexpr int64_t unzigzag64(uint64_t v) { return static_cast<int64_t>((v >> 1) ^ (0ull - (v & 1ull))); }

// Appends values to one growing byte buffer. Writing cannot fail.
class Writer {
 public:
  Writer() = default;
  // Continues after the bytes already in `buffer`.
  explicit Writer(std::vector<uint8_t> buffer) : buf_(std::move(buffer)), len_(buf_.size()) {}

  std::span<const uint8_t> bytes() const { return {buf_.data(), len_}; }
  size_t size() const { return len_; }
  void reserve(size_t n) {
    if (buf_.size() - len_ < n) grow(n);
  }
  // Hands over the bytes written and leaves the writer empty.
  std::vector<uint8_t> take() {
    buf_.resize(len_);
    std::vector<uint8_t> out = std::move(buf_);
    buf_.clear();
    len_ = 0;
    return out;
  }

  void write_bool(bool v) { write_u8(v ? 1 : 0); }
  void write_u8(uint8_t v) {
    *room(1) = v;
    ++len_;
  }
  void write_i8(int8_t v) { write_u8(static_cast<uint8_t>(v)); }
  void write_u16(uint16_t v) { write_varint(v); }
  void write_u32(uint32_t v) { write_varint(v); }
  void write_u64(uint64_t v) { write_varint(v); }
  void write_i32(int32_t v) { write_varint(zigzag32(v)); }
  void write_i64(int64_t v) { write_varint(zigzag64(v)); }
  void write_f32(float v) { write_le(std::bit_cast<uint32_t>(v), 4); }
  void write_f64(double v) { write_le(std::bit_cast<uint64_t>(v), 8); }
  // A fixed-size array (a hash, a uuid): the bytes alone, no length.
  void write_raw(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    len_ += bytes.size();
  }
  // Length then bytes. The caller passes UTF-8; a reader refuses anything else.
  void write_string(std::string_view s) {
    write_varint(s.size());
    write_raw({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  }
  // A byte string (a list of u8): count then the raw bytes.
  void write_bytes(std::span<const uint8_t> bytes) {
    write_varint(bytes.size());
    write_raw(bytes);
  }
  // The count in front of a list; the items follow, each by its own rule.
  void write_list_len(uint64_t count) { write_varint(count); }
  // The byte in front of an optional value; the value follows when present.
  void write_presence(bool present) { write_bool(present); }
  // An enumeration's variant index; the variant's fields follow.
  void write_variant(uint32_t index) { write_varint(index); }

  // Shortest LEB128 form, written straight into room for the longest one.
  void write_varint(uint64_t v) {
    uint8_t* p = room(10);
    while (v >= 0x80) {
      *p++ = static_cast<uint8_t>(v) | 0x80;
      v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    len_ = static_cast<size_t>(p - buf_.data());
  }

 private:
  // Where the next `n` bytes go; the caller advances len_ past what it wrote.
  uint8_t* room(size_t n) {
    if (buf_.size() - len_ < n) grow(n);
    return buf_.data() + len_;
  }
  void grow(size_t n);
  void write_le(uint64_t bits, size_t n) {
    uint8_t* p = room(8);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
    len_ += n;
  }

  // Bytes [0, len_) are written; the rest is spare room, so appending a value
  // costs one capacity check and no per-byte bookkeeping.
  std::vector<uint8_t> buf_;
  size_t len_ = 0;
};

// Reads values from a borrowed byte span. Every failure of the input (ending
// early, a bad varint, a bad boolean, presence byte or variant index, invalid
// UTF-8) is a Malformed error; after one, the reader's position is unspecified
// and the caller drops what it decoded so far.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> body) : pos_(body.data()), end_(body.data() + body.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
  bool at_end() const { return pos_ == end_; }

  Result<bool, WireError> read_bool() { return read_flag(); }
  Result<uint8_t, WireError> read_u8() {
    if (pos_ == end_) return WireError::malformed();
    return *pos_++;
  }
  Result<int8_t, WireError> read_i8() {
    if (pos_ == end_) return WireError::malformed();
    return static_cast<int8_t>(*pos_++);
  }
  Result<uint16_t, WireError> read_u16() {
    uint64_t v;
    if (!varint(3, 0x03, v)) return WireError::malformed();
    return static_cast<uint16_t>(v);
  }
  Result<uint32_t, WireError> read_u32() {
    uint64_t v;
    if (!varint(5, 0x0F, v)) return WireError::malformed();
    return static_cast<uint32_t>(v);
  }
  Result<uint64_t, WireError> read_u64() {
    uint64_t v;
    if (!varint(10, 0x01, v)) return WireError::malformed();
    return v;
  }
  Result<int32_t, WireError> read_i32() {
    uint64_t v;
    if (!varint(5, 0x0F, v)) return WireError::malformed();
    return unzigzag32(static_cast<uint32_t>(v));
  }
  Result<int64_t, WireError> read_i64() {
    uint64_t v;
    if (!varint(10, 0x01, v)) return WireError::malformed();
    return unzigzag64(v);
  }
  Result<float, WireError> read_f32() {
    if (remaining() < 4) return WireError::malformed();
    return std::bit_cast<float>(static_cast<uint32_t>(take_le(4)));
  }
  Result<double, WireError> read_f64() {
    if (remaining() < 8) return WireError::malformed();
    return std::bit_cast<double>(take_le(8));
  }
  // Fills `out` exactly (a fixed array such as a 32-byte hash).
  Result<void, WireError> read_raw(std::span<uint8_t> out);
  // Length-prefixed UTF-8.
  Result<std::string, WireError> read_string();
  // Length-prefixed raw bytes.
  Result<std::vector<uint8_t>, WireError> read_bytes();
  // A list's item count. Reserve with `reserve_hint`, never with the count itself.
  Result<uint64_t, WireError> read_list_len() { return read_u64(); }
  // An optional's presence byte: true when the value follows.
  Result<bool, WireError> read_presence() { return read_flag(); }
  // An enumeration's variant index; indices of `variant_count` and above name no variant.
  Result<uint32_t, WireError> read_variant(uint32_t variant_count) {
    uint64_t v;
    if (!varint(5, 0x0F, v) || v >= variant_count) return WireError::malformed();
    return static_cast<uint32_t>(v);
  }

  // How many items of `item_size` bytes to reserve for a list of `count`:
  // nothing when the count exceeds the bytes left (a hostile count costs no
  // memory until items arrive), else at most kReserveCapBytes worth.
  size_t reserve_hint(uint64_t count, size_t item_size) const {
    if (count > remaining()) return 0;
    size_t cap = kReserveCapBytes / (item_size == 0 ? 1 : item_size);
    return count < cap ? static_cast<size_t>(count) : cap;
  }

  // A whole list: the count, then `read_item(reader)` (returning
  // Result<T, WireError>) once per item.
  template <typename T, typename F>
  Result<std::vector<T>, WireError> read_list(F&& read_item) {
    uint64_t count = VARNOK_TRY(read_list_len());
    std::vector<T> items;
    items.reserve(reserve_hint(count, sizeof(T)));
    for (uint64_t i = 0; i < count; ++i) items.push_back(VARNOK_TRY(read_item(*this)));
    return items;
  }

  // Succeeds when the whole body was consumed; otherwise names the left-over bytes.
  Result<void, WireError> finish() const {
    if (pos_ != end_) return WireError::trailing_bytes(remaining());
    return {};
  }

 private:
  Result<bool, WireError> read_flag() {
    if (pos_ == end_ || *pos_ > 1) return WireError::malformed();
    return *pos_++ == 1;
  }
  // Reads a varint of at most `max_len` bytes whose last allowed byte may hold
  // no more than `last_max` (the bits left of the type's width; this also
  // refuses a continuation bit there). Longer-than-shortest forms within
  // `max_len` are accepted. Kept inline: the reader's position then stays in
  // a register across a message's fields.
  bool varint(unsigned max_len, uint8_t last_max, uint64_t& out) {
    const uint8_t* p = pos_;
    uint64_t value = 0;
    for (unsigned i = 0;; ++i) {
      if (p == end_) return false;
      uint8_t byte = *p++;
      if (i + 1 == max_len) {
        if (byte > last_max) return false;
        value |= static_cast<uint64_t>(byte) << (7 * i);
        break;
      }
      value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
      if (byte < 0x80) break;
    }
    pos_ = p;
    out = value;
    return true;
  }
  uint64_t take_le(size_t n) {
    uint64_t bits = 0;
    for (size_t i = 0; i < n; ++i) bits |= static_cast<uint64_t>(pos_[i]) << (8 * i);
    pos_ += n;
    return bits;
  }

  const uint8_t* pos_;
  const uint8_t* end_;
};

// Positions: x, y, z as three zig-zag varints.
inline void encode_chunk_pos(Writer& w, const ChunkPos& p) {
  w.write_i32(p.x);
  w.write_i32(p.y);
  w.write_i32(p.z);
}
inline void encode_block_pos(Writer& w, const BlockPos& p) {
  w.write_i32(p.x);
  w.write_i32(p.y);
  w.write_i32(p.z);
}
Result<ChunkPos, WireError> decode_chunk_pos(Reader& r);
Result<BlockPos, WireError> decode_block_pos(Reader& r);

// Decodes one value with `decode(reader)` (returning Result<T, WireError>)
// and refuses the body when bytes are left over; the value is then dropped.
template <typename F>
auto decode_all(std::span<const uint8_t> body, F&& decode) -> decltype(decode(std::declval<Reader&>())) {
  Reader reader(body);
  auto value = decode(reader);
  if (!value.ok()) return value;
  if (auto end = reader.finish(); !end.ok()) return Err{std::move(end).error()};
  return value;
}

}  // namespace varnok::wire
