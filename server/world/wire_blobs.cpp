/*
 * Stores blobs in two levels, by domain name and then by position, and compares a chunk with the
 * stored copy of its contents at each lookup. `keep` takes that copy and at intervals runs
 * `sweep`, which asks the caller's callback about each entry. Both `drop` and `sweep` remove a
 * domain left without entries.
 */
#include "server/world/wire_blobs.h"

#include <algorithm>
#include <cstring>

namespace varnok::world {
namespace {

// Whether the chunk holds exactly the stored contents: the palette slot for
// slot, the index words at the same width, and the mixed table.
bool holds(const Chunk& chunk, const ChunkParts& contents) {
  std::span<const PaletteSlot> palette = chunk.palette();
  if (palette.size() != contents.palette.size()) return false;
  for (size_t i = 0; i < palette.size(); ++i) {
    // Slot order and `refs` count too, so equal blocks behind a different palette do not match.
    if (!(StoredSlot{palette[i].state, palette[i].refs} == contents.palette[i])) return false;
  }
  std::span<const uint64_t> words = chunk.indices().words();
  // The sizes must agree before `memcmp`, which reads the same number of bytes from both sides.
  if (chunk.indices().width() != contents.width || words.size() != contents.words.size()) return false;
  if (!words.empty() && std::memcmp(words.data(), contents.words.data(), words.size_bytes()) != 0) return false;
  return chunk.mixed().cells() == contents.mixed_cells && chunk.mixed().free() == contents.mixed_free;
}

}  // namespace

WireBlobs::Blob WireBlobs::find(std::string_view domain, ChunkPos pos, const Chunk& chunk) const {
  auto d = domains_.find(domain);
  if (d == domains_.end()) return nullptr;
  auto it = d->second.find(pos);
  if (it == d->second.end() || !holds(chunk, it->second.contents)) return nullptr;
  return it->second.blob;
}

void WireBlobs::keep(std::string_view domain, ChunkPos pos, const Chunk& chunk, Blob blob, const Resident& resident) {
  auto d = domains_.find(domain);
  if (d == domains_.end()) d = domains_.emplace(std::string(domain), DomainEntries{}).first;
  d->second.insert_or_assign(pos, Entry{chunk.parts(), std::move(blob)});
  // Replacing an entry counts as well: the 256th call since the last sweep starts the next one.
  if (++since_sweep_ >= kSweepEvery) sweep(resident);
}

void WireBlobs::drop(std::string_view domain, ChunkPos pos) {
  auto d = domains_.find(domain);
  if (d == domains_.end()) return;
  d->second.erase(pos);
  if (d->second.empty()) domains_.erase(d);
}

size_t WireBlobs::size() const {
  size_t n = 0;
  for (const auto& [name, entries] : domains_) n += entries.size();
  return n;
}

void WireBlobs::sweep(const Resident& resident) {
  since_sweep_ = 0;
  for (auto d = domains_.begin(); d != domains_.end();) {
    // `resident` runs while the map is being walked, so it must not call back into this object to
    // keep or drop entries.
    std::erase_if(d->second, [&](const auto& entry) { return !resident(d->first, entry.first); });
    d = d->second.empty() ? domains_.erase(d) : std::next(d);
  }
}

}  // namespace varnok::world
