/*
 * Computes seeded 2D and 3D simplex noise, sums it in octaves over grids and planes, and bounds
 * the 3D noise over a box. A point is skewed onto a lattice, the corners of its simplex are hashed
 * to gradients, and their faded contributions are added and scaled. The bounds code replays the
 * same steps on intervals, so its constants, corner table and order of operations have to change
 * together with the point code. Results depend on f32 rounding, which makes the grouping of each
 * sum part of the output.
 */
#include "core/detgen/noise.h"
#include "core/numeric.h"

#include <bit>
#include <initializer_list>
#include <limits>
#include <utility>

namespace varnok {

namespace {

// Constants are pinned by bit pattern: the decimal literals would round the
// same way, but the pattern is what terrain depends on. The 2D skew is one ulp
// below the f32 nearest (sqrt(3) - 1) / 2, and must stay so.
constexpr float kInputClamp = std::bit_cast<float>(0x4A800000u);  // 2^22
// The skew factor takes a point to lattice coordinates and the unskew factor brings a lattice
// corner back. The far offset is twice the unskew factor, one for each axis stepped along.
constexpr float kSkew2 = std::bit_cast<float>(0x3EBB67AEu);
constexpr float kUnskew2 = std::bit_cast<float>(0x3E58658Cu);
constexpr float kFar2 = std::bit_cast<float>(0x3ED8658Cu);
// Compared with a squared distance, so no square root is needed.
constexpr float kRadius2 = std::bit_cast<float>(0x3F000000u);  // 0.5
constexpr float kScale2 = std::bit_cast<float>(0x42340000u);   // 45
constexpr float kSkew3 = std::bit_cast<float>(0x3EAAAAABu);    // also the second-corner offset
constexpr float kUnskew3 = std::bit_cast<float>(0x3E2AAAABu);
constexpr float kFar3 = std::bit_cast<float>(0x3F000000u);     // 0.5
constexpr float kRadius3 = std::bit_cast<float>(0x3F19999Au);  // 0.6
constexpr float kScale3 = std::bit_cast<float>(0x42000000u);   // 32
// Largest magnitude allowed for one octave of 3D noise in the bounds, and the range assumed when
// no tighter one is found. The assertion below keeps it equal to the public constant.
constexpr float kLimit = std::bit_cast<float>(0x40720419u);
static_assert(kLimit == noise::kOctaveLimit);

// Changing any of these multipliers gives other gradients for the same seed, and so other terrain.
constexpr uint64_t kMulX = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMulY = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kMulZ = 0x165667B19E3779F9ull;
constexpr uint64_t kMix = 0xBF58476D1CE4E5B9ull;
constexpr uint64_t kOctaveSeedStep = 0x9E3779B97F4A7C15ull;

constexpr float kGrad2[8][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
// The last four rows repeat earlier ones to fill the table to 16, so a hash can be masked with 15
// instead of reduced modulo 12. Those four directions come up twice as often.
constexpr float kGrad3[16][3] = {{1, 1, 0},  {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                 {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
                                 {1, 1, 0},  {0, -1, 1},  {-1, 1, 0}, {0, -1, -1}};

// The 3D corner table: the first and second inner corners of each simplex order.
struct Order3 {
  int32_t a[3];
  int32_t b[3];
};
// The row number is the order worked out in simplex3 and tested again in order_feasible; all three
// must agree. Row 4, for y >= z > x, steps along y first and then z.
constexpr Order3 kOrders3[6] = {
    {{1, 0, 0}, {1, 1, 0}}, {{1, 0, 0}, {1, 0, 1}}, {{0, 0, 1}, {1, 0, 1}},
    {{0, 0, 1}, {0, 1, 1}}, {{0, 1, 0}, {0, 1, 1}}, {{0, 1, 0}, {1, 1, 0}},
};

// Lattice coordinates enter as their 32-bit patterns widened with zeros.
inline uint64_t lane(int32_t c) { return static_cast<uint32_t>(c); }

// The multiplication carries differences upwards, so the high half is folded back down before
// callers keep just the lowest bits.
inline uint64_t finish_hash(uint64_t h) {
  const uint64_t m = (h ^ (h >> 29)) * kMix;
  return (m >> 32) ^ m;
}

inline uint32_t hash2(uint64_t s, int32_t i, int32_t j) {
  return static_cast<uint32_t>(finish_hash(s ^ (lane(i) * kMulX) ^ (lane(j) * kMulY)) & 7);
}

inline uint32_t hash3(uint64_t s, int32_t i, int32_t j, int32_t k) {
  return static_cast<uint32_t>(finish_hash(s ^ (lane(i) * kMulX) ^ (lane(j) * kMulY) ^ (lane(k) * kMulZ)) & 15);
}

// Lattice sums wrap in 32 bits.

// NaN survives the clamp, so a NaN coordinate yields a NaN result.
inline float clamp_input(float v) {
  if (v < -kInputClamp) return -kInputClamp;
  if (v > kInputClamp) return kInputClamp;
  return v;
}

// Largest integer not above v. After the input clamp |v| stays far below 2^31;
// NaN (which would be undefined to convert) gives 0 and still poisons the result
// through the offsets.
inline int32_t floor_i32(float v) {
  // NaN is the one value unequal to itself.
  if (v != v) return 0;
  // Conversion cuts towards zero, so -0.5 becomes 0 and the next line lowers it to -1.
  const int32_t t = static_cast<int32_t>(v);
  return v < static_cast<float>(t) ? t - 1 : t;
}

inline float corner2(uint64_t s, int32_t i, int32_t j, float dx, float dy) {
  const float t = (kRadius2 - dx * dx) - dy * dy;
  // Outside the kernel the corner adds nothing and is not hashed. A NaN t fails this test and goes
  // on, so it reaches the result.
  if (t <= 0.0f) return 0.0f;
  const float* g = kGrad2[hash2(s, i, j)];
  const float d = g[0] * dx + g[1] * dy;
  // The fade is t to the fourth power, built by squaring twice. It reaches zero at the kernel's
  // edge, so corners drop out without a step.
  const float tt = t * t;
  return d * (tt * tt);
}

// Same scheme as corner2 with a third axis. The parentheses fix the order of rounding, and
// corner_bound mirrors the kernel.
inline float corner3(uint64_t s, int32_t i, int32_t j, int32_t k, float dx, float dy, float dz) {
  const float t = ((kRadius3 - dx * dx) - dy * dy) - dz * dz;
  if (t <= 0.0f) return 0.0f;
  const float* g = kGrad3[hash3(s, i, j, k)];
  const float d = (g[0] * dx + g[1] * dy) + g[2] * dz;
  const float tt = t * t;
  return d * (tt * tt);
}

// Zero still gives one octave, which keeps the weight in fractal from staying 0 and dividing by
// it; 40 gives 16.
inline uint32_t octave_count(uint32_t octaves) {
  if (octaves == 0) return 1;
  return octaves > 16 ? 16 : octaves;
}

// Every sample starts its sum afresh, so it depends only on its own coordinates.
template <typename Noise>
inline float fractal(uint64_t seed, const FractalParams& p, uint32_t octaves, Noise&& noise) {
  float a = 1.0f;
  float f = p.frequency;
  float sum = 0.0f;
  float weight = 0.0f;
  // The first octave uses the seed itself; later ones mix in growing multiples of the step so that
  // octaves do not repeat one another's lattice.
  uint64_t o = 0;
  for (uint32_t n = 0; n < octaves; ++n) {
    const float v = noise(seed ^ o, f);
    sum = sum + v * a;
    weight = weight + a;
    a = a * p.gain;
    f = f * p.lacunarity;
    o += kOctaveSeedStep;
  }
  // Dividing by the summed amplitudes brings the result back to the scale of one octave: four
  // octaves with gain 0.5 weigh 1 + 0.5 + 0.25 + 0.125 = 1.875.
  return sum / weight;
}

uint64_t saturating_product(std::initializer_list<uint64_t> counts) {
  uint64_t total = 1;
  // Zeros are looked for first, because a product that overflows before reaching a zero factor
  // would otherwise report the maximum instead of 0.
  for (uint64_t c : counts) {
    if (c == 0) return 0;
  }
  for (uint64_t c : counts) {
    if (__builtin_mul_overflow(total, c, &total)) return std::numeric_limits<uint64_t>::max();
  }
  return total;
}

// Three-axis sampling shared by the plain and the stretched grid; `Stretch`
// maps a position to its base coordinate.
template <typename Stretch>
Result<void, GenError> sample_grid_with(uint64_t seed, const SampleGrid& g, const FractalParams& params,
                                        std::span<float> out, Stretch&& sx, Stretch&& sy, Stretch&& sz) {
  const uint64_t count = g.count();
  // The size is checked before anything is written, so a refused call leaves the buffer untouched.
  // A saturated count is refused here too, as no real buffer has that length.
  if (out.size() != count) return GenError::buffer_size(out.size(), count);
  if (count == 0) return {};
  const uint32_t octaves = octave_count(params.octaves);
  size_t index = 0;
  // Output runs along x fastest, then y, then z. Positions are computed from the index each time
  // rather than by adding steps, so rounding errors do not build up along a row.
  for (uint64_t k = 0; k < g.nz; ++k) {
    const float cz = sz(static_cast<float>(k) * g.step + g.origin_z);
    for (uint64_t j = 0; j < g.ny; ++j) {
      const float cy = sy(static_cast<float>(j) * g.step + g.origin_y);
      for (uint64_t i = 0; i < g.nx; ++i) {
        const float cx = sx(static_cast<float>(i) * g.step + g.origin_x);
        out[index++] = fractal(seed, params, octaves, [&](uint64_t s, float f) {
          return noise::simplex3(s, cx * f, cy * f, cz * f);
        });
      }
    }
  }
  return {};
}

// --- bounds ---------------------------------------------------------------

// min and max that ignore a NaN operand.
inline float nmin(float a, float b) {
  // When both operands are NaN the result is NaN.
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}
inline float nmax(float a, float b) {
  if (a != a) return b;
  if (b != b) return a;
  return b > a ? b : a;
}

using noise::Interval;

// Squaring reverses the ends of a negative interval, and one that spans zero has its minimum at 0:
// -3 to 2 becomes 0 to 9.
inline Interval square(Interval v) {
  if (v.low >= 0.0f) return {v.low * v.low, v.high * v.high};
  if (v.high <= 0.0f) return {v.high * v.high, v.low * v.low};
  const float lo = v.low < 0.0f ? -v.low : v.low;
  const float hi = v.high < 0.0f ? -v.high : v.high;
  const float m = nmax(lo, hi);
  return {0.0f, m * m};
}

// The range of one corner's contribution over the offsets d of the box from
// that corner. A corner the kernel cannot reach is never hashed.
Interval corner_bound(uint64_t s, int32_t i, int32_t j, int32_t k, const Interval (&d)[3]) {
  const Interval sx = square(d[0]);
  const Interval sy = square(d[1]);
  const Interval sz = square(d[2]);
  // The smallest squared distance gives the largest kernel value. If even that is not positive, no
  // point of the box is in reach of this corner.
  const float t_max = kRadius3 - ((sx.low + sy.low) + sz.low);
  if (t_max <= 0.0f) return {0.0f, 0.0f};
  const float* g = kGrad3[hash3(s, i, j, k)];
  float dot_lo = 0.0f;
  float dot_hi = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    // A negative gradient component swaps which end gives the smaller product, so both are formed
    // and sorted.
    const float p = d[axis].low * g[axis];
    const float q = g[axis] * d[axis].high;
    dot_lo = dot_lo + nmin(p, q);
    dot_hi = dot_hi + nmax(p, q);
  }
  // The farthest point may lie beyond the kernel, where the contribution is zero, hence the floor
  // at 0.
  const float t_min = nmax(kRadius3 - ((sx.high + sy.high) + sz.high), 0.0f);
  const float k_lo = (t_min * t_min) * (t_min * t_min);
  const float k_hi = (t_max * t_max) * (t_max * t_max);
  // The dot product can be negative, so the extremes may lie at any pairing of ends: a kernel of
  // 0.1 to 0.5 with a dot of -1 to 2 gives -0.5 to 1.
  const float p1 = k_lo * dot_lo;
  const float p2 = k_lo * dot_hi;
  const float p3 = dot_lo * k_hi;
  const float p4 = k_hi * dot_hi;
  return {nmin(nmin(nmin(p1, p2), p3), p4), nmax(nmax(nmax(p1, p2), p3), p4)};
}

// Each end of each offset moved from the base corner to another corner.
inline void shift(const Interval (&base)[3], const int32_t (&by)[3], float add, Interval (&out)[3]) {
  for (int axis = 0; axis < 3; ++axis) {
    const float c = static_cast<float>(by[axis]);
    // Subtracts and then adds, in the same order as the corner offsets in simplex3, so the ends
    // round the same way.
    out[axis] = {(base[axis].low - c) + add, (base[axis].high - c) + add};
  }
}

// Whether some point of the box can pick simplex order `order` in this cell.
inline bool order_feasible(int order, const Interval& dx, const Interval& dy, const Interval& dz) {
  // Each comparison made by simplex3 is tested on the ends most favourable to it: x >= y is
  // possible if the highest x reaches the lowest y. Different points may satisfy the separate
  // tests, so an order can pass without occurring; that widens the range but does not lose values.
  switch (order) {
    case 0:
      return dx.high >= dy.low && dy.high >= dz.low;
    case 1:
      return dx.high >= dy.low && dz.high > dy.low && dx.high >= dz.low;
    case 2:
      return dx.high >= dy.low && dz.high > dy.low && dz.high > dx.low;
    case 3:
      return dy.high > dx.low && dz.high > dy.low;
    case 4:
      return dy.high > dx.low && dy.high >= dz.low && dz.high > dx.low;
    case 5:
      return dy.high > dx.low && dy.high >= dz.low && dx.high >= dz.low;
  }
  return false;
}

}  // namespace

uint64_t SampleGrid::count() const { return saturating_product({nx, ny, nz}); }
uint64_t SamplePlane::count() const { return saturating_product({nu, nv}); }

namespace noise {

float simplex2(uint64_t s, float x, float y) {
  // Clamping keeps the skewed coordinates well inside the int32 range before they are floored.
  x = clamp_input(x);
  y = clamp_input(y);
  // For (0.5, 0.25) the shift is about 0.27, so the skewed point (0.77, 0.52) lies in cell (0, 0).
  // Its offsets stay 0.5 and 0.25, and as x is larger the middle corner is (1, 0).
  const float f = (x + y) * kSkew2;
  const int32_t i = floor_i32(x + f);
  const int32_t j = floor_i32(y + f);
  // Unskews the cell's corner so that x0 and y0 are distances in the input space, where the kernel
  // is round.
  const float u = static_cast<float>(wrapping_add(i, j)) * kUnskew2;
  const float x0 = x - (static_cast<float>(i) - u);
  const float y0 = y - (static_cast<float>(j) - u);
  // A tie takes the (i, j + 1) corner.
  const int32_t a = x0 > y0 ? 1 : 0;
  const int32_t b = 1 - a;
  const float base = corner2(s, i, j, x0, y0);
  // A step along one lattice axis moves the corner by one minus the unskew factor on that axis, so
  // the factor is added back to both offsets.
  const float middle = corner2(s, wrapping_add(i, a), wrapping_add(j, b), (x0 - static_cast<float>(a)) + kUnskew2,
                               (y0 - static_cast<float>(b)) + kUnskew2);
  const float far = corner2(s, wrapping_add(i, 1), wrapping_add(j, 1), (x0 + -1.0f) + kFar2, (y0 + -1.0f) + kFar2);
  return ((base + middle) + far) * kScale2;
}

float simplex3(uint64_t s, float x, float y, float z) {
  x = clamp_input(x);
  y = clamp_input(y);
  z = clamp_input(z);
  const float f = ((x + y) + z) * kSkew3;
  const int32_t i = floor_i32(x + f);
  const int32_t j = floor_i32(y + f);
  const int32_t k = floor_i32(z + f);
  const float u = static_cast<float>(wrapping_add(wrapping_add(i, j), k)) * kUnskew3;
  const float x0 = x - (static_cast<float>(i) - u);
  const float y0 = y - (static_cast<float>(j) - u);
  const float z0 = z - (static_cast<float>(k) - u);
  int order;
  // Ranks the offsets to find which of the cube's six tetrahedra holds the point. For 0.2, 0.5,
  // 0.3 y leads and z beats x, so the order is 4. Ties follow the mix of >= and > here, which
  // order_feasible repeats.
  if (x0 >= y0) {
    if (y0 >= z0) {
      order = 0;
    } else if (x0 >= z0) {
      order = 1;
    } else {
      order = 2;
    }
  } else if (z0 > y0) {
    order = 3;
  } else if (z0 > x0) {
    order = 4;
  } else {
    order = 5;
  }
  const Order3& o = kOrders3[order];
  const float base = corner3(s, i, j, k, x0, y0, z0);
  // The walk from base to far corner goes one axis at a time: the first corner has one step, the
  // second two, the far one three, with one, two and three unskew amounts added back.
  const float first =
      corner3(s, wrapping_add(i, o.a[0]), wrapping_add(j, o.a[1]), wrapping_add(k, o.a[2]),
              (x0 - static_cast<float>(o.a[0])) + kUnskew3, (y0 - static_cast<float>(o.a[1])) + kUnskew3,
              (z0 - static_cast<float>(o.a[2])) + kUnskew3);
  const float second =
      corner3(s, wrapping_add(i, o.b[0]), wrapping_add(j, o.b[1]), wrapping_add(k, o.b[2]),
              (x0 - static_cast<float>(o.b[0])) + kSkew3, (y0 - static_cast<float>(o.b[1])) + kSkew3,
              (z0 - static_cast<float>(o.b[2])) + kSkew3);
  const float far = corner3(s, wrapping_add(i, 1), wrapping_add(j, 1), wrapping_add(k, 1), (x0 + -1.0f) + kFar3,
                            (y0 + -1.0f) + kFar3, (z0 + -1.0f) + kFar3);
  return (((base + first) + second) + far) * kScale3;
}

Result<void, GenError> sample_grid(uint64_t seed, const SampleGrid& grid, const FractalParams& params,
                                   std::span<float> out) {
  // The plain grid passes its positions through unchanged.
  auto same = [](float v) { return v; };
  return sample_grid_with(seed, grid, params, out, same, same, same);
}

Result<void, GenError> sample_grid_stretched(uint64_t seed, const SampleGrid& grid, const FractalParams& params,
                                             float stretch_x, float stretch_y, float stretch_z,
                                             std::span<float> out) {
  // Divides positions before the octave frequency is applied, so a stretch of 2 reads position 10
  // at 5 and makes features twice as long on that axis.
  struct Divide {
    float by;
    float operator()(float v) const { return v / by; }
  };
  Divide sx{stretch_x}, sy{stretch_y}, sz{stretch_z};
  return sample_grid_with(seed, grid, params, out, sx, sy, sz);
}

Result<void, GenError> sample_plane(uint64_t seed, const SamplePlane& p, const FractalParams& params,
                                    std::span<float> out) {
  const uint64_t count = p.count();
  if (out.size() != count) return GenError::buffer_size(out.size(), count);
  if (count == 0) return {};
  const uint32_t octaves = octave_count(params.octaves);
  size_t index = 0;
  // Output runs along u fastest, which matches the row layout that Map::fill_noise copies from.
  for (uint64_t j = 0; j < p.nv; ++j) {
    const float cv = static_cast<float>(j) * p.step_v + p.origin_v;
    for (uint64_t i = 0; i < p.nu; ++i) {
      const float cu = static_cast<float>(i) * p.step_u + p.origin_u;
      out[index++] =
          fractal(seed, params, octaves, [&](uint64_t s, float f) { return simplex2(s, cu * f, cv * f); });
    }
  }
  return {};
}

std::optional<Interval> simplex3_bounds(uint64_t s, const Box& box) {
  // Accepts the ends in either order and clamps them as simplex3 does, so the bound describes the
  // inputs the noise really uses.
  auto axis = [](float a, float b) {
    return Interval{clamp_input(nmin(a, b)), clamp_input(nmax(a, b))};
  };
  const Interval x = axis(box.x_a, box.x_b);
  const Interval y = axis(box.y_a, box.y_b);
  const Interval z = axis(box.z_a, box.z_b);
  // The skew grows with each coordinate and rounding keeps that order, so the low ends give the
  // lowest cell on each axis and the high ends the highest.
  const float f_lo = ((x.low + y.low) + z.low) * kSkew3;
  const float f_hi = ((x.high + y.high) + z.high) * kSkew3;
  const int32_t i_lo = floor_i32(x.low + f_lo), i_hi = floor_i32(x.high + f_hi);
  const int32_t j_lo = floor_i32(y.low + f_lo), j_hi = floor_i32(y.high + f_hi);
  const int32_t k_lo = floor_i32(z.low + f_lo), k_hi = floor_i32(z.high + f_hi);

  int64_t cells = 0;
  const int64_t ni = int64_t{i_hi} - i_lo + 1, nj = int64_t{j_hi} - j_lo + 1, nk = int64_t{k_hi} - k_lo + 1;
  // Gives up on large boxes, where the work would outweigh the benefit: 4 x 4 x 4 cells is 64 and
  // accepted, 5 x 4 x 4 is 80 and not.
  if (__builtin_mul_overflow(ni, nj, &cells) || __builtin_mul_overflow(cells, nk, &cells) || cells > 64) {
    return std::nullopt;
  }

  bool any = false;
  float low = 0.0f, high = 0.0f;
  for (int32_t i = i_lo; i <= i_hi; ++i) {
    for (int32_t j = j_lo; j <= j_hi; ++j) {
      for (int32_t k = k_lo; k <= k_hi; ++k) {
        const float u = static_cast<float>(wrapping_add(wrapping_add(i, j), k)) * kUnskew3;
        const float ci = static_cast<float>(i) - u;
        const float cj = static_cast<float>(j) - u;
        const float ck = static_cast<float>(k) - u;
        // Offsets of the entire box from this cell's corner, including parts of the box outside
        // the cell. That can loosen the range but not cut it short.
        const Interval base[3] = {{x.low - ci, x.high - ci}, {y.low - cj, y.high - cj}, {z.low - ck, z.high - ck}};
        // The base and far corners belong to all six orders, so they are bounded once per cell.
        const Interval c_base = corner_bound(s, i, j, k, base);
        Interval far[3];
        shift(base, {1, 1, 1}, kFar3, far);
        const Interval c_far = corner_bound(s, wrapping_add(i, 1), wrapping_add(j, 1), wrapping_add(k, 1), far);
        for (int order = 0; order < 6; ++order) {
          if (!order_feasible(order, base[0], base[1], base[2])) continue;
          const Order3& o = kOrders3[order];
          Interval first[3], second[3];
          shift(base, o.a, kUnskew3, first);
          shift(base, o.b, kSkew3, second);
          const Interval c_first =
              corner_bound(s, wrapping_add(i, o.a[0]), wrapping_add(j, o.a[1]), wrapping_add(k, o.a[2]), first);
          const Interval c_second =
              corner_bound(s, wrapping_add(i, o.b[0]), wrapping_add(j, o.b[1]), wrapping_add(k, o.b[2]), second);
          // Adds the corners in the grouping simplex3 uses; swapping the first two operands does
          // not alter the rounding.
          const float cand_lo = ((c_first.low + c_base.low) + c_second.low) + c_far.low;
          const float cand_hi = ((c_first.high + c_base.high) + c_second.high) + c_far.high;
          // The first candidate sets the range. Merging it with the initial zeros would pull 0
          // into a range that may not contain it.
          if (!any) {
            low = cand_lo;
            high = cand_hi;
            any = true;
          } else {
            low = nmin(low, cand_lo);
            high = nmax(high, cand_hi);
          }
        }
      }
    }
  }
  // Happens for a box whose ends are both NaN on some axis, since each order then fails a
  // comparison.
  if (!any) return std::nullopt;
  return Interval{nmax(low * kScale3, -kLimit), nmin(high * kScale3, kLimit)};
}

Interval fractal_bounds(uint64_t s, const Box& box, const FractalParams& params) {
  const uint32_t octaves = octave_count(params.octaves);
  float a = 1.0f;
  float f = params.frequency;
  float low_sum = 0.0f, high_sum = 0.0f, weight = 0.0f;
  uint64_t o = 0;
  // Follows the loop in fractal step for step; seed, amplitude and frequency of each octave have
  // to match or the bounds describe different noise.
  for (uint32_t n = 0; n < octaves; ++n) {
    auto scaled = [f](float e1, float e2) {
      // A negative frequency reverses the ends, so they are sorted again.
      const float p = e1 * f, q = e2 * f;
      return Interval{nmin(p, q), nmax(p, q)};
    };
    const Interval sx = scaled(box.x_a, box.x_b);
    const Interval sy = scaled(box.y_a, box.y_b);
    const Interval sz = scaled(box.z_a, box.z_b);
    // When no bound is available the octave counts with its full range, which keeps the sum usable
    // but loose.
    const Interval v =
        simplex3_bounds(s ^ o, Box{sx.low, sx.high, sy.low, sy.high, sz.low, sz.high}).value_or(Interval{-kLimit, kLimit});
    float lo = v.low * a, hi = v.high * a;
    // A negative gain makes the amplitude negative in every second octave, and multiplying by it
    // turns the interval round.
    if (a < 0.0f) std::swap(lo, hi);
    low_sum = low_sum + lo;
    high_sum = high_sum + hi;
    weight = weight + a;
    a = a * params.gain;
    f = f * params.lacunarity;
    o += kOctaveSeedStep;
  }
  return {low_sum / weight, high_sum / weight};
}

}  // namespace noise
}  // namespace varnok
