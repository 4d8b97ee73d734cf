// Light and ambient occlusion at the corners of a face cell. Light is blended
// bilinearly between the centres of the four blocks around a corner, in
// twelfths of a block, and kept as whole levels plus quarter levels; occlusion
// counts the cells crowding the corner in the layer in front of the face.
#pragma once

#include <array>
#include <cstdint>

#include "core/cells.h"
#include "core/light_layer.h"

namespace varnok::client::mesher {

// The corners of one face cell. Faces merge only when these 16 bytes are equal.
struct CornerRecord {
  std::array<Light, 4> light{};
  std::array<uint8_t, 4> fine{};
  std::array<uint8_t, 4> occlusion{};
  friend bool operator==(const CornerRecord&, const CornerRecord&) = default;
};
static_assert(sizeof(CornerRecord) == 16);

// Corner k's offset from its face cell in (u, v).
inline constexpr std::array<std::array<int32_t, 2>, 4> kCornerSteps{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

// Where a lattice coordinate lies among block centres: the block below it and
// how far past that block's centre, in twelfths (0..11).
struct CornerSpan {
  int32_t block = 0;
  int32_t twelfths = 0;
  friend bool operator==(const CornerSpan&, const CornerSpan&) = default;
};
constexpr CornerSpan corner_span(int32_t lattice) {
  const int32_t x = 4 * lattice - 6;
  const int32_t b = floor_div(x, 12);
  return {b, x - 12 * b};
}

struct CornerLight {
  Light light = 0;
  // Quarter levels: sun bits 6-7, red 4-5, green 2-3, blue 0-1.
  uint8_t fine = 0;
  friend bool operator==(const CornerLight&, const CornerLight&) = default;
};

// l00 at (bu, bv), l01 at (bu, bv + 1), l10 at (bu + 1, bv), l11 at (bu + 1, bv + 1);
// ru and rv are the corner's twelfths past (bu, bv)'s centre.
CornerLight blend_corner_light(Light l00, Light l01, Light l10, Light l11, int32_t ru, int32_t rv);

// The nine corners that take their light from the same four blocks: lattice points 3bu + 2 + a
// along u and 3bv + 2 + c along v (a, c = 0..2), which lie 2 + 4a and 2 + 4c twelfths past the
// centre of (bu, bv). Entry 3a + c is blend_corner_light's result for that corner, its light in
// bits 0-15 and its fine byte in bits 16-23.
std::array<uint32_t, 9> blend_corner_block(Light l00, Light l01, Light l10, Light l11);

// 3 open .. 0 boxed in by both sides.
constexpr uint8_t corner_occlusion(bool side_a, bool side_b, bool diagonal) {
  if (side_a && side_b) return 0;
  return static_cast<uint8_t>(3 - int{side_a} - int{side_b} - int{diagonal});
}

}  // namespace varnok::client::mesher
