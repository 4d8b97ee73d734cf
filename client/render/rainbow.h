// The rainbow a mod can give a player: the bow's place and strength from the sun, and the
// colours the sky shaders add along a view direction (their GLSL twin is rainbow.glsl).
#pragma once

#include <array>

namespace varnok::client::render::rainbow {

inline constexpr float kPrimaryRadius = 0.7330383f;      // 42°
inline constexpr float kPrimaryHalfWidth = 0.02617994f;  // 1.5°
inline constexpr float kSecondaryRadius = 0.8901179f;    // 51°
inline constexpr float kSecondaryHalfWidth = 0.03490658f;  // 2°
inline constexpr float kSecondaryShare = 0.4f;
inline constexpr float kHorizonFade = 0.035f;
inline constexpr float kScale = 0.25f;

struct Uniform {
  std::array<float, 4> rainbow{0, 1, 0, 0};  // antisolar point, primary strength
  std::array<float, 4> bands{};              // radii and half-widths
  std::array<float, 4> light{};              // secondary strength, horizon fade

  // From the player's rainbow intensity and the way the sun's light travels.
  static Uniform for_sky(float intensity, std::array<float, 3> sun_direction);
  friend bool operator==(const Uniform&, const Uniform&) = default;
};

float bump(float x);
// The colour at `s` across one bow, 0 at its inner edge and 1 at its outer.
std::array<float, 3> band(float s);
// The light added along a unit view direction.
std::array<float, 3> light_along(const Uniform& u, std::array<float, 3> direction);

}  // namespace varnok::client::render::rainbow
