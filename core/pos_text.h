// How log fields show a position: "(1, -2, 3)", the same for chunks and blocks.
#pragma once

#include <cstdint>
#include <string>

#include "core/pos.h"

namespace varnok {

inline std::string plain_text(int32_t x, int32_t y, int32_t z) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + ")";
}
inline std::string plain_text(ChunkPos p) { return plain_text(p.x, p.y, p.z); }
inline std::string plain_text(BlockPos p) { return plain_text(p.x, p.y, p.z); }

}  // namespace varnok
