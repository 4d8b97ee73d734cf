// One domain's resident chunks. A chunk is absent, resident and clean, or
// resident and dirty; `dirty` keeps the order in which chunks changed so that
// saving writes the oldest changes first.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/chunk.h"
#include "core/pos.h"
#include "server/world/chunk_table.h"
#include "server/world/pos_order.h"

namespace varnok::world {

struct DomainChunks {
  PosOrder dirty;     // in the order chunks changed
  PosOrder resident;  // in the order chunks became resident
  // Became resident since the tick last took the list, in that order; the
  // tick loads their entities and fluid and lights them.
  std::vector<ChunkPos> arrived;
  ChunkTable chunks;
  // Each resident chunk's blob as last encoded for the wire, copied into every
  // answer until the chunk changes, is replaced or leaves.
  std::unordered_map<ChunkPos, std::vector<uint8_t>> wire_blobs;

  const Chunk* find(ChunkPos pos) const {
    auto it = chunks.find(pos);
    return it == chunks.end() ? nullptr : &it->second;
  }
  bool is_dirty(ChunkPos pos) const { return dirty.contains(pos); }
  // Appends `pos` to `dirty` unless it is there already, and forgets the
  // chunk's wire blob, which no longer matches it.
  void mark_dirty(ChunkPos pos) {
    wire_blobs.erase(pos);
    dirty.insert(pos);
  }
};

}  // namespace varnok::world
