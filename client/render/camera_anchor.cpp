/*
 * Moves whole chunks of 16 out of a camera's local position into its chunk coordinate, axis by
 * axis, saturating at the integer limits. A component that is not a number stays as it is.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "client/render/frame_uniforms.h"

namespace varnok::client::render {

namespace {
// The largest float below 16.
constexpr double kBelowSixteen = 15.999999523162842;

// Floors rather than truncates, so -0.5 gives -1 and the rest becomes -0.5 + 16 = 15.5.
int64_t whole_chunks(float local) {
  if (std::isnan(local)) return 0;
  const double k = std::floor(static_cast<double>(local) / 16.0);
  if (k >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (k <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(k);
}
}  // namespace

void Camera::reanchor(ChunkPos& chunk, std::array<float, 3>& local) {
  int32_t* axes[3] = {&chunk.x, &chunk.y, &chunk.z};
  for (int a = 0; a < 3; ++a) {
    const int64_t k = whole_chunks(local[a]);
    if (k == 0) continue;
    // Clamped before the addition, as a saturated k plus the chunk coordinate could overflow 64
    // bits.
    const int64_t step = std::clamp<int64_t>(k, INT32_MIN, INT32_MAX);
    *axes[a] = static_cast<int32_t>(std::clamp<int64_t>(int64_t{*axes[a]} + step, INT32_MIN, INT32_MAX));
    double rest = std::clamp(static_cast<double>(local[a]) - 16.0 * static_cast<double>(k), 0.0, 16.0);
    // A value this close to 16 would round up to 16 as a float.
    if (rest >= kBelowSixteen) rest = 15.999999;
    local[a] = static_cast<float>(rest);
  }
}

}  // namespace varnok::client::render
