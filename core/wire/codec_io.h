// The two directions of the message codec behind one interface, so that each
// record's field list is written once (`fields(io, record)`) and serves both
// encoding and decoding. Included only by the message codec's own .cpp files.
//
// `io(x)` writes x, or reads into x. The decoder stops at its first failure:
// it remembers it, and every later call does nothing.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/content_hash.h"
#include "core/ent/replicate.h"
#include "core/ent/store.h"
#include "core/identity/uuid.h"
#include "core/pos.h"
#include "core/sky.h"
#include "core/wire/compact.h"
#include "core/wire/records.h"

namespace varnok::wire::detail {

class EncodeIo {
 public:
  explicit EncodeIo(Writer& w) : w_(w) {}

  void operator()(bool& v) { w_.write_bool(v); }
  void operator()(uint8_t& v) { w_.write_u8(v); }
  void operator()(int8_t& v) { w_.write_i8(v); }
  void operator()(uint16_t& v) { w_.write_u16(v); }
  void operator()(uint32_t& v) { w_.write_u32(v); }
  void operator()(uint64_t& v) { w_.write_u64(v); }
  void operator()(int32_t& v) { w_.write_i32(v); }
  void operator()(int64_t& v) { w_.write_i64(v); }
  void operator()(float& v) { w_.write_f32(v); }
  void operator()(double& v) { w_.write_f64(v); }
  void operator()(std::string& v) { w_.write_string(v); }
  void operator()(std::vector<uint8_t>& v) { w_.write_bytes(v); }
  void operator()(ChunkPos& p) { encode_chunk_pos(w_, p); }
  void operator()(BlockPos& p) { encode_block_pos(w_, p); }
  void operator()(CellPos& p) {
    w_.write_i32(p.x);
    w_.write_i32(p.y);
    w_.write_i32(p.z);
  }
  void operator()(PlayerUuid& u) { w_.write_raw(u.bytes()); }
  void operator()(ContentHash& h) { (*this)(h.bytes); }
  void operator()(Signature& s) {
    w_.write_list_len(s.bytes.size());
    w_.write_raw(s.bytes);
  }
  void operator()(SkyKeyframe& k) { k.encode(w_); }

  template <typename T, size_t N>
  void operator()(std::array<T, N>& a) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      w_.write_raw(a);
    } else {
      for (T& e : a) (*this)(e);
    }
  }
  template <typename T>
  void operator()(std::vector<T>& v) {
    w_.write_list_len(v.size());
    for (T& e : v) (*this)(e);
  }
  template <typename T>
  void operator()(std::optional<T>& o) {
    w_.write_presence(o.has_value());
    if (o) (*this)(*o);
  }
  template <typename... Ts>
  void operator()(std::variant<Ts...>& v) {
    w_.write_variant(static_cast<uint32_t>(v.index()));
    std::visit([this](auto& alt) { (*this)(alt); }, v);
  }
  // An enumeration written as its variant index.
  template <typename E>
  void enumeration(E& e, uint32_t /*count*/) {
    w_.write_variant(static_cast<uint32_t>(e));
  }
  // A record: its own field list, found next to the record's type.
  template <typename T>
    requires std::is_class_v<T>
  void operator()(T& record) {
    fields(*this, record);
  }

 private:
  Writer& w_;
};

// Counts the bytes EncodeIo would write, so that a message's buffer is
// allocated once: growing a large one step by step costs more in copies and
// fresh pages than writing it.
class SizeIo {
 public:
  size_t bytes() const { return n_; }

  void operator()(bool&) { n_ += 1; }
  void operator()(uint8_t&) { n_ += 1; }
  void operator()(int8_t&) { n_ += 1; }
  void operator()(uint16_t& v) { varint(v); }
  void operator()(uint32_t& v) { varint(v); }
  void operator()(uint64_t& v) { varint(v); }
  void operator()(int32_t& v) { varint(zigzag32(v)); }
  void operator()(int64_t& v) { varint(zigzag64(v)); }
  void operator()(float&) { n_ += 4; }
  void operator()(double&) { n_ += 8; }
  void operator()(std::string& v) { counted(v.size()); }
  void operator()(std::vector<uint8_t>& v) { counted(v.size()); }
  void operator()(ChunkPos& p) { xyz(p.x, p.y, p.z); }
  void operator()(BlockPos& p) { xyz(p.x, p.y, p.z); }
  void operator()(CellPos& p) { xyz(p.x, p.y, p.z); }
  void operator()(PlayerUuid& u) { n_ += u.bytes().size(); }
  void operator()(ContentHash& h) { (*this)(h.bytes); }
  void operator()(Signature& s) { counted(s.bytes.size()); }
  // Rare and small: measured by writing it.
  void operator()(SkyKeyframe& k) {
    Writer w;
    k.encode(w);
    n_ += w.size();
  }

