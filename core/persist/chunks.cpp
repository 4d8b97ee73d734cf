// Chunk rows: blobs in this world's material numbering.
#include <string>

#include "core/chunk_blob.h"
#include "core/persist/store.h"

namespace varnok {

StoreResult<std::optional<Chunk>> WorldStore::load_chunk(std::string_view domain, ChunkPos pos) {
  auto st = VARNOK_TRY(connection_.prepare("SELECT data FROM chunks WHERE domain = ?1 AND x = ?2 AND y = ?3 AND z = ?4"));
  VARNOK_TRY(st.bind_all({domain, pos.x, pos.y, pos.z}));
  // A missing row is a success with an empty value, so callers can tell it from a row that exists
  // but does not decode.
  if (!VARNOK_TRY(st.step())) return std::optional<Chunk>{};
  std::vector<uint8_t> blob = VARNOK_TRY(st.column_blob(0));
  auto chunk = chunk::decode_blob(pos, blob, translation_, dictionaries_);
  if (!chunk.ok()) return StoreError::chunk(pos, std::string(domain), std::move(chunk).error());
  return std::optional<Chunk>(std::move(chunk).value());
}

StoreResult<std::vector<uint8_t>> WorldStore::encode_chunk(std::string_view domain, ChunkPos pos,
                                                           const Chunk& chunk) const {
  // New blobs use the first dictionary, or none when the list is empty; load_chunk passes the
  // whole list, so blobs naming another one can still be decoded.
  const BlobDictionary* dictionary = dictionaries_.empty() ? nullptr : &dictionaries_.front();
  auto blob = chunk::encode_blob(chunk, translation_, dictionary);
  if (!blob.ok()) return StoreError::chunk(pos, std::string(domain), std::move(blob).error());
  return std::move(blob).value();
}

// Both loops run in one transaction, and a failing statement returns before the commit. If a
// position occurs twice in rows, the later blob wins and its summaries are counted once, as the
// second delete finds none.
StoreResult<uint64_t> WorldStore::save_chunk_rows(std::string_view domain, std::span<const ChunkRow> rows) {
  auto tx = VARNOK_TRY(connection_.begin());
  for (const ChunkRow& row : rows) {
    VARNOK_TRY(connection_.execute(
        "INSERT INTO chunks (domain, x, y, z, version, data)\n"
        "    VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
        "    ON CONFLICT(domain, x, y, z) DO UPDATE SET version = excluded.version,\n"
        "    data = excluded.data",
        {domain, row.pos.x, row.pos.y, row.pos.z, 1, sqlite::Blob{row.blob}}));
  }
  uint64_t gone = 0;
  for (const ChunkRow& row : rows) {
    int64_t deleted = VARNOK_TRY(
        connection_.execute("DELETE FROM chunk_summaries WHERE domain = ?1 AND x = ?2 AND y = ?3 AND z = ?4",
                            {domain, row.pos.x, row.pos.y, row.pos.z}));
    gone += static_cast<uint64_t>(deleted > 0 ? deleted : 0);
  }
  VARNOK_TRY(tx.commit());
  // Lowered only after the commit, so a failed save leaves the count as it was. It stops at zero:
  // 3 deleted from a count of 2 gives 0 instead of wrapping around.
  summary_rows_ = gone < summary_rows_ ? summary_rows_ - gone : 0;
  return gone;
}

}  // namespace varnok
