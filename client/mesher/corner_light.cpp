#include "client/mesher/corner_light.h"

namespace varnok::client::mesher {

CornerLight blend_corner_light(Light l00, Light l01, Light l10, Light l11, int32_t ru, int32_t rv) {
  if (l00 == l01 && l00 == l10 && l00 == l11) return {l00, 0};
  const int32_t w00 = (12 - ru) * (12 - rv);
  const int32_t w01 = (12 - ru) * rv;
  const int32_t w10 = ru * (12 - rv);
  const int32_t w11 = ru * rv;
  CornerLight out;
  // Sun, red, green, blue: nibble at 12, 8, 4, 0; quarter levels at 6, 4, 2, 0.
  for (int32_t c = 0; c < 4; ++c) {
    const int32_t shift = 12 - 4 * c;
    auto level = [shift](Light l) { return static_cast<int32_t>(l >> shift & 0xF); };
    const int32_t s = w00 * level(l00) + w01 * level(l01) + w10 * level(l10) + w11 * level(l11);
    // The weighted mean in quarter levels, rounded half up.
    const int32_t q = (4 * s + 72) / 144;
    const int32_t coarse = q / 4 > 15 ? 15 : q / 4;
    out.light = static_cast<Light>(out.light | coarse << shift);
    out.fine = static_cast<uint8_t>(out.fine | (q % 4) << (6 - 2 * c));
  }
  return out;
}

}  // namespace varnok::client::mesher
