// The encoded summaries of chunks whose stored summaries are current, kept so
// that a summary asked for again is answered without a store read, a decode
// and a new encoding. Players near one another ask for the same far chunks at
// the same levels, each of them once, so one encoding serves them all.
//
// It mirrors the stored rows: whatever deletes a chunk's stored summaries
// forgets the chunk here too. It holds at most `max_bytes` of summaries; when
// a new one would pass that, everything kept goes and filling starts again
// (a miss only costs the store read it would have cost anyway).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/pos.h"
#include "server/world/summary_pyramid.h"

namespace varnok::world {

class SummaryCache {
 public:
  static constexpr size_t kDefaultMaxBytes = 4 * 1024 * 1024;

  explicit SummaryCache(size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

  // The bytes kept for that level, or null.
  const std::vector<uint8_t>* find(std::string_view domain, ChunkPos pos, uint8_t level) const;
  // Keeps one level's bytes, replacing what was kept for it. Levels outside 1
  // to 5 and empty bytes are not kept.
  void put(std::string_view domain, ChunkPos pos, uint8_t level, std::vector<uint8_t> bytes);
  // Every level of the pyramid.
  void put_pyramid(std::string_view domain, ChunkPos pos, const SummaryPyramid& pyramid);
  void forget(std::string_view domain, ChunkPos pos);
  void forget_domain(std::string_view domain);

  // The summary bytes kept, over all domains and levels.
  size_t bytes() const { return bytes_; }

 private:
  using Levels = std::array<std::vector<uint8_t>, 5>;
  using Chunks = std::unordered_map<ChunkPos, Levels>;

  void drop(const Levels& levels);

  size_t max_bytes_;
  size_t bytes_ = 0;
  std::map<std::string, Chunks, std::less<>> domains_;
};

}  // namespace varnok::world
