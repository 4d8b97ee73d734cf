// Scattering structures (trees, rocks, huts) over the ground across chunk
// edges without state shared between chunks: the ground is cut into squares,
// each square decides from a stream of its own whether it holds a structure,
// where, and which; every chunk a structure reaches asks the same square, finds
// the same surface, and keeps the part that lands inside itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/detgen/buffer.h"
#include "core/detgen/density.h"
#include "core/detgen/gen_error.h"
#include "core/detgen/schematic.h"
#include "core/error.h"

namespace varnok {

struct ScatterSpec {
  static constexpr uint32_t kMaxCell = 64;

  const Density* depth = nullptr;  // positive in the ground
  const Density* stand = nullptr;  // where present, structures stand only where it is positive
  // Drawn uniformly; a schematic listed twice is twice as likely.
  std::vector<std::shared_ptr<const Schematic>> schematics;
  uint32_t cell = 4;    // side of a square in blocks, 1..64
  float chance = 1.0f;  // 0..1, or NaN (never)
  int64_t salt = 0;
  int32_t sink = 1;  // blocks the root sits below the block over the surface
};

// Stamps every structure that reaches this chunk and returns how many
// placements landed at least one entry here. An evaluation error ends the
// scatter; structures stamped before it stay.
Result<uint64_t, GenError> scatter(ChunkBuffer& buffer, uint64_t seed, const ScatterSpec& spec);

// Stamps `schematic` with its root at world block (rx, ry, rz), keeping only
// the entries inside the buffer's chunk. Whether any landed.
bool stamp_into(ChunkBuffer& buffer, const Schematic& schematic, int64_t rx, int64_t ry, int64_t rz);

}  // namespace varnok
