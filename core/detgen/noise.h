// Seeded simplex noise over a hashed integer lattice, its fractal sums, the
// samplers that fill single-precision buffers over regular lattices, and
// interval bounds of the 3D noise over a box.
//
// Terrain must come out bit-identical on every machine, so every value is an
// f32 produced by one correctly rounded operation at a time, in a fixed order,
// with no fused multiply-add (the build turns contraction off) and no platform
// transcendental functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/detgen/gen_error.h"
#include "core/error.h"

namespace varnok {

// The settings of one fractal sum. An octave count of 0 counts as 1 and any
// count above 16 as 16.
struct FractalParams {
  uint32_t octaves = 1;
  float frequency = 1.0f;
  float lacunarity = 2.0f;
  float gain = 0.5f;
};

// A regular 3D lattice: sample (i, j, k) lies at
// (f32(i)·step + origin_x, f32(j)·step + origin_y, f32(k)·step + origin_z) and
// is element i + nx·(j + ny·k) of a buffer over it.
struct SampleGrid {
  uint64_t nx = 0, ny = 0, nz = 0;
  float origin_x = 0.0f, origin_y = 0.0f, origin_z = 0.0f;
  float step = 1.0f;
  // nx·ny·nz, saturating at 2^64 - 1 (no buffer can be that long).
  uint64_t count() const;
};

// A regular 2D lattice: sample (i, j) lies at
// (f32(i)·step_u + origin_u, f32(j)·step_v + origin_v), element i + nu·j.
struct SamplePlane {
  uint64_t nu = 0, nv = 0;
  float origin_u = 0.0f, origin_v = 0.0f;
  float step_u = 1.0f, step_v = 1.0f;
  uint64_t count() const;
};

namespace noise {

// An axis-aligned box of noise coordinates; each axis's ends in either order.
struct Box {
  float x_a = 0.0f, x_b = 0.0f;
  float y_a = 0.0f, y_b = 0.0f;
  float z_a = 0.0f, z_b = 0.0f;
};

struct Interval {
  float low = 0.0f;
  float high = 0.0f;
};

// The widest range one octave is ever given, and the clip on every bound.
inline constexpr float kOctaveLimit = 3.7815f;  // bits 0x40720419

// Single values. Coordinates are clamped to ±2^22; a NaN coordinate gives NaN.
float simplex2(uint64_t seed, float x, float y);
float simplex3(uint64_t seed, float x, float y, float z);

// Fractal sums over whole lattices, x fastest. A buffer whose length is not the
// lattice's count is refused with GenError::BufferSize before anything is
// written. A lattice with a zero count writes nothing.
Result<void, GenError> sample_grid(uint64_t seed, const SampleGrid& grid, const FractalParams& params,
                                   std::span<float> out);
// As sample_grid, with each base coordinate divided by its axis's stretch
// before the octave's frequency is applied.
Result<void, GenError> sample_grid_stretched(uint64_t seed, const SampleGrid& grid, const FractalParams& params,
                                             float stretch_x, float stretch_y, float stretch_z,
                                             std::span<float> out);
// 2D noise with u as x and v as y.
Result<void, GenError> sample_plane(uint64_t seed, const SamplePlane& plane, const FractalParams& params,
                                    std::span<float> out);

// A range holding every value simplex3 takes in the box, built from this seed's
// own lattice. Declines (nothing) when the box covers more than 64 skewed cells.
std::optional<Interval> simplex3_bounds(uint64_t seed, const Box& box);
// A range holding every fractal sum sample_grid makes in the box. With a
// negative total weight the ends come out in reverse order.
Interval fractal_bounds(uint64_t seed, const Box& box, const FractalParams& params);

}  // namespace noise
}  // namespace varnok
