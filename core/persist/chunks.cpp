// Chunk rows: blobs in this world's material numbering. Writing them is the
// server world's own save batch; the store only loads and encodes.
#include <string>

#include "core/chunk_blob.h"
#include "core/persist/store.h"

namespace varnok {

StoreResult<std::optional<Chunk>> WorldStore::load_chunk(std::string_view domain, ChunkPos pos) {
  auto st = VARNOK_TRY(connection_.prepare("SELECT data FROM chunks WHERE domain = ?1 AND x = ?2 AND y = ?3 AND z = ?4"));
  VARNOK_TRY(st.bind_all({domain, pos.x, pos.y, pos.z}));
  if (!VARNOK_TRY(st.step())) return std::optional<Chunk>{};
  std::vector<uint8_t> blob = VARNOK_TRY(st.column_blob(0));
  auto chunk = chunk::decode_blob(pos, blob, translation_, dictionaries_);
  if (!chunk.ok()) return StoreError::chunk(pos, std::string(domain), std::move(chunk).error());
  return std::optional<Chunk>(std::move(chunk).value());
}

StoreResult<std::vector<uint8_t>> WorldStore::encode_chunk(std::string_view domain, ChunkPos pos,
                                                           const Chunk& chunk) const {
  const BlobDictionary* dictionary = dictionaries_.empty() ? nullptr : &dictionaries_.front();
  auto blob = chunk::encode_blob(chunk, translation_, dictionary);
  if (!blob.ok()) return StoreError::chunk(pos, std::string(domain), std::move(blob).error());
  return std::move(blob).value();
}

}  // namespace varnok
