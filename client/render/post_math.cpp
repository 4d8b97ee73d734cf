/*
 * Pure colour arithmetic without shared state: tonemap bends each channel and the brightest one
 * through shoulder, while threshold_weight ramps on luma.
 */
#include "client/render/post_math.h"

#include <algorithm>
#include <cmath>

namespace varnok::client::render::post {

float luma(std::array<float, 3> c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

float threshold_weight(std::array<float, 3> c, float cutoff, float knee) {
  // The floor under the knee keeps a zero width from dividing by zero. A grey of 1.3 with the
  // defaults gives (1.3 - 1) / 0.6 = 0.5.
  return std::clamp((luma(c) - cutoff) / std::max(knee, 0.0001f), 0.0f, 1.0f);
}

float shoulder(float x) {
  if (x <= kKnee) return x;
  // In single precision the curve rounds to exactly 1 from about 4 up; white stays out of reach.
  return std::min(kKnee + (1 - kKnee) * (1 - std::exp(-(x - kKnee) / (1 - kKnee))), kBelowWhite);
}

std::array<float, 3> tonemap(std::array<float, 3> c) {
  const std::array<float, 3> per_channel{shoulder(c[0]), shoulder(c[1]), shoulder(c[2])};
  const float peak = std::max({c[0], c[1], c[2]});
  // No channel bends up to here, and a black pixel's zero peak stays out of the division below.
  if (peak <= kKnee) return per_channel;
  const float k = shoulder(peak) / peak;
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    out[i] = std::min(c[i] * k + (per_channel[i] - c[i] * k) * kHighlightDesaturation, kBelowWhite);
  }
  return out;
}

std::array<uint32_t, 2> half_size(uint32_t width, uint32_t height) {
  return {std::max<uint32_t>(width / 2, 1), std::max<uint32_t>(height / 2, 1)};
}

}  // namespace varnok::client::render::post
