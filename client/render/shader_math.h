// The world shader's pure arithmetic on the CPU: the colour field's hash and noise, the
// per-cell brightness grain, the sky fog curve and the place fog's height profile. The
// shaders must give the same numbers; tests hold the two side by side.
#pragma once

#include <array>
#include <cstdint>

namespace varnok::client::render {

// 0..1 from an integer lattice point; arithmetic wraps on unsigned 32-bit words.
float tint_hash(int32_t x, int32_t y, int32_t z);
// One octave of value noise over the lattice with the quintic fade.
float tint_noise(std::array<float, 3> p);
// 1 ± 0.05 from the cell the face at `position` (absolute blocks) with `normal` belongs to.
float cell_variation(std::array<float, 3> position, std::array<float, 3> normal);

// How much sky fog covers a camera-relative point: the fog ellipsoid's reach (1 at the fog
// distance across or the vertical distance up or down), clamped and raised to `curve`.
float sky_fog_amount(std::array<float, 3> position, float fog_far, float fog_vertical, float curve);

// The place fog's density along a ray from height `eye` to `point` relative to its band's full
// density: the exact mean of the height profile over the ray.
float fog_profile(float eye, float point, float top, float bottom);

}  // namespace varnok::client::render
