// The post chain's per-pixel arithmetic on the CPU: the bloom threshold, the highlight
// roll-off, and the half-size bloom targets. The post shader must give the same numbers.
#pragma once

#include <array>
#include <cstdint>

namespace varnok::client::render::post {

inline constexpr float kKnee = 0.8f;
inline constexpr float kHighlightDesaturation = 1.0f / 6.0f;
inline constexpr float kBloomCutoff = 1.0f;
inline constexpr float kBloomKnee = 0.6f;
// The largest float below 1: where the highlight roll-off stops.
inline constexpr float kBelowWhite = 0.99999994f;

float luma(std::array<float, 3> c);
// How much of a pixel passes into the bloom.
float threshold_weight(std::array<float, 3> c, float cutoff = kBloomCutoff, float knee = kBloomKnee);
// Identity below the knee; brighter colours bend towards 1 keeping their hue.
float shoulder(float x);
std::array<float, 3> tonemap(std::array<float, 3> c);
// The bloom targets' size: half of each dimension, at least 1.
std::array<uint32_t, 2> half_size(uint32_t width, uint32_t height);

}  // namespace varnok::client::render::post
