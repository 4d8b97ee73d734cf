/*
 * Computes digging times from the hardness and dominance rules, and tests target cells against
 * reach and the world's edge. Hardness passes through one clamp before it is used, so the times
 * stay finite and positive for anything but air. The functions keep no state and read no chunk, so
 * a target can be judged before its terrain is touched.
 */
#include "server/tick/digging.h"

#include <cmath>
#include <optional>

#include "core/cells.h"
#include "server/entity/anchor.h"

namespace varnok::tick {

namespace {

// Also the divisor's lower bound in the mixed rate, which therefore never divides by zero.
constexpr float kMinHardness = 0.0001f;
constexpr float kSubnodeShare = 2.0f / 27.0f;

std::pair<float, float> rule_of(const BlockRules& rules, MaterialId m) {
  auto it = rules.find(m);
  return it == rules.end() ? std::pair{0.75f, 1.0f} : it->second;
}

// NaN, infinite, zero and negative values all become the minimum.
float usable_hardness(float h) { return std::isfinite(h) && h > kMinHardness ? h : kMinHardness; }

}  // namespace

float sum_cell_properties(const BlockRules& rules, const BlockStateRef& block) {
  if (block.kind != BlockKind::Mixed) {
    if (block.material == kAir) return 0;
    return usable_hardness(rule_of(rules, block.material).first);
  }
  // A block of one material takes that material's own time: summed cell by
  // cell the rates drift by an ulp, and an ulp over a whole tick adds a tick.
  std::optional<MaterialId> only;
  bool one_material = true;
  for (MaterialId m : block.cells->cells) {
    if (m == kAir) continue;
    if (only && *only != m) one_material = false;
    only = m;
  }
  if (!only) return 0;
  if (one_material) return usable_hardness(rule_of(rules, *only).first);

  // With 14 sand cells at 0.5 s and 13 stone at 1.5 s, all of dominance 1, this gives 27 / (28 +
  // 8.67), about 0.74 s.
  float dominance = 0, rate = 0;
  for (MaterialId m : block.cells->cells) {
    if (m == kAir) continue;
    auto [h, d] = rule_of(rules, m);
    const float d_used = std::isfinite(d) && d > 0 ? d : 1.0f;
    dominance += d_used;
    rate += d_used / usable_hardness(h);
  }
  return rate > 0 ? dominance / rate : 0;
}

float subnode_seconds(const BlockRules& rules, MaterialId material) {
  return usable_hardness(rule_of(rules, material).first) * kSubnodeShare;
}

bool in_reach(ChunkPos chunk, const std::array<float, 3>& offset, const std::array<int32_t, 3>& cell) {
  const int32_t origin[3] = {chunk.x, chunk.y, chunk.z};
  double sum = 0;
  for (int a = 0; a < 3; ++a) {
    // Doubles, because near cell 180000 a float moves in steps of 1/64.
    const double d = static_cast<double>(cell[a]) + 0.5 - (static_cast<double>(origin[a]) * 48.0 + offset[a]);
    sum += d * d;
  }
  return sum <= kDigReachSquared;
}

bool inside_world(const std::array<int32_t, 3>& cell) {
  for (int32_t c : cell) {
    // Rounds down, so cell -1 falls in chunk -1 and not in chunk 0.
    const int32_t chunk = floor_div(c, kChunkCells);
    if (chunk < kWorldEdgeMin || chunk > kWorldEdgeMax) return false;
  }
  return true;
}

}  // namespace varnok::tick
