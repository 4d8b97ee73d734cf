/*
 * Holds a chunk's 4096 light values in one of two forms and converts them to and from a byte
 * payload. While the array is absent, the single value answers for every block; once the array
 * exists, it alone decides the light and the single value no longer counts. A bad coordinate or
 * index ends in a panic, whereas bad payload bytes come back from decoding as an error value.
 * Encoding and decoding both fall back to the uniform form when all blocks agree.
 */
#include "core/light_layer.h"

#include <algorithm>

#include "core/panic.h"

namespace varnok {

namespace {

// The unsigned casts fold both bounds into one test: -1 becomes 4294967295, which is above 15 just
// as 16 is.
uint32_t checked_index(int32_t x, int32_t y, int32_t z) {
  if (static_cast<uint32_t>(x) > 15 || static_cast<uint32_t>(y) > 15 || static_cast<uint32_t>(z) > 15) {
    panic("a light layer is addressed with chunk-local coordinates 0 to 15, not (" + std::to_string(x) + ", " +
          std::to_string(y) + ", " + std::to_string(z) + ")");
  }
  return block_index({x, y, z});
}

void check_index(uint32_t index) {
  if (index >= kBlocksPerChunk) {
    panic("a chunk has 4096 blocks, so a light layer has no block index " + std::to_string(index));
  }
}

// Fixed-width little-endian, like the fluid payload: the uniform form is
// always 3 bytes and a run always 4.
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Leaves the tag and the counts at 0. Errors compare field by field, so only the kinds that carry
// a detail may fill one in.
LightPayloadError payload_error(LightPayloadError::Kind kind) {
  LightPayloadError e;
  e.kind = kind;
  return e;
}

LightPayloadError wrong_coverage(uint64_t covered) {
  LightPayloadError e = payload_error(LightPayloadError::Kind::WrongCoverage);
  e.covered = covered;
  e.expected = kBlocksPerChunk;
  return e;
}

bool all_equal(const std::array<Light, kBlocksPerChunk>& values) {
  return std::all_of(values.begin(), values.end(), [&](Light v) { return v == values[0]; });
}

}  // namespace

std::string LightPayloadError::message() const {
  switch (kind) {
    case Kind::MissingTag:
      return "a light payload needs at least a tag byte";
    case Kind::UnknownEncoding:
      return "unknown light encoding " + std::to_string(tag);
    case Kind::TruncatedRun:
      return "a light payload ended in the middle of a run";
    case Kind::EmptyRun:
      return "a light run covers no blocks";
    case Kind::WrongCoverage:
      return "light runs cover " + std::to_string(covered) + " blocks; a chunk has " + std::to_string(expected);
  }
  return "unknown light payload error";
}

LightLayer LightLayer::uniform(Light value) {
  LightLayer layer;
  layer.uniform_ = value;
  return layer;
}

// Takes the values but not the other layer's resource; the overload with an allocator is the one
// that places the copy.
LightLayer::LightLayer(const LightLayer& other) : uniform_(other.uniform_) {
  if (other.values_) values_.emplace(*other.values_);
}

LightLayer::LightLayer(const LightLayer& other, const allocator_type& alloc)
    : uniform_(other.uniform_), values_(alloc.resource()) {
  if (other.values_) values_.emplace(*other.values_);
}

LightLayer::LightLayer(LightLayer&& other, const allocator_type& alloc)
    : uniform_(other.uniform_), values_(alloc.resource()) {
  values_ = std::move(other.values_);
}

LightLayer& LightLayer::operator=(const LightLayer& other) {
  // Without this check, a self-assignment would have emplace rebuild the array from the very array
  // it is replacing.
  if (this == &other) return *this;
  uniform_ = other.uniform_;
  if (other.values_) {
    values_.emplace(*other.values_);
  } else {
    // A leftover array would hide the new uniform value, since reads prefer the array.
    values_.reset();
  }
  return *this;
}

Light LightLayer::get(int32_t x, int32_t y, int32_t z) const { return at(checked_index(x, y, z)); }

void LightLayer::bad_index(uint32_t index) {
  panic("a chunk has 4096 blocks, so a light layer has no block index " + std::to_string(index));
}

void LightLayer::set(int32_t x, int32_t y, int32_t z, Light light) { set_at(checked_index(x, y, z), light); }

std::span<Light, kBlocksPerChunk> LightLayer::values_for_write() {
  if (!values_) values_.emplace().fill(uniform_);
  return *values_;
}

void LightLayer::set_at(uint32_t index, Light light) {
  check_index(index);
  if (!values_) {
    // Writing the value a uniform layer already has must not cost it an array.
    if (light == uniform_) return;
    values_.emplace().fill(uniform_);
  }
  (*values_)[index] = light;
}

std::vector<uint8_t> LightLayer::encode() const {
  if (!values_) return {0, static_cast<uint8_t>(uniform_), static_cast<uint8_t>(uniform_ >> 8)};
  const std::array<Light, kBlocksPerChunk>& v = *values_;
  // Every client that asks for a lit chunk is sent its layer, so the runs are
  // counted first and the payload is written into one allocation of its size.
  size_t runs = 1;
  for (uint32_t i = 1; i < kBlocksPerChunk; ++i) runs += v[i] != v[i - 1] ? 1 : 0;
  if (runs == 1) return {0, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[0] >> 8)};
  std::vector<uint8_t> out(1 + 4 * runs);
  uint8_t* at = out.data();
  *at++ = 1;
  uint32_t start = 0;
  for (uint32_t i = 1; i <= kBlocksPerChunk; ++i) {
    // The loop runs one step past the last block to write out the final run; the bound is tested
    // first so that v[4096] is never read.
    if (i < kBlocksPerChunk && v[i] == v[start]) continue;
    const uint32_t count = i - start;
    // Two bytes are enough: a run of all 4096 blocks has already returned as uniform, so a count
    // here is at most 4095, sent as 0xFF 0x0F.
    at[0] = static_cast<uint8_t>(count);
    at[1] = static_cast<uint8_t>(count >> 8);
    at[2] = static_cast<uint8_t>(v[start]);
    at[3] = static_cast<uint8_t>(v[start] >> 8);
    at += 4;
    start = i;
  }
  return out;
}

