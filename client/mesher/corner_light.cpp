#include "client/mesher/corner_light.h"

#include <array>

namespace varnok::client::mesher {

namespace {

// The four nibbles of a light, one per 16-bit lane (blue in lane 0 .. sun in lane 3), so that
// one multiply weighs all four channels; a lane's weighted sum stays under 144 * 15.
uint64_t spread(Light l) {
  const uint64_t v = l;
  return (v & 0xF) | (v >> 4 & 0xF) << 16 | (v >> 8 & 0xF) << 32 | (v >> 12 & 0xF) << 48;
}

// A channel's weighted sum (0..144 x 15) to its coarse level in bits 0-3 and its quarter
// levels in bits 4-5: the weighted mean in quarter levels, rounded half up.
constexpr std::array<uint8_t, 144 * 15 + 1> kQuarterLevels = [] {
  std::array<uint8_t, 144 * 15 + 1> out{};
  for (uint32_t s = 0; s < out.size(); ++s) {
    const uint32_t q = (4 * s + 72) / 144;
    const uint32_t coarse = q / 4 > 15 ? 15 : q / 4;
    out[s] = static_cast<uint8_t>(coarse | (q % 4) << 4);
  }
  return out;
}();

}  // namespace

std::array<uint32_t, 9> blend_corner_block(Light l00, Light l01, Light l10, Light l11) {
  std::array<uint32_t, 9> out{};
  if (l00 == l01 && l00 == l10 && l00 == l11) {
    out.fill(l00);
    return out;
  }
  const uint64_t s00 = spread(l00), s01 = spread(l01), s10 = spread(l10), s11 = spread(l11);
  // The weights are products of one factor per axis: each row of blocks is blended along v
  // first (at most 12 x 15 a lane), then the two rows along u (at most 144 x 15).
  for (uint64_t c = 0; c < 3; ++c) {
    const uint64_t rv = 2 + 4 * c;
    const uint64_t near = (12 - rv) * s00 + rv * s01;
    const uint64_t far = (12 - rv) * s10 + rv * s11;
    for (uint64_t a = 0; a < 3; ++a) {
      const uint64_t ru = 2 + 4 * a;
      const uint64_t sums = (12 - ru) * near + ru * far;
      uint32_t light = 0;
      uint32_t fine = 0;
      for (uint32_t n = 0; n < 4; ++n) {
        const uint32_t level = kQuarterLevels[sums >> (16 * n) & 0xFFFF];
        light |= (level & 0xF) << (4 * n);
        fine |= (level >> 4) << (2 * n);
      }
      out[3 * a + c] = light | fine << 16;
    }
  }
  return out;
}

CornerLight blend_corner_light(Light l00, Light l01, Light l10, Light l11, int32_t ru, int32_t rv) {
  if (l00 == l01 && l00 == l10 && l00 == l11) return {l00, 0};
  const auto w00 = static_cast<uint64_t>((12 - ru) * (12 - rv));
  const auto w01 = static_cast<uint64_t>((12 - ru) * rv);
  const auto w10 = static_cast<uint64_t>(ru * (12 - rv));
  const auto w11 = static_cast<uint64_t>(ru * rv);
  const uint64_t sums = w00 * spread(l00) + w01 * spread(l01) + w10 * spread(l10) + w11 * spread(l11);
  CornerLight out;
  // Lane n is the channel at nibble n: blue, green, red, sun; quarter levels at 0, 2, 4, 6.
  for (int32_t n = 0; n < 4; ++n) {
    const uint32_t level = kQuarterLevels[sums >> (16 * n) & 0xFFFF];
    out.light = static_cast<Light>(out.light | (level & 0xF) << (4 * n));
    out.fine = static_cast<uint8_t>(out.fine | (level >> 4) << (2 * n));
  }
  return out;
}

}  // namespace varnok::client::mesher
