// Standing fluid as generation lays it: a sea below one height, and terraced
// pools whose surface a density gives per column, held in place by lip blocks.
// A block takes as much fluid as its terrain leaves room for, so shorelines
// follow the terrain without being described.
#pragma once

#include <cstdint>
#include <optional>

#include "core/cells.h"
#include "core/detgen/buffer.h"
#include "core/detgen/density.h"
#include "core/detgen/gen_error.h"
#include "core/error.h"

namespace varnok {

// The word of fluid `fluid` in a block with `occupied` (< 27) cells taken.
FluidWord fluid_word(uint8_t fluid, uint32_t occupied);

// Every block of the chunk below world height `level` that is not whole gets
// fluid `fluid` in its free cells, replacing the word it held.
void fill_fluid_below(ChunkBuffer& buffer, int32_t level, uint8_t fluid);

struct TerracedFluidSpec {
  const Density* level = nullptr;   // world heights of the surface, per column
  const Density* within = nullptr;  // where fluid may stand; none for everywhere
  uint8_t fluid = 0;
  std::optional<MaterialId> lip;
};

// Whether a program's value can change with y.
bool reads_height(const Density& density);

// Fills each column below its own surface and, with a lip material, makes the
// blocks up to a higher neighbour's surface whole. Returns the lip blocks
// written. Fails only before its first write.
Result<uint64_t, FillError> fill_fluid_terraced(ChunkBuffer& buffer, uint64_t seed, const TerracedFluidSpec& spec);

}  // namespace varnok
