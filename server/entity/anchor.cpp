/*
 * Moves whole chunks out of an offset into its chunk position, or returns the input unchanged and
 * flagged when that would leave the world.
 */
#include "server/entity/anchor.h"

#include <cmath>

#include "core/cells.h"
#include "core/text.h"

namespace varnok {

Anchored reanchor(ChunkPos chunk, const std::array<float, 3>& offset) {
  const int32_t base[3] = {chunk.x, chunk.y, chunk.z};
  int64_t moved[3];
  std::array<float, 3> rest = offset;
  for (int a = 0; a < 3; ++a) {
    // floor rounds negatives down: an offset of -1 gives k = -1 and a rest of kChunkCells - 1.
    const auto k = saturating_cast<int32_t>(std::floor(offset[a] / static_cast<float>(kChunkCells)));
    // Summed in 64 bits, so a saturated k cannot overflow before the edge check.
    moved[a] = int64_t{base[a]} + k;
    if (k != 0) rest[a] = offset[a] - static_cast<float>(kChunkCells) * static_cast<float>(k);
  }
  for (int64_t c : moved) {
    if (c < kWorldEdgeMin || c > kWorldEdgeMax) return {chunk, offset, true};
  }
  return {ChunkPos{static_cast<int32_t>(moved[0]), static_cast<int32_t>(moved[1]), static_cast<int32_t>(moved[2])},
          rest, false};
}

}  // namespace varnok
