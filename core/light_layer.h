// A chunk's light: one 16-bit value per block, held as a single value while
// every block agrees, and the run-length payload in which it is sent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/error.h"

namespace varnok {

// A block's light in 16 bits: sky light in bits 12-15, then red, green and
// blue in four bits each. This layer never looks inside it.
using Light = uint16_t;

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
class LightLayer {
 public:
  LightLayer() = default;
  static LightLayer uniform(Light value);
  LightLayer(const LightLayer& other);
  LightLayer& operator=(const LightLayer& other);
  LightLayer(LightLayer&&) noexcept = default;
  LightLayer& operator=(LightLayer&&) noexcept = default;

  // Chunk-local coordinates, each 0 to 15.
  Light get(int32_t x, int32_t y, int32_t z) const;
  Light at(uint32_t index) const;
  void set(int32_t x, int32_t y, int32_t z, Light light);
  void set_at(uint32_t index, Light light);

  std::vector<uint8_t> encode() const;
  static Result<LightLayer, LightPayloadError> decode(std::span<const uint8_t> bytes);

  bool is_uniform() const { return values_ == nullptr; }

  // Same light in every block, whatever the forms.
  friend bool operator==(const LightLayer& a, const LightLayer& b);

 private:
  Light uniform_ = 0;
  std::unique_ptr<std::array<Light, kBlocksPerChunk>> values_;
};

}  // namespace varnok
