/*
 * Marking a chunk drops its wire blob even when already dirty, as one may have been encoded since.
 */
#include "server/world/domain_chunks.h"

#include <algorithm>

namespace varnok::world {

bool DomainChunks::is_dirty(ChunkPos pos) const {
  return std::find(dirty.begin(), dirty.end(), pos) != dirty.end();
}

void DomainChunks::mark_dirty(ChunkPos pos) {
  wire_blobs.erase(pos);
  if (!is_dirty(pos)) dirty.push_back(pos);
}

}  // namespace varnok::world
