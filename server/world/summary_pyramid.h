// A chunk's built summary pyramid (levels 1 to 5), as generation workers and
// the summary path make it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/lod.h"

namespace varnok::world {

// One level of a built pyramid: the summary in runtime materials and its
// encoding in the world's numbering, as it is stored and as clients are sent it.
struct SummaryLevel {
  uint8_t level = 0;
  ChunkSummary summary;
  std::vector<uint8_t> bytes;
};
using SummaryPyramid = std::vector<SummaryLevel>;

}  // namespace varnok::world
