/*
 * Works out a rainbow in two steps: for_sky turns intensity and sunlight direction into a Uniform,
 * and light_along reads that Uniform to colour one view direction. A default Uniform has zero
 * strength and means no bow.
 */
#include "client/render/rainbow.h"

#include <algorithm>
#include <cmath>

namespace varnok::client::render::rainbow {

namespace {

float smooth(float t) { return t * t * (3 - 2 * t); }
float smoothstep(float e0, float e1, float x) { return smooth(std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f)); }

}  // namespace

Uniform Uniform::for_sky(float intensity, std::array<float, 3> dir) {
  const float a = std::isfinite(intensity) ? std::clamp(intensity, 0.0f, 1.0f) : 0.0f;
  const float d = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  if (!std::isfinite(d) || d < 1.1920929e-7f) return {};
  // The direction is the way light travels, so a sun above the horizon has a negative y and a
  // positive elevation.
  const float elevation = std::asin(std::clamp(-dir[1] / d, -1.0f, 1.0f)) * 57.29578f;
  const float high = std::clamp((elevation - 32) / 10, 0.0f, 1.0f);
  const float low = std::clamp(elevation / 3, 0.0f, 1.0f);
  // Full between 3 and 32 degrees, gone at 0 and at 42. At 37 degrees high is 0.5, so full
  // intensity gives 0.5 * 0.25 = 0.125.
  const float strength = a * (1 - smooth(high)) * smooth(low) * kScale;
  if (!(strength > 0)) return {};
  return {.rainbow = {dir[0] / d, dir[1] / d, dir[2] / d, strength},
          .bands = {kPrimaryRadius, kPrimaryHalfWidth, kSecondaryRadius, kSecondaryHalfWidth},
          .light = {kSecondaryShare * strength, kHorizonFade, 0, 0}};
}

float bump(float x) { return std::max(0.0f, 1 - x * x); }

std::array<float, 3> band(float s) {
  if (!(s > 0 && s < 1)) return {0, 0, 0};
  const float edge = smoothstep(0, 0.2f, s) * (1 - smoothstep(0.8f, 1.0f, s));
  return {(bump((s - 0.82f) / 0.32f) + 0.3f * bump(s / 0.18f)) * edge, bump((s - 0.5f) / 0.3f) * edge,
          bump((s - 0.18f) / 0.3f) * edge};
}

std::array<float, 3> light_along(const Uniform& u, std::array<float, 3> v) {
  if (u.rainbow[3] <= 0) return {0, 0, 0};
  const float cosine = v[0] * u.rainbow[0] + v[1] * u.rainbow[1] + v[2] * u.rainbow[2];
  const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
  const auto inner = band((angle - (u.bands[0] - u.bands[1])) / (2 * u.bands[1]));
  // The outer bow runs from 49 to 53 degrees with s reversed, so its red lies on the inside,
  // facing the primary's red.
  const auto outer = band(1 - (angle - (u.bands[2] - u.bands[3])) / (2 * u.bands[3]));
  const float above = smoothstep(0, u.light[1], v[1]);
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = (inner[i] * u.rainbow[3] + outer[i] * u.light[0]) * above;
  return out;
}

}  // namespace varnok::client::render::rainbow
