// Ground cover: runs of cells stood on every surface the buffer already holds
// (grass, ferns, flowers). The buffer knows exactly where its surfaces are,
// which a density cannot.
#pragma once

#include <cstdint>

#include "core/cells.h"
#include "core/detgen/buffer.h"
#include "core/detgen/density.h"
#include "core/detgen/gen_error.h"
#include "core/error.h"

namespace varnok {

inline constexpr uint32_t kMaxCoverCells = 9;

// Stands a run of up to `cells` (1..9) cells of `material` on every empty
// cell over a ground cell (not air, not passable). Runs of more than three
// cells carry into the blocks above, up to the chunk's ceiling. Where `take`
// is given, a run stands only where its value at the run's base cell is not
// at most 0. An evaluation error of `take` ends the fill; blocks already
// written keep their cover.
Result<void, GenError> fill_cover(ChunkBuffer& buffer, MaterialId material, uint32_t cells, const Density* take,
                                  uint64_t seed);

}  // namespace varnok
