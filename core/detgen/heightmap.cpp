/*
 * Makes a chunk's column heights, either constant or from 2D noise, and fills a chunk buffer with
 * material below them. Noise samples are scaled, cut to integers and offset by the base; the fill
 * then turns each world height into a number of blocks within its own chunk. Scripts can ask a
 * heightmap for its length.
 */
#include "core/detgen/heightmap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/detgen/buffer.h"
#include "core/script/lua.h"
#include "core/numeric.h"

namespace varnok {

int32_t truncate_i32(float v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^31, because the largest int32_t has no exact f32. Values from there on would
  // make the cast undefined; -2^31 itself is representable and passes through to the cast.
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

Heightmap Heightmap::flat(int32_t height) { return Heightmap{std::vector<int32_t>(256, height)}; }

Result<Heightmap, GenError> Heightmap::noise(int32_t cx, int32_t cz, uint64_t seed, const FractalParams& params,
                                             float amplitude, int32_t base) {
  // 16·cx as the 32-bit product, converted to f32.
  const auto times16 = [](int32_t c) { return static_cast<int32_t>(static_cast<uint32_t>(c) << 4); };
  const SamplePlane plane{16, 16, static_cast<float>(times16(cx)), static_cast<float>(times16(cz)), 1.0f, 1.0f};
  std::vector<float> samples(256);
  if (auto r = noise::sample_plane(seed, plane, params, samples); !r.ok()) return std::move(r).error();
  Heightmap out;
  out.heights.resize(256);
  for (size_t k = 0; k < 256; ++k) {
    // Samples are taken over index for index, so the column order is the one sample_plane writes.
    // Truncation comes before the base is added: a product of -2.7 with base 64 gives 62, not 61.
    const int32_t t = truncate_i32(samples[k] * amplitude);
    out.heights[k] = wrapping_add(base, t);
  }
  return out;
}

Result<void, FillError> fill_below_heightmap(ChunkBuffer& buffer, const Heightmap& map, MaterialId material) {
  if (map.heights.size() != FillError::kChunkColumns) return FillError::heightmap_size(map.heights.size());
  // In 64 bits, so that a saturated height far above or below the chunk can
  // never wrap into an empty (or full) column.
  const int64_t base = int64_t{16} * buffer.pos().y;
  for (int32_t z = 0; z < 16; ++z) {
    for (int32_t x = 0; x < 16; ++x) {
      // `d` counts the blocks to fill from the chunk's floor. For a chunk at y = 2 the base is 32,
      // so height 37 fills local y 0 to 4, height 32 fills none, and height 48 or more fills all
      // 16.
      const int64_t d = int64_t{map.heights[size_t(x + 16 * z)]} - base;
      if (d <= 0) continue;
      const int32_t top = static_cast<int32_t>(std::min<int64_t>(d, 16));
      for (int32_t y = 0; y < top; ++y) buffer.set_block({x, y, z}, material);
    }
  }
  return {};
}

namespace {
int heightmap_len(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(lua::check_object<Heightmap>(L, 1).heights.size()));
  return 1;
}
}  // namespace

// Expects the metatable on top of the stack and leaves it there; the method table is popped into
// its `__index`.
void Heightmap::fill_metatable(lua_State* L) {
  lua_createtable(L, 0, 1);
  lua::push_function(L, heightmap_len);
  lua_setfield(L, -2, "len");
  lua_setfield(L, -2, "__index");
}

}  // namespace varnok