  template <typename T, size_t N>
  void operator()(std::array<T, N>& a) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      n_ += N;
    } else {
      for (T& e : a) (*this)(e);
    }
  }
  template <typename T>
  void operator()(std::vector<T>& v) {
    varint(v.size());
    for (T& e : v) (*this)(e);
  }
  template <typename T>
  void operator()(std::optional<T>& o) {
    n_ += 1;
    if (o) (*this)(*o);
  }
  template <typename... Ts>
  void operator()(std::variant<Ts...>& v) {
    varint(v.index());
    std::visit([this](auto& alt) { (*this)(alt); }, v);
  }
  template <typename E>
  void enumeration(E& e, uint32_t /*count*/) {
    varint(static_cast<uint32_t>(e));
  }
  template <typename T>
    requires std::is_class_v<T>
  void operator()(T& record) {
    fields(*this, record);
  }

 private:
  void varint(uint64_t v) { n_ += static_cast<size_t>(std::bit_width(v | 1) + 6) / 7; }
  void counted(size_t len) {
    varint(len);
    n_ += len;
  }
  void xyz(int32_t x, int32_t y, int32_t z) {
    varint(zigzag32(x));
    varint(zigzag32(y));
    varint(zigzag32(z));
  }

  size_t n_ = 0;
};

class DecodeIo {
 public:
  explicit DecodeIo(Reader& r) : r_(r) {}

  bool failed() const { return failed_; }

  void operator()(bool& v) { take(r_.read_bool(), v); }
  void operator()(uint8_t& v) { take(r_.read_u8(), v); }
  void operator()(int8_t& v) { take(r_.read_i8(), v); }
  void operator()(uint16_t& v) { take(r_.read_u16(), v); }
  void operator()(uint32_t& v) { take(r_.read_u32(), v); }
  void operator()(uint64_t& v) { take(r_.read_u64(), v); }
  void operator()(int32_t& v) { take(r_.read_i32(), v); }
  void operator()(int64_t& v) { take(r_.read_i64(), v); }
  void operator()(float& v) { take(r_.read_f32(), v); }
  void operator()(double& v) { take(r_.read_f64(), v); }
  void operator()(std::string& v) {
    if (!failed_) take(r_.read_string(), v);
  }
  void operator()(std::vector<uint8_t>& v) {
    if (!failed_) take(r_.read_bytes(), v);
  }
  void operator()(ChunkPos& p) { xyz(p.x, p.y, p.z); }
  void operator()(BlockPos& p) { xyz(p.x, p.y, p.z); }
  void operator()(CellPos& p) { xyz(p.x, p.y, p.z); }
  void operator()(ContentHash& h) { (*this)(h.bytes); }
  void operator()(PlayerUuid& u) {
    std::array<uint8_t, 32> bytes{};
    (*this)(bytes);
    if (!failed_) u = PlayerUuid(bytes);
  }
  void operator()(Signature& s) {
    uint64_t len = 0;
    take(r_.read_list_len(), len);
    if (!failed_ && len != s.bytes.size()) failed_ = true;
    (*this)(s.bytes);
  }
  void operator()(SkyKeyframe& k) {
    if (!failed_) take(SkyKeyframe::decode(r_), k);
  }

