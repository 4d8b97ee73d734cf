// A chunk's light: one 16-bit value per block, held as a single value while
// every block agrees, and the run-length payload in which it is sent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/error.h"
#include "core/resource_box.h"

namespace varnok {

// A block's light in 16 bits: sky light in bits 12-15, then red, green and
// blue in four bits each, 0 dark to 15 full. The layer never looks inside it;
// the helpers in `light` do.
using Light = uint16_t;

namespace light {

// In the order every pass walks them; the number is also the nibble's place
// counted from the top.
enum class Channel : uint8_t { Sun = 0, Red = 1, Green = 2, Blue = 3 };

inline constexpr uint8_t kFull = 15;
inline constexpr Light kSunFull = 0xF000;

constexpr unsigned channel_shift(Channel c) { return 12u - 4u * static_cast<unsigned>(c); }

// Packs the four channels; each is limited to 15.
constexpr Light pack(uint8_t sun, uint8_t red, uint8_t green, uint8_t blue) {
  auto lim = [](uint8_t v) { return static_cast<unsigned>(v > kFull ? kFull : v); };
  return static_cast<Light>(lim(sun) << 12 | lim(red) << 8 | lim(green) << 4 | lim(blue));
}

constexpr uint8_t channel(Light l, Channel c) { return static_cast<uint8_t>((l >> channel_shift(c)) & 0xF); }
constexpr uint8_t sun(Light l) { return channel(l, Channel::Sun); }
constexpr uint8_t red(Light l) { return channel(l, Channel::Red); }
constexpr uint8_t green(Light l) { return channel(l, Channel::Green); }
constexpr uint8_t blue(Light l) { return channel(l, Channel::Blue); }

// `l` with channel `c` replaced by `v` (limited to 15).
constexpr Light with_channel(Light l, Channel c, uint8_t v) {
  const unsigned s = channel_shift(c);
  const unsigned lim = v > kFull ? kFull : v;
  return static_cast<Light>((l & ~(0xFu << s)) | (lim << s));
}

// The four channels one to a byte (blue in the lowest), so that arithmetic on
// all of them at once never carries from one channel into the next.
constexpr uint32_t to_lanes(Light l) {
  uint32_t v = l;
  v = (v | (v << 8)) & 0x00FF00FFu;
  return (v | (v << 4)) & 0x0F0F0F0Fu;
}
constexpr Light from_lanes(uint32_t v) {
  v = (v | (v >> 4)) & 0x00FF00FFu;
  return static_cast<Light>((v | (v >> 8)) & 0xFFFFu);
}

// The larger nibble in each of the four channels.
constexpr Light channel_max(Light a, Light b) {
  const uint32_t x = to_lanes(a);
  const uint32_t y = to_lanes(b);
  // Each byte is 128 + x - y: its top bit is set exactly where x >= y.
  const uint32_t ge = (((x | 0x80808080u) - y) & 0x80808080u) >> 7;
  const uint32_t pick_x = ge * 0xFFu;
  return from_lanes((x & pick_x) | (y & ~pick_x));
}

// True when `a` is at least `b` in every channel.
constexpr bool covers(Light a, Light b) {
  return (((to_lanes(a) | 0x80808080u) - to_lanes(b)) & 0x80808080u) == 0x80808080u;
}

}  // namespace light

struct LightPayloadError {
  enum class Kind : uint8_t { MissingTag, UnknownEncoding, TruncatedRun, EmptyRun, WrongCoverage };

  Kind kind = Kind::MissingTag;
  uint8_t tag = 0;        // UnknownEncoding
  uint64_t covered = 0;   // WrongCoverage
  uint64_t expected = 0;  // WrongCoverage

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const LightPayloadError&, const LightPayloadError&) = default;
};

// Uniform (one value for all 4096 blocks, no per-block storage) or an array of
// 4096 values. Writing never turns an array back into the uniform form, even
// when all its values agree; decoding does.
//
// The array comes from the layer's memory resource (the default one unless
// given): a store that builds its layers with an allocator of its own has
// them copied into it, as the standard's allocator-aware containers do.
class LightLayer {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;

  LightLayer() = default;
  explicit LightLayer(const allocator_type& alloc) : values_(alloc.resource()) {}
  static LightLayer uniform(Light value);
  LightLayer(const LightLayer& other);
  LightLayer(const LightLayer& other, const allocator_type& alloc);
  LightLayer(LightLayer&& other, const allocator_type& alloc);
  LightLayer& operator=(const LightLayer& other);
  LightLayer(LightLayer&&) noexcept = default;
  // Keeps this layer's resource (copying the values into it when the other's differs).
  LightLayer& operator=(LightLayer&&) noexcept = default;
  allocator_type get_allocator() const { return allocator_type(values_.resource()); }

  // Chunk-local coordinates, each 0 to 15.
  Light get(int32_t x, int32_t y, int32_t z) const;
  // Inline: the light passes read a layer for every block they visit.
  Light at(uint32_t index) const {
    if (index >= kBlocksPerChunk) bad_index(index);
    return values_ ? (*values_)[index] : uniform_;
  }
  void set(int32_t x, int32_t y, int32_t z, Light light);
  void set_at(uint32_t index, Light light);
  // The 4096 values for writing in place, made from the uniform value first
  // when the layer is uniform.
  std::span<Light, kBlocksPerChunk> values_for_write();

  std::vector<uint8_t> encode() const;
  static Result<LightLayer, LightPayloadError> decode(std::span<const uint8_t> bytes);

  bool is_uniform() const { return values_ == nullptr; }

  // Same light in every block, whatever the forms.
  friend bool operator==(const LightLayer& a, const LightLayer& b);

 private:
  [[noreturn]] static void bad_index(uint32_t index);

  Light uniform_ = 0;
  ResourceBox<std::array<Light, kBlocksPerChunk>> values_;
};

}  // namespace varnok
