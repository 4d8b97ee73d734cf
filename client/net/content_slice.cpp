/*
 * Joins pushed assets slice by slice, keyed by content hash. The size limit is checked first, then
 * the slice is decompressed, and only then is its offset compared with what is held. So a slice
 * that will not decompress leaves earlier bytes in place, while a wrong offset or too many
 * unfinished bytes drops the entry. A finished asset passes through the cache before it reaches
 * `arrived`.
 */
#include "client/net/content_slice.h"

#include "core/compress.h"

namespace varnok::client::net {

Result<SliceOutcome, std::string> accept_content_slice(ContentAssets& assets, const cache::ContentCache& cache,
                                                       const wire::ServerMessage::ContentChunk& chunk) {
  if (chunk.total > cache::kMaxItemBytes) {
    return Err{"the server offered a " + std::to_string(chunk.total) + "-byte asset, over the " +
               std::to_string(cache::kMaxItemBytes) +
               "-byte limit; it was refused before anything was allocated for it."};
  }
  const ContentHash hash{chunk.hash};
  auto held_entry = assets.partial.find(hash);
  const uint64_t held = held_entry == assets.partial.end() ? 0 : held_entry->second.size();
  // Held 4000 of 4096 leaves room for 96. The total comes with each slice, so a later, smaller one
  // must give zero here and not wrap round.
  const uint64_t room = chunk.total > held ? chunk.total - held : 0;

  auto bytes = zstd::decompress_stream(chunk.data, static_cast<std::size_t>(room));
  if (!bytes.ok()) return Err{"the server sent a content slice that would not decompress: " + bytes.error().message()};

  if (held_entry == assets.partial.end()) held_entry = assets.partial.try_emplace(hash).first;
  std::vector<uint8_t>& joined = held_entry->second;
  // An entry made just above is empty, so a first slice must have offset 0.
  if (joined.size() != chunk.offset) {
    assets.partial.erase(held_entry);
    return Err{"the server sent content slices out of order (offset " + std::to_string(chunk.offset) + " with " +
               std::to_string(held) + " bytes held); that asset was discarded."};
  }
  uint64_t others = 0;
  for (const auto& [other, bytes_held] : assets.partial) {
    if (other != hash) others += bytes_held.size();
  }
  if (others + held + bytes.value().size() > kMaxPartialBytes) {
    assets.partial.erase(held_entry);
    return Err{"the server sent slices of more unfinished assets than the " + std::to_string(kMaxPartialBytes) +
               " bytes a client holds for them; that asset was discarded."};
  }
  if (joined.empty()) {
    joined = std::move(bytes).value();
  } else {
    joined.insert(joined.end(), bytes.value().begin(), bytes.value().end());
  }
  if (joined.size() < chunk.total) return SliceOutcome::Incomplete;

  // `joined` refers into the map entry, so the bytes must move out before the erase.
  std::vector<uint8_t> whole = std::move(joined);
  assets.partial.erase(held_entry);
  if (auto stored = cache.put(hash, whole); !stored.ok()) {
    return Err{"a server-pushed asset was rejected: " + stored.error().message()};
  }
  assets.arrived.insert_or_assign(hash, std::move(whole));
  return SliceOutcome::Complete;
}

}  // namespace varnok::client::net
