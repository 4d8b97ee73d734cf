// A body's position is a chunk plus an offset in cells; after every move the
// whole chunks are taken out of the offset again. The chunk arithmetic is done
// in 64 bits so that a wild offset can never wrap a chunk coordinate round,
// and nothing is anchored beyond the world's edge.
#pragma once

#include <array>
#include <cstdint>

#include "core/pos.h"

namespace varnok {

struct Anchored {
  ChunkPos chunk;
  std::array<float, 3> offset{};
  // The move would have left the anchored range: chunk and offset are the
  // ones given, unchanged.
  bool at_edge = false;
};

// Moves floor(offset / 48) whole chunks from each axis of the offset into the
// chunk, unless a coordinate would end outside the world's edge.
Anchored reanchor(ChunkPos chunk, const std::array<float, 3>& offset);

}  // namespace varnok
