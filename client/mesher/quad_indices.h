// The index pattern every chunk mesh is drawn with: two triangles per quad of four vertices.
#pragma once

#include <cstdint>
#include <vector>

namespace varnok::client::mesher {

// 6n indices: 4k, 4k + 1, 4k + 2, 4k, 4k + 2, 4k + 3 for quad k, each saturating at the
// largest 32-bit value.
std::vector<uint32_t> quad_indices(uint64_t quads);

}  // namespace varnok::client::mesher
