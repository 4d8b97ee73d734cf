/*
 * Bounds values before they are sent. clamp works on a copy, so the caller's spec keeps its
 * original numbers.
 */
#include "core/particles.h"

#include <algorithm>
#include <cmath>

#include "core/clamp.h"

namespace varnok {

uint8_t channel_byte(double value) {
  // Tested first because std::clamp lets NaN through, and converting NaN to an integer is
  // undefined.
  if (std::isnan(value)) return 255;
  // The cast truncates: 0.5 gives 127.5 and so 127.
  return static_cast<uint8_t>(std::clamp(value, 0.0, 1.0) * 255.0);
}

ParticleSpec ParticleSpec::clamp() const {
  ParticleSpec out = *this;
  for (double& axis : out.position) {
    if (!std::isfinite(axis)) axis = 0.0;
  }
  out.count = std::min(count, kMaxCount);
  out.size = clamp_finite(size, 0.0f, 4.0f, 0.1f);
  out.lifetime = clamp_finite(lifetime, 0.0f, 30.0f, 1.0f);
  for (float& axis : out.velocity) axis = clamp_finite(axis, -64.0f, 64.0f, 0.0f);
  out.spread = clamp_finite(spread, 0.0f, 64.0f, 0.0f);
  for (float& axis : out.area) axis = clamp_finite(axis, 0.0f, 16.0f, 0.0f);
  out.gravity = clamp_finite(gravity, -64.0f, 64.0f, 0.0f);
  out.radius = clamp_finite(radius, 0.0f, kMaxRadius, kDefaultRadius);
  return out;
}

}  // namespace varnok
