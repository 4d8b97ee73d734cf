// One chunk's column heights, as scripts hold them, and the fill below them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cells.h"
#include "core/detgen/gen_error.h"
#include "core/detgen/noise.h"
#include "core/error.h"

struct lua_State;

namespace varnok {

class ChunkBuffer;

// World block heights, one per column of a chunk, column (x, z) at index
// x + 16·z. Immutable once made; it belongs to the Lua state that made it.
// A height h puts the column's blocks below world y = h under the surface.
struct Heightmap {
  static constexpr const char* kLuaName = "Heightmap";
  std::vector<int32_t> heights;

  // `height` in all 256 columns.
  static Heightmap flat(int32_t height);
  // 2D fractal noise over the chunk's columns at block corners, seeded by the
  // world seed unchanged: base + trunc(sample · amplitude) per column.
  static Result<Heightmap, GenError> noise(int32_t cx, int32_t cz, uint64_t seed, const FractalParams& params,
                                           float amplitude, int32_t base);

  // The method table of the script handle.
  static void fill_metatable(lua_State* L);
};

// f32 to i32 by truncation toward zero, saturating at the ends, NaN giving 0.
int32_t truncate_i32(float v);

// Writes `material` over every block of the chunk below its column's height,
// whole (all 27 cells when the buffer is expanded). A heightmap of another
// length is refused before anything is written.
Result<void, FillError> fill_below_heightmap(ChunkBuffer& buffer, const Heightmap& map, MaterialId material);

}  // namespace varnok
