#include "client/mesher/corner_light.h"

namespace varnok::client::mesher {

namespace {

// The four nibbles of a light, one per 16-bit lane (blue in lane 0 .. sun in lane 3), so that
// one multiply weighs all four channels; a lane's weighted sum stays under 144 * 15.
uint64_t spread(Light l) {
  const uint64_t v = l;
  return (v & 0xF) | (v >> 4 & 0xF) << 16 | (v >> 8 & 0xF) << 32 | (v >> 12 & 0xF) << 48;
}

}  // namespace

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
    const auto s = static_cast<uint32_t>(sums >> (16 * n) & 0xFFFF);
    // The weighted mean in quarter levels, rounded half up.
    const uint32_t q = (4 * s + 72) / 144;
    const uint32_t coarse = q / 4 > 15 ? 15 : q / 4;
    out.light = static_cast<Light>(out.light | coarse << (4 * n));
    out.fine = static_cast<uint8_t>(out.fine | (q % 4) << (2 * n));
  }
  return out;
}

}  // namespace varnok::client::mesher
