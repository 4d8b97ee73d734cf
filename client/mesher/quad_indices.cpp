/*
 * Expands a quad count into triangle indices, so quad 1 gives 4, 5, 6, 4, 6, 7.
 */
#include "client/mesher/quad_indices.h"

#include <algorithm>

namespace varnok::client::mesher {

std::vector<uint32_t> quad_indices(uint64_t quads) {
  std::vector<uint32_t> indices;
  indices.reserve(quads * 6);
  // Clamping in 64 bits keeps a large index from wrapping onto early vertices.
  auto index = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); };
  for (uint64_t k = 0; k < quads; ++k) {
    uint64_t base = 4 * k;
    for (uint64_t corner : {0, 1, 2, 0, 2, 3}) indices.push_back(index(base + corner));
  }
  return indices;
}

}  // namespace varnok::client::mesher
