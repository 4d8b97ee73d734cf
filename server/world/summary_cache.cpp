/*
 * Keeps encoded summaries by domain, chunk and level, with a running total of their sizes that
 * must match what the maps hold. Each replacement or removal therefore subtracts the old sizes
 * before the entry goes.
 */
#include "server/world/summary_cache.h"

#include <utility>

namespace varnok::world {

namespace {

bool kept_level(uint8_t level) { return level >= 1 && level <= 5; }

}  // namespace

const std::vector<uint8_t>* SummaryCache::find(std::string_view domain, ChunkPos pos, uint8_t level) const {
  if (!kept_level(level)) return nullptr;
  auto d = domains_.find(domain);
  if (d == domains_.end()) return nullptr;
  auto it = d->second.find(pos);
  if (it == d->second.end()) return nullptr;
  // Levels 1 to 5 use slots 0 to 4. An empty slot means nothing is kept, which is why `put`
  // refuses empty bytes.
  const std::vector<uint8_t>& bytes = it->second[level - 1];
  return bytes.empty() ? nullptr : &bytes;
}

void SummaryCache::put(std::string_view domain, ChunkPos pos, uint8_t level, std::vector<uint8_t> bytes) {
  if (!kept_level(level) || bytes.empty() || bytes.size() > max_bytes_) return;
  auto d = domains_.find(domain);
  if (d != domains_.end()) {
    // Subtracted before the bound is tested, so replacing 10 bytes with 10 in a full cache of 100
    // gives 90 + 10 and clears nothing.
    if (auto it = d->second.find(pos); it != d->second.end()) bytes_ -= it->second[level - 1].size();
  }
  if (bytes_ + bytes.size() > max_bytes_) {
    domains_.clear();
    bytes_ = 0;
    // Clearing the map invalidates the iterator, so it is reset and the domain is added again
    // below.
    d = domains_.end();
  }
  if (d == domains_.end()) d = domains_.emplace(std::string(domain), Chunks{}).first;
  bytes_ += bytes.size();
  d->second[pos][level - 1] = std::move(bytes);
}

void SummaryCache::put_pyramid(std::string_view domain, ChunkPos pos, const SummaryPyramid& pyramid) {
  for (const SummaryLevel& l : pyramid) put(domain, pos, l.level, l.bytes);
}

// Adjusts only the total; the caller erases the entry afterwards.
void SummaryCache::drop(const Levels& levels) {
  for (const std::vector<uint8_t>& bytes : levels) bytes_ -= bytes.size();
}

void SummaryCache::forget(std::string_view domain, ChunkPos pos) {
  auto d = domains_.find(domain);
  if (d == domains_.end()) return;
  auto it = d->second.find(pos);
  if (it == d->second.end()) return;
  drop(it->second);
  d->second.erase(it);
}

void SummaryCache::forget_domain(std::string_view domain) {
  auto d = domains_.find(domain);
  if (d == domains_.end()) return;
  for (const auto& [pos, levels] : d->second) drop(levels);
  domains_.erase(d);
}

}  // namespace varnok::world
