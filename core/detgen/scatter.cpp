/*
 * Places structures on the ground of one chunk. `scatter` walks the squares whose structure could
 * reach the chunk, draws each square's decision from its own stream, samples a column of the depth
 * density where the draw passes, and hands the surfaces it accepts to `stamp_into`, which writes
 * the entries that fall inside the chunk. For a given spec the draws depend on the seed and the
 * square, not on the chunk, so neighbours reach the same decision with nothing passed between
 * them.
 */
#include "core/detgen/scatter.h"

#include <algorithm>
#include <bit>

#include "core/detgen/rng.h"

namespace varnok {

namespace {

constexpr uint32_t kFullMask = 0x7FFFFFF;

// Rounds toward minus infinity, where plain division rounds toward zero. With b = 4, a = -1 gives
// -1 and not 0; otherwise square 0 would also swallow the blocks just below zero.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The point sample of `d` at the centre of a world block.
Result<float, GenError> at_block_centre(const Density& d, uint64_t seed, int64_t x, int64_t y, int64_t z,
                                        DensityScratch& scratch) {
  float out = 0.0f;
  const SampleGrid g{1, 1, 1, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f,
                     static_cast<float>(z) + 0.5f, 1.0f};
  if (auto r = d.evaluate_grid(seed, g, {&out, 1}, scratch); !r.ok()) return r.error();
  return out;
}

}  // namespace

bool stamp_into(ChunkBuffer& buffer, const Schematic& schematic, int64_t rx, int64_t ry, int64_t rz) {
  const ChunkPos c = buffer.pos();
  bool landed = false;
  for (const SchematicBlock& e : schematic.blocks) {
    const int64_t wx = rx + e.dx, wy = ry + e.dy, wz = rz + e.dz;
    // The shift rounds down for negative positions too: block -1 gives chunk -1, and `& 15` below
    // then gives local 15.
    if ((wx >> 4) != c.x || (wy >> 4) != c.y || (wz >> 4) != c.z) continue;
    landed = true;
    const LocalBlockPos b{static_cast<int32_t>(wx & 15), static_cast<int32_t>(wy & 15), static_cast<int32_t>(wz & 15)};
    // Bits above the 27 cell bits are ignored. A full mask goes through the whole-block write,
    // which does not force the buffer to expand into cells.
    if ((e.mask & kFullMask) == kFullMask) {
      buffer.set_block(b, e.material);
      continue;
    }
    // Undoes bit = x + 3y + 9z: bit 14 is x = 14 % 3 = 2, y = 14 / 3 % 3 = 1, z = 14 / 9 = 1.
    for (uint32_t bit = 0; bit < kCellsPerBlock; ++bit) {
      if (!((e.mask >> bit) & 1)) continue;
      buffer.set_cell({3 * b.x + int32_t(bit % 3), 3 * b.y + int32_t(bit / 3 % 3), 3 * b.z + int32_t(bit / 9)},
                      e.material);
    }
  }
  return landed;
}

Result<uint64_t, GenError> scatter(ChunkBuffer& buffer, uint64_t seed, const ScatterSpec& spec) {
  // Must come before the draws: with an empty list the index drawn below would be 0 and point at
  // nothing.
  if (spec.schematics.empty()) return uint64_t{0};
  // Offsets are bounded when a schematic is built, and everything below is
  // 64-bit, so no reach or position can overflow or run away.
  int64_t rx = 0, rz = 0, lo = 0, hi = 0;
  // Which schematic a square gets is known only after its draws, so the search area and the column
  // must fit the largest extents in the list.
  for (const auto& s : spec.schematics) {
    rx = std::max<int64_t>(rx, s->reach_x);
    rz = std::max<int64_t>(rz, s->reach_z);
    lo = std::min<int64_t>(lo, s->min_dy);
    hi = std::max<int64_t>(hi, s->max_dy);
  }
  const ChunkPos c = buffer.pos();
  const int64_t cell = spec.cell;
  const int64_t base = int64_t{16} * c.y;
  // Sample j is block low + j, and its root lands at base - hi + j. So j = 0 puts the tallest top
  // in the chunk's lowest layer, and j = window - 1 puts the deepest entry in its highest. With
  // base = 0, hi = 4, lo = 0 and sink = 1, low is -4, window is 20, and roots run from -4 to 15.
  const int64_t low = base - hi - 1 + spec.sink;  // L: the lowest surface height that can reach this layer
  const int64_t window = 16 + hi - lo;            // W
  const int64_t column = window + hi + 1;         // N
  const int64_t x0 = int64_t{16} * c.x, z0 = int64_t{16} * c.z;

  std::vector<float> depth(static_cast<size_t>(column));
  DensityScratch scratch;
  uint64_t placed = 0;
  // The salt enters only the placement streams; the densities below get the plain seed, so
  // scatters with different salts still see the same terrain.
  const uint64_t stream_seed = seed ^ static_cast<uint64_t>(spec.salt);
  const SampleGrid column_grid_base{1, static_cast<uint64_t>(column), 1, 0.0f, static_cast<float>(low) + 0.5f, 0.0f,
                                    1.0f};

  for (int64_t sz = floor_div(z0 - rz, cell); sz <= floor_div(z0 + 15 + rz, cell); ++sz)
    for (int64_t sx = floor_div(x0 - rx, cell); sx <= floor_div(x0 + 15 + rx, cell); ++sx) {
      // The y coordinate is fixed at 0, so chunks stacked above one another draw the same decision
      // for a square.
      RngStream stream = rng_stream(stream_seed, static_cast<int32_t>(static_cast<uint32_t>(sx)), 0,
                                    static_cast<int32_t>(static_cast<uint32_t>(sz)), "scatter");
      const float u = static_cast<float>(stream.next_u64() >> 40) * std::bit_cast<float>(0x33800000u);
      const int64_t ox = static_cast<int64_t>(stream.below(spec.cell));
      const int64_t oz = static_cast<int64_t>(stream.below(spec.cell));
      const size_t k = static_cast<size_t>(stream.below(spec.schematics.size()));
      // Written as a negated comparison so that a NaN chance places nothing. As u stays below 1, a
      // chance of 1 passes for every square.
      if (!(u < spec.chance)) continue;
      const Schematic& s = *spec.schematics[k];
      const int64_t x = sx * cell + ox, z = sz * cell + oz;
      // The loop bounds used the largest reach in the list; the chosen schematic may reach less,
      // and skipping it here saves evaluating a whole column.
      if (x + s.reach_x < x0 || x - s.reach_x > x0 + 15 || z + s.reach_z < z0 || z - s.reach_z > z0 + 15) continue;

      SampleGrid grid = column_grid_base;
      grid.origin_x = static_cast<float>(x) + 0.5f;
      grid.origin_z = static_cast<float>(z) + 0.5f;
      if (auto r = spec.depth->evaluate_grid(seed, grid, depth, scratch); !r.ok()) return r.error();

      auto surface = [&](int64_t j) { return depth[size_t(j)] > 0.0f && depth[size_t(j + 1)] <= 0.0f; };
      for (int64_t j = window - 1; j >= 0; --j) {
        if (!surface(j)) continue;
        // A structure as tall as the tallest one would run into ground above.
        bool crowded = false;
        for (int64_t up = 1; up <= hi + 1 && j + up + 1 <= column - 1; ++up) {
          if (surface(j + up)) {
            crowded = true;
            break;
          }
        }
        if (crowded) continue;
        if (spec.stand != nullptr) {
          auto v = at_block_centre(*spec.stand, seed, x, low + j, z, scratch);
          if (!v.ok()) return v.error();
          // The density is read at the surface block, not at the root. A NaN is not <= 0, so it
          // lets the structure stand.
          if (*v <= 0.0f) continue;
        }
        // With sink 1 the root replaces the surface block, with sink 0 it rests on top. A
        // structure that spans two chunks is counted by both.
        if (stamp_into(buffer, s, x, low + j + 1 - spec.sink, z)) ++placed;
      }
    }
  return placed;
}

}  // namespace varnok
