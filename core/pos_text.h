// How log fields show a position: "(1, -2, 3)", the same for chunks and blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/pos.h"

namespace varnok {

inline std::string plain_text(int32_t x, int32_t y, int32_t z) {
  char text[48];  // "(-2147483648, -2147483648, -2147483648)" is 39
  const int n = std::snprintf(text, sizeof text, "(%d, %d, %d)", x, y, z);
  return std::string(text, static_cast<std::size_t>(n));
}
inline std::string plain_text(ChunkPos p) { return plain_text(p.x, p.y, p.z); }
inline std::string plain_text(BlockPos p) { return plain_text(p.x, p.y, p.z); }

}  // namespace varnok