  template <typename T, size_t N>
  void operator()(std::array<T, N>& a) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (!failed_ && !r_.read_raw(a).ok()) failed_ = true;
    } else {
      for (T& e : a) (*this)(e);
    }
  }
  template <typename T>
  void operator()(std::vector<T>& v) {
    uint64_t count = 0;
    take(r_.read_list_len(), count);
    // Every item takes at least one byte, so a count beyond the bytes left
    // is a body that ends early; refusing it here bounds the loop below.
    if (failed_ || count > r_.remaining()) {
      failed_ = true;
      return;
    }
    v.clear();
    v.reserve(r_.reserve_hint(count, sizeof(T)));
    for (uint64_t i = 0; i < count && !failed_; ++i) (*this)(v.emplace_back());
  }
  template <typename T>
  void operator()(std::optional<T>& o) {
    bool present = false;
    take(r_.read_presence(), present);
    if (failed_) return;
    if (present) {
      (*this)(o.emplace());
    } else {
      o.reset();
    }
  }
  template <typename... Ts>
  void operator()(std::variant<Ts...>& v) {
    uint32_t index = 0;
    take(r_.read_variant(sizeof...(Ts)), index);
    if (failed_) return;
    emplace_index(v, index, std::index_sequence_for<Ts...>{});
  }
  template <typename E>
  void enumeration(E& e, uint32_t count) {
    uint32_t index = 0;
    take(r_.read_variant(count), index);
    if (!failed_) e = static_cast<E>(index);
  }
  template <typename T>
    requires std::is_class_v<T>
  void operator()(T& record) {
    fields(*this, record);
  }

 private:
  template <typename T>
  void take(Result<T, WireError>&& result, T& out) {
    if (failed_) return;
    if (!result.ok()) {
      failed_ = true;
      return;
    }
    out = std::move(result).value();
  }
  void xyz(int32_t& x, int32_t& y, int32_t& z) {
    (*this)(x);
    (*this)(y);
    (*this)(z);
  }
  template <typename V, size_t... Is>
  void emplace_index(V& v, uint32_t index, std::index_sequence<Is...>) {
    (void)((index == Is ? ((*this)(v.template emplace<Is>()), true) : false) || ...);
  }

  Reader& r_;
  bool failed_ = false;
};

}  // namespace varnok::wire::detail

namespace varnok::wire {

// Records used by both message sets, and records of other modules that travel
// as they are.

template <typename Io>
void fields(Io& io, WireStack& s) {
  io(s.material);
  io(s.units);
  io(s.shape);
  io(s.detail);
  io(s.cells);
}

template <typename Io>
void fields(Io& io, BlockChange::Block& c) {
  io(c.pos);
  io(c.material);
}
template <typename Io>
void fields(Io& io, BlockChange::Cell& c) {
  io(c.pos);
  io(c.material);
}
template <typename Io>
void fields(Io& io, BlockChange::Partial& c) {
  io(c.pos);
  io(c.material);
  io(c.mask);
}
template <typename Io>
void fields(Io& io, BlockChange& c) {
  io(c.value);
}

// The alternatives of a tagged record sit in namespaces of their own; these
// let lookup by argument find their field lists.
namespace block_changes {
using wire::fields;
}

}  // namespace varnok::wire

namespace varnok {

// Found by argument-dependent lookup, so they live beside their types.
template <typename Io>
void fields(Io& io, Collider& c) {
  io(c.width);
  io(c.height);
}

template <typename Io>
void fields(Io& io, EntityStateEntry& e) {
  io(e.id);
  io(e.chunk);
  io(e.offset);
  io(e.velocity);
  io(e.yaw);
  io(e.pitch);
  io(e.anim);
  io(e.tint);
}

}  // namespace varnok

namespace varnok::wire::detail {

// The body of one message: the tag, the fields, and nothing after them.
// The encoder and the sizer only read; the shared field lists take mutable
// references.
template <typename Message>
size_t encoded_size(const Message& message) {
  SizeIo size;
  size(const_cast<typename Message::Variant&>(message.value));
  return size.bytes();
}

template <typename Message>
void encode_message(Writer& w, const Message& message) {
  w.reserve(encoded_size(message));
  EncodeIo io(w);
  io(const_cast<typename Message::Variant&>(message.value));
}

template <typename Message>
Result<Message, WireError> decode_message(std::span<const uint8_t> body) {
  if (body.empty()) return WireError::empty();
  if (body.size() > kMaxMessageBytes) return WireError::too_large(body.size());
  Reader reader(body);
  DecodeIo io(reader);
  Message message;
  io(message.value);
  if (io.failed()) return WireError::malformed();
  if (auto end = reader.finish(); !end.ok()) return Err{std::move(end).error()};
  return message;
}

}  // namespace varnok::wire::detail
