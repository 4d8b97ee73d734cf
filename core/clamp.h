// Bounding numbers that come from mods: a careless number is clamped, and one
// that is not a number at all is replaced, never refused.
#pragma once

#include <algorithm>
#include <cmath>

namespace varnok {

// `value` clamped into lo..hi, or `replacement` when it is NaN or infinite.
inline float clamp_finite(float value, float lo, float hi, float replacement) {
  if (!std::isfinite(value)) return replacement;
  return std::min(hi, std::max(lo, value));
}

}  // namespace varnok
