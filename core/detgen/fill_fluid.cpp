/*
 * Lays fluid into one chunk, either below a single world height or below a surface sampled from a
 * density. Both ways turn a world height into a count of layers in this chunk, then fill the cells
 * the terrain leaves free, so the terrain has to be in the buffer first. The terraced way samples
 * the chunk's columns plus one of margin on each side, and settles every level before its first
 * write.
 */
#include "core/detgen/fill_fluid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/text.h"

namespace varnok {

namespace {

constexpr size_t kPlaneSide = 18;
constexpr size_t kPlane = kPlaneSide * kPlaneSide;

struct Column {
  bool wet = false;
  int32_t top = 0;
};

// Blocks of a column from the chunk's floor up to world height `top`: 0..16.
int32_t layers_below(int32_t top, int32_t cy) {
  // Worked in 64 bits because a top of 2147483647 with cy at -134217728 would overflow 32. Height
  // 20 in cy 1 gives 4 layers.
  const int64_t n = int64_t{top} - int64_t{16} * cy;
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, 16));
}

float point(const Density& d, uint64_t seed, float x, float y, float z, DensityScratch& scratch) {
  float out = 0.0f;
  // A one-sample grid never has a wrong output length.
  (void)d.evaluate_grid(seed, {1, 1, 1, x, y, z, 1.0f}, {&out, 1}, scratch);
  return out;
}

}  // namespace

FluidWord fluid_word(uint8_t fluid, uint32_t occupied) {
  if (fluid == 0) return FluidWord{};
  return FluidWord::of(fluid, static_cast<uint16_t>(kCellsPerBlock - occupied));
}

void fill_fluid_below(ChunkBuffer& buffer, int32_t level, uint8_t fluid) {
  const int32_t top = layers_below(level, buffer.pos().y);
  for (int32_t y = 0; y < top; ++y)
    for (int32_t z = 0; z < 16; ++z)
      for (int32_t x = 0; x < 16; ++x) {
        const uint32_t k = buffer.solid_cells({x, y, z});
        if (k < kCellsPerBlock) buffer.fluid().set(x, y, z, fluid_word(fluid, k));
      }
}

bool reads_height(const Density& density) {
  for (const DensityOp& op : density.ops()) {
    if (op.kind == DensityKind::Noise) return true;
    if (op.kind == DensityKind::Coord && op.axis == 1) return true;
  }
  return false;
}

Result<uint64_t, FillError> fill_fluid_terraced(ChunkBuffer& buffer, uint64_t seed, const TerracedFluidSpec& spec) {
  const ChunkPos pos = buffer.pos();
  const float x0 = static_cast<float>(int64_t{16} * pos.x - 1) + 0.5f;
  const float z0 = static_cast<float>(int64_t{16} * pos.z - 1) + 0.5f;
  const float floor_y = static_cast<float>(int64_t{16} * pos.y);
  const SampleGrid plane{kPlaneSide, 1, kPlaneSide, x0, 0.5f, z0, 1.0f};
  const SampleGrid box{kPlaneSide, 17, kPlaneSide, x0, floor_y, z0, 1.0f};

  if (floor_y >= spec.level->bounds(seed, box).second) return uint64_t{0};
  // An empty plane is enough to stop; the box bounds only decide whether that is an ordinary empty
  // result or an error.
  if (spec.within != nullptr && spec.within->bounds(seed, plane).second <= 0.0f) {
    if (spec.within->bounds(seed, box).second <= 0.0f) return uint64_t{0};
    return FillError::within_reads_height(static_cast<int32_t>(static_cast<uint32_t>(pos.y) * 16u));
  }

  std::vector<float> level(kPlane), within(kPlane, 1.0f);
  DensityScratch scratch;
  if (auto r = spec.level->evaluate_grid(seed, plane, level, scratch); !r.ok()) return FillError(r.error());
  if (spec.within != nullptr) {
    if (auto r = spec.within->evaluate_grid(seed, plane, within, scratch); !r.ok()) return FillError(r.error());
  }

  if (reads_height(*spec.level)) {
    // One step of Aitken's acceleration of h <- level(x, h, z), towards the
    // height at which the field names its own height.
    for (size_t i = 0; i < kPlane; ++i) {
      if (within[i] <= 0.0f || !std::isfinite(level[i])) continue;
      const float v = level[i];
      const float x = static_cast<float>(i % kPlaneSide) + x0;
      const float z = static_cast<float>(i / kPlaneSide) + z0;
      const float c = point(*spec.level, seed, x, v, z, scratch);
      const float d = point(*spec.level, seed, x, c, z, scratch);
      // For level = 12 - 0.5y the plane gives v = 11.75, then c = 6.125, d = 8.9375 and e = -0.5,
      // and the next line lands on 8. When c is very close to v, e = 0 avoids a tiny divisor and
      // leaves d.
      const float e = std::fabs(c - v) > 0.0001f ? (d - c) / (c - v) : 0.0f;
      // The divisor vanishes as e nears 1, so an e of 0.9 or more in size, or NaN, falls back on
      // d.
      level[i] = std::fabs(e) < 0.9f ? (d - c) * e / (1.0f - e) + d : d;
    }
  }

  std::array<Column, kPlane> columns{};
  for (size_t i = 0; i < kPlane; ++i) {
    // A NaN in `within` fails this test too and leaves the column dry. Rounding down turns 10.7
    // into a top of 10.
    if (within[i] > 0.0f && std::isfinite(level[i]))
      columns[i] = {true, saturating_cast<int32_t>(std::floor(static_cast<double>(level[i])))};
  }

  const uint8_t fluid = spec.fluid;
  uint64_t lips = 0;
  for (int32_t z = 0; z < 16; ++z)
    for (int32_t x = 0; x < 16; ++x) {
      const size_t at = size_t(x + 1) + kPlaneSide * size_t(z + 1);
      if (!columns[at].wet) continue;
      const int32_t n = layers_below(columns[at].top, pos.y);
      for (int32_t y = 0; y < n; ++y) {
        const uint32_t k = buffer.solid_cells({x, y, z});
        if (k < kCellsPerBlock) buffer.fluid().set(x, y, z, fluid_word(fluid, k));
      }
      if (!spec.lip) continue;
      bool any = false;
      int32_t highest = 0;
      for (size_t side : {at - 1, at + 1, at - kPlaneSide, at + kPlaneSide}) {
        if (!columns[side].wet) continue;
        // The first wet neighbour replaces the initial 0, because tops may all be negative and 0
        // would then raise lips too high.
        highest = any ? std::max(highest, columns[side].top) : columns[side].top;
        any = true;
      }
      if (!any) continue;
      const int32_t m = layers_below(highest, pos.y);
      // Starting at n keeps lips above this column's own fluid. In cy 0, a top of 3 beside a
      // neighbour's 6 puts lips at y 3, 4 and 5; lower neighbours give an empty range.
      for (int32_t y = n; y < m; ++y) {
        if (buffer.solid_cells({x, y, z}) < kCellsPerBlock) {
          buffer.set_block({x, y, z}, *spec.lip);
          ++lips;
        }
      }
    }
  return lips;
}

}  // namespace varnok
