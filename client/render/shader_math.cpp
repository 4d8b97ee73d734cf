/*
 * Computes the colour noise, brightness grain and fog terms as pure functions without shared
 * state. The noise and the grain both draw on the lattice hash, and the fog profile takes the
 * difference of one integral at the two ends of the ray.
 */
#include "client/render/shader_math.h"

#include <algorithm>
#include <cmath>

namespace varnok::client::render {

float tint_hash(int32_t x, int32_t y, int32_t z) {
  // Unsigned words make negative coordinates and overflow wrap; in signed arithmetic the overflow
  // would be undefined.
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B9u;
  h = (h ^ (static_cast<uint32_t>(y) * 0x85EBCA6Bu)) * 0xC2B2AE35u;
  h = (h ^ (static_cast<uint32_t>(z) * 0x27D4EB2Fu)) * 0x165667B1u;
  h ^= h >> 15;
  h *= 0x2545F491u;
  h ^= h >> 13;
  // 24 bits fit a float exactly, and dividing by the largest value includes 1.
  return static_cast<float>(h & 0xFFFFFFu) / 16777215.0f;
}

float tint_noise(std::array<float, 3> p) {
  std::array<int32_t, 3> b{};
  std::array<float, 3> w{};
  for (int i = 0; i < 3; ++i) {
    // floor, not a cast, keeps negatives right: -0.01 gives base -1 and fraction 0.99.
    float base = std::floor(p[i]);
    float f = p[i] - base;
    b[i] = static_cast<int32_t>(base);
    w[i] = f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f);
  }
  auto corner = [&](int dx, int dy, int dz) { return tint_hash(b[0] + dx, b[1] + dy, b[2] + dz); };
  auto mix = [](float a, float c, float t) { return a + (c - a) * t; };
  float x00 = mix(corner(0, 0, 0), corner(1, 0, 0), w[0]);
  float x10 = mix(corner(0, 1, 0), corner(1, 1, 0), w[0]);
  float x01 = mix(corner(0, 0, 1), corner(1, 0, 1), w[0]);
  float x11 = mix(corner(0, 1, 1), corner(1, 1, 1), w[0]);
  return mix(mix(x00, x10, w[1]), mix(x01, x11, w[1]), w[2]);
}

float cell_variation(std::array<float, 3> position, std::array<float, 3> normal) {
  std::array<int32_t, 3> cell{};
  // Steps half a cell inward, cells being 1/3 wide: y = 2 facing up gives (2 - 1/6) * 3 = 5.5,
  // cell 5.
  for (int i = 0; i < 3; ++i) cell[i] = static_cast<int32_t>(std::floor((position[i] - normal[i] / 6.0f) * 3.0f));
  return 1.0f + (tint_hash(cell[0], cell[1], cell[2]) * 2.0f - 1.0f) * 0.05f;
}

float sky_fog_amount(std::array<float, 3> position, float fog_far, float fog_vertical, float curve) {
  float across = std::hypot(position[0], position[2]) / std::max(fog_far, 0.001f);
  float up = std::abs(position[1]) / std::max(fog_vertical, 0.001f);
  float reach = std::sqrt(across * across + up * up);
  return std::pow(std::clamp(reach, 0.0f, 1.0f), curve);
}

namespace {

constexpr float kFalloff = 4.0f;

// The profile's integral, zero at the band's top; its three pieces meet at top and bottom.
float height_integral(float y, float top, float bottom) {
  if (y > top) return kFalloff * (1.0f - std::exp(-(y - top) / kFalloff));
  if (y >= bottom) return y - top;
  return kFalloff * std::exp((y - bottom) / kFalloff) + (bottom - top) - kFalloff;
}

}  // namespace

float fog_profile(float eye, float point, float top, float bottom) {
  // A level ray would divide by nearly zero, so this takes the density at the eye: height 14 over
  // top 10 gives exp(-1).
  if (std::abs(point - eye) < 0.01f) {
    return std::exp(-(std::max(eye - top, 0.0f) + std::max(bottom - eye, 0.0f)) / kFalloff);
  }
  return (height_integral(point, top, bottom) - height_integral(eye, top, bottom)) / (point - eye);
}

}  // namespace varnok::client::render
