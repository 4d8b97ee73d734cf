// The deck's CPU-side arithmetic: quality table, target and occupancy sizing, the shade map's
// placement, the shader's hashes and slab, the octahedral sky map and the star bins.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "client/render/clouds.h"

namespace varnok::client::render::clouds {

namespace {

float mix(float x, float y, float a) { return x * (1.0f - a) + y * a; }

// Not a number fails the first comparison too, and so gives the minimum.
int32_t truncate_to_int(float v) {
  // The shader truncates; out of range (never reached by a sane camera) saturates here.
  if (!(v > -2147483648.0f)) return std::numeric_limits<int32_t>::min();
  if (!(v < 2147483648.0f)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// IEEE total order on finite and infinite floats: the bit pattern as a signed integer, with the
// negative half reversed.
int32_t total_key(float v) {
  // Flipping the low 31 bits of a negative value puts -1 above -2, and gives -0 the key -1, just
  // below the 0 of +0.
  int32_t bits = std::bit_cast<int32_t>(v);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

// Rounds to the nearest of 65,536 steps, so 0.5 becomes 32,768; values outside 0 to 1 are clamped
// first.
uint32_t unit16(float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f)); }

float distance(std::array<float, 3> a, std::array<float, 3> b) {
  const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

QualityRow quality_row(uint8_t quality) {
  switch (quality) {
    case 1: return {2.0f, 4, 3000, 0};
    case 2: return {1.0f, 2, 4000, 600};
    case 3: return {0.5f, 1, 3000, 1200};
    default: return {2.0f, 1, 0, 0};
  }
}

float large_cube(float cell, uint8_t quality) {
  // The negated comparison also catches a cell that is not a number. Any other cell gives at least
  // 1: a cell of 1 at quality 3 would be 0.5 and is raised.
  if (quality == 0 || !(cell > 0)) return 0;
  return std::max(cell * quality_row(quality).cube_scale, 1.0f);
}

std::array<uint32_t, 2> reduced_size(uint32_t divisor, uint32_t width, uint32_t height) {
  // A divisor of 0 counts as 1. Division rounds up so that the last partial block is covered, 1921
  // / 2 giving 961, and no side falls below 1.
  const uint32_t n = std::max(divisor, 1u);
  return {std::max((width + n - 1) / n, 1u), std::max((height + n - 1) / n, 1u)};
}

// Lands on multiples of 16, so the corner holds still while the camera moves within a step: 2048
// to just under 2064 gives 0, and 2064 gives 16.
float shade_corner(float camera) { return std::floor((camera - 2048.0f) / 16.0f) * 16.0f; }

OccupancyPlan occupancy_plan(float large, float reach, float view_x) {
  OccupancyPlan plan;
  if (!(large > 0)) return plan;
  const float e = std::clamp(std::floor(reach / large), 0.0f, 511.0f);
  // Grows in steps of 64 from 128 until the cap of 512 is reached at e = 192. A reach of 100 cells
  // gives 64 * (3 + 2) = 320.
  plan.whole = std::min<uint32_t>(64 * (static_cast<uint32_t>(e) / 32 + 2), 512);
  const float f = std::clamp(std::floor(1.0f / (9.0f * view_x)), 0.0f, 511.0f);
  // Between 8 and 512: a view_x of 0.01 gives f = 11 and so 30.
  plan.largest = std::min<uint32_t>(2 * static_cast<uint32_t>(f), 504) + 8;
  for (int k = 0; k < kOccupancyLevels; ++k) {
    const uint32_t side = plan.whole >> k;
    // The last level keeps its full side, while the finer ones are cut to `largest`.
    plan.sides[k] = k == kOccupancyLevels - 1 ? side : std::min(plan.largest, side);
    plan.row += plan.sides[k];
    plan.tallest = std::max(plan.tallest, plan.sides[k]);
  }
  return plan;
}

// Falls as cover rises, from 0.95 at none through 0.425 at half to -0.10 at full.
float heap_threshold(float cover) { return mix(0.95f, -0.10f, std::clamp(cover, 0.0f, 1.0f)); }

uint32_t hash_bits(float x, float y, float seed) {
  // Converted to unsigned before multiplying, so that the products wrap around instead of
  // overflowing. Coordinates lose their fraction here, which is why value2 floors its own first.
  uint32_t h = static_cast<uint32_t>(truncate_to_int(x)) * 374761393u +
               static_cast<uint32_t>(truncate_to_int(y)) * 668265263u +
               static_cast<uint32_t>(truncate_to_int(seed)) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// From 0 to 1 with 1 included, as the highest hashes round up to 2^32 when made a float.
float hash2(float x, float y, float seed) { return static_cast<float>(hash_bits(x, y, seed)) / 4294967296.0f; }

// Four values from one hash, a byte each, lowest byte first.
std::array<float, 4> hash4(float x, float y, float seed) {
  const uint32_t h = hash_bits(x, y, seed);
  constexpr float k = 1.0f / 255.0f;
  return {static_cast<float>(h & 255u) * k, static_cast<float>((h >> 8) & 255u) * k,
          static_cast<float>((h >> 16) & 255u) * k, static_cast<float>(h >> 24) * k};
}

float value2(float x, float y, float seed) {
  const float ix = std::floor(x), iy = std::floor(y);
  const float fx = x - ix, fy = y - iy;
  // The weight 3t^2 - 2t^3 is flat at 0 and 1, so neighbouring cells join without a crease; t =
  // 0.25 gives 0.15625.
  const float ux = fx * fx * (3.0f - 2.0f * fx);
  const float uy = fy * fy * (3.0f - 2.0f * fy);
  const float a = hash2(ix, iy, seed), b = hash2(ix + 1.0f, iy, seed);
  const float c = hash2(ix, iy + 1.0f, seed), d = hash2(ix + 1.0f, iy + 1.0f, seed);
  const float bottom = a + (b - a) * ux;
  const float top = c + (d - c) * ux;
  return bottom + (top - bottom) * uy;
}

// Returns the bottom and top heights of the slab. The top follows the tallest of four cloud kinds
// plus one `large`; all but the heaps count as 0 when their reach is not positive. With thickness
// 100 and towers, small, large and the reaches at 0, it runs from base - 6 to about base + 104.3.
std::array<float, 2> deck_slab(const Uniforms& u) {
  const float base = u.sun_direction[3], thickness = u.sun[3], large = u.colour[3], small = u.shade[3];
  const float towers = u.weather[3];
  const float heaps = thickness * 0.09f + thickness * 0.55f * (1.22f + towers * 1.2f) * 1.42f + small * 1.2f;
  const float sheet = u.genera_reach[0] > 0 ? thickness * 0.32f + small * 1.2f : 0.0f;
  const float layer = u.genera_reach[1] > 0 ? thickness * 2.6f + small : 0.0f;
  const float storm = u.genera_reach[2] > 0
                          ? thickness * 5.5f * mix(0.55f, 1.0f, u.genera_reach[2]) * 1.04f + thickness * 0.8f + small * 1.2f
                          : 0.0f;
  return {base - (thickness * 0.06f + small * 0.6f), base + std::max({heaps, sheet, layer, storm}) + large};
}

std::array<float, 2> oct_encode(std::array<float, 3> d) {
  // Projects the direction onto an octahedron and unfolds that into a square, so the direction
  // must not be all zero. (0, 0, 1) lands in the middle at (0.5, 0.5), and (0, 0, -1) folds out to
  // the corner (1, 1).
  const float sum = std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]);
  float px = d[0] / sum, py = d[1] / sum;
  if (d[2] < 0) {
    const float sx = px >= 0 ? 1.0f : -1.0f, sy = py >= 0 ? 1.0f : -1.0f;
    const float nx = (1.0f - std::abs(py)) * sx, ny = (1.0f - std::abs(px)) * sy;
    px = nx;
    py = ny;
  }
  return {px * 0.5f + 0.5f, py * 0.5f + 0.5f};
}

std::array<float, 3> oct_decode(float u, float v) {
  float x = u * 2.0f - 1.0f, y = v * 2.0f - 1.0f;
  // Negative outside the diamond |x| + |y| = 1, where oct_encode put the lower half, so the fold
  // is undone there.
  const float z = 1.0f - std::abs(x) - std::abs(y);
  if (z < 0) {
    // Both values are worked out before either is stored, since each needs the other's old one.
    const float nx = (1.0f - std::abs(y)) * (x >= 0 ? 1.0f : -1.0f);
    const float ny = (1.0f - std::abs(x)) * (y >= 0 ? 1.0f : -1.0f);
    x = nx;
    y = ny;
  }
  const float length = std::max(std::sqrt(x * x + y * y + z * z), 1e-6f);
  return {x / length, y / length, z / length};
}

// First turns the stars into directions and brightnesses as seen from the position, then gathers,
// for each cell of the octahedral map, the stars near it. An entry of `bins` holds where its stars
// start in `list` and how many there are.
StarBins bin_stars(std::span<const Star> stars, std::array<int64_t, 3> world_position) {
  struct Seen {
    std::array<float, 3> direction;
    float brightness, warmth;
  };
  std::vector<Seen> seen;
  seen.reserve(stars.size());
  for (const Star& star : stars) {
    double rel[3];
    for (int a = 0; a < 3; ++a) {
      // Subtracted as unsigned so that positions far apart wrap around instead of overflowing.
      const uint64_t diff = static_cast<uint64_t>(star.position[a]) - static_cast<uint64_t>(world_position[a]);
      rel[a] = static_cast<double>(static_cast<int64_t>(diff));
    }
    const double d2 = rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2];
    // A star exactly at the viewer has no direction, and dividing by its distance would fail.
    if (!(d2 > 0)) continue;
    const double dist = std::sqrt(d2);
    // Brightness halves at a distance of 1e15 and falls to a tenth at 3e15.
    const double far = dist / 1e15;
    const double b = std::clamp(double{star.brightness} / (1.0 + far * far), 0.0, 1.0);
    seen.push_back({{static_cast<float>(rel[0] / dist), static_cast<float>(rel[1] / dist),
                     static_cast<float>(rel[2] / dist)},
                    std::clamp(static_cast<float>(std::sqrt(b) * 0.82 + 0.18), 0.0f, 1.0f),
                    std::clamp(star.warmth, 0.0f, 1.0f)});
  }

  StarBins out;
  std::vector<uint32_t> candidates;
  constexpr float n = kStarBinsPerAxis;
  for (uint32_t i = 0; i < kStarBins; ++i) {
    const float cx = static_cast<float>(i % kStarBinsPerAxis), cy = static_cast<float>(i / kStarBinsPerAxis);
    const auto centre = oct_decode((cx + 0.5f) / n, (cy + 0.5f) / n);
    // The radius reaches the farthest of the cell's corners and edge middles, plus a margin, so
    // the circles of neighbouring cells overlap and one star can be listed in several.
    float radius = 0;
    const float edges[8][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5f, 0}, {0.5f, 1}, {0, 0.5f}, {1, 0.5f}};
    for (const auto& e : edges) radius = std::max(radius, distance(centre, oct_decode((cx + e[0]) / n, (cy + e[1]) / n)));
    radius += 0.05f;
    candidates.clear();
    for (uint32_t s = 0; s < seen.size(); ++s) {
      const auto& d = seen[s].direction;
      const float x = d[0] - centre[0], y = d[1] - centre[1], z = d[2] - centre[2];
      if (x * x + y * y + z * z <= radius * radius) candidates.push_back(s);
    }
    if (candidates.size() >= 2) {
      // Brightest first, so that the cut below drops the faintest. Equal ones go by the x of their
      // direction and then by input order, which keeps the result repeatable.
      std::stable_sort(candidates.begin(), candidates.end(), [&](uint32_t a, uint32_t b) {
        const int32_t ka = total_key(seen[a].brightness), kb = total_key(seen[b].brightness);
        if (ka != kb) return ka > kb;
        return total_key(seen[a].direction[0]) < total_key(seen[b].direction[0]);
      });
      if (candidates.size() > kStarsPerBin) candidates.resize(kStarsPerBin);
    }
    const size_t e = out.list.size();
    // A cell whose stars do not all fit is left empty rather than cut short; the loop goes on, as
    // a later cell with fewer stars may still fit.
    if (e + candidates.size() > kStarListEntries) {
      out.bins[i] = {0, 0};
      continue;
    }
    for (uint32_t s : candidates) {
      const Seen& star = seen[s];
      // The direction is stored as the bits of its floats, with brightness in the low 16 bits of
      // the last word and warmth in the high 16.
      out.list.push_back({std::bit_cast<uint32_t>(star.direction[0]), std::bit_cast<uint32_t>(star.direction[1]),
                          std::bit_cast<uint32_t>(star.direction[2]), unit16(star.brightness) | unit16(star.warmth) << 16});
    }
    out.bins[i] = {static_cast<uint32_t>(e), static_cast<uint32_t>(candidates.size())};
  }
  return out;
}

}  // namespace varnok::client::render::clouds
