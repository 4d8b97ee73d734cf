// The chunk blobs sent to clients: a resident chunk is encoded once for its
// current contents and the blob is shared by every request for it until the
// chunk changes. An entry keeps the contents it was made from and is only
// served for a chunk that still holds them, so a chunk changed by any path
// is encoded afresh; entries of chunks no longer resident are swept away.
// Used by chunk serving on the simulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/chunk.h"
#include "core/pos.h"

namespace varnok::world {

class WireBlobs {
 public:
  using Blob = std::shared_ptr<const std::vector<uint8_t>>;
  // Whether the chunk at a position of a domain is still resident.
  using Resident = std::function<bool(std::string_view domain, ChunkPos pos)>;

  // The blob made from exactly the contents `chunk` holds now, or none.
  Blob find(std::string_view domain, ChunkPos pos, const Chunk& chunk) const;
  // Keeps `blob` as the encoding of what `chunk` holds now. Every so many
  // entries kept, those whose chunk is no longer resident are dropped.
  void keep(std::string_view domain, ChunkPos pos, const Chunk& chunk, Blob blob, const Resident& resident);
  void drop(std::string_view domain, ChunkPos pos);
  size_t size() const;

 private:
  // Entries kept between two sweeps.
  static constexpr uint32_t kSweepEvery = 256;

  struct Entry {
    ChunkParts contents;
    Blob blob;
  };
  using DomainEntries = std::unordered_map<ChunkPos, Entry>;

  void sweep(const Resident& resident);

  std::map<std::string, DomainEntries, std::less<>> domains_;
  uint32_t since_sweep_ = 0;
};

}  // namespace varnok::world