Result<LightLayer, LightPayloadError> LightLayer::decode(std::span<const uint8_t> bytes) {
  using Kind = LightPayloadError::Kind;
  if (bytes.empty()) return payload_error(Kind::MissingTag);
  uint8_t tag = bytes[0];
  if (tag == 0) {
    // Any length but 3 gets this error, a payload that is too long included.
    if (bytes.size() != 3) return payload_error(Kind::TruncatedRun);
    return uniform(get_u16(&bytes[1]));
  }
  if (tag != 1) {
    LightPayloadError e = payload_error(Kind::UnknownEncoding);
    e.tag = tag;
    return e;
  }
  if (bytes.size() == 1) return wrong_coverage(0);
  LightLayer layer;
  std::array<Light, kBlocksPerChunk>* values = &layer.values_.emplace();
  uint64_t total = 0;
  size_t pos = 1;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 4) return payload_error(Kind::TruncatedRun);
    uint16_t count = get_u16(&bytes[pos]);
    Light value = get_u16(&bytes[pos + 2]);
    pos += 4;
    if (count == 0) return payload_error(Kind::EmptyRun);
    // Checked before the fill, which would otherwise write past the array. After a run of 4000, a
    // run of 100 is refused with 4100 as the coverage.
    if (total + count > kBlocksPerChunk) return wrong_coverage(total + count);
    std::fill_n(values->begin() + static_cast<ptrdiff_t>(total), count, value);
    total += count;
  }
  if (total != kBlocksPerChunk) return wrong_coverage(total);
  // Several runs may carry the same value, so only the filled array shows whether the layer is
  // uniform.
  if (all_equal(*values)) return uniform((*values)[0]);
  return layer;
}

bool operator==(const LightLayer& a, const LightLayer& b) {
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    if (a.at(i) != b.at(i)) return false;
  }
  return true;
}

}  // namespace varnok
