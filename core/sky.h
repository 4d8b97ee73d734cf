// The sky records that mods' sky tables become and that the world keeps for
// domains with a sky of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/wire/compact.h"

namespace varnok {


// A keyframe's colour grade; the defaults are the identity grade, which
// changes nothing.
struct SkyGrade {
  float exposure = 1.0f;
  std::array<float, 3> tint{1.0f, 1.0f, 1.0f};
  std::array<float, 3> offset{0.0f, 0.0f, 0.0f};
  float contrast = 1.0f;
  float saturation = 1.0f;
  float gamma = 1.0f;

  // Float by float; a NaN is never equal, so a sky holding one always counts
  // as changed.
  friend bool operator==(const SkyGrade&, const SkyGrade&) = default;
};

// One moment of a sky's day. Every field holds a value: whatever the mod left
// out has already been resolved by the parser.
struct SkyKeyframe {
  // Bytes of one encoded keyframe: 19 floats.
  static constexpr size_t kEncodedSize = 76;

  float time = 0.0f;  // 0 is midnight, 0.5 noon
  std::array<float, 3> sky{};
  std::array<float, 3> sun{};
  float intensity = 0.0f;
  SkyGrade grade{};
  float stars = 0.0f;

  // time; sky; sun; intensity; grade exposure, tint, offset, contrast,
  // saturation, gamma; stars; each a 4-byte little-endian float.
  void encode(wire::Writer& w) const;
  static Result<SkyKeyframe, wire::WireError> decode(wire::Reader& r);

  friend bool operator==(const SkyKeyframe&, const SkyKeyframe&) = default;
};

// The sky a domain holds of its own: its keyframes, in ascending time, and the
// fog colour seen underground.
struct DomainSkySpec {
  std::vector<SkyKeyframe> keyframes;
  std::array<float, 3> cave_fog{};

  // The keyframe count (varint), the keyframes, then the three cave-fog floats.
  void encode(wire::Writer& w) const;
  static Result<DomainSkySpec, wire::WireError> decode(wire::Reader& r);

  // Same keyframe count and every float equal (NaN never is).
  friend bool operator==(const DomainSkySpec&, const DomainSkySpec&) = default;
};

}  // namespace varnok
