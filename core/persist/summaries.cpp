// Chunk summary rows. Samples are materials, so like every stored record they
// are kept in the world's numbering and translated at the store's edge.
#include <limits>
#include <string>

#include "core/persist/store.h"

namespace varnok {
namespace {

// A world id with no runtime counterpart becomes the unknown material, so a summary stays readable
// when a material is no longer registered.
ChunkSummary samples_to_runtime(const MaterialTranslation& t, const ChunkSummary& summary) {
  if (t.is_identity) return summary;
  return summary.map_materials([&t](MaterialId world) -> MaterialId {
    auto it = t.to_runtime.find(world);
    return it == t.to_runtime.end() ? kUnknownMaterial : it->second;
  });
}

}  // namespace

// Summaries are derived and lossy already: a material that one side cannot
// number is drawn as the unknown material rather than failing the terrain.
// "engine:unknown" is 1 in every world and in every run.
ChunkSummary samples_to_world(const MaterialTranslation& t, const ChunkSummary& summary) {
  if (t.is_identity) return summary;
  return summary.map_materials([&t](MaterialId runtime) -> MaterialId {
    // The order of the tests matters: the bound is checked before indexing, and the entry is
    // checked for a value before it is read. With three entries, runtime id 7 falls outside and
    // becomes unknown. An entry of 0xFFFF is also treated as having no world id.
    if (runtime < t.to_world.size() && t.to_world[runtime] && *t.to_world[runtime] != 0xFFFF)
      return *t.to_world[runtime];
    return kUnknownMaterial;
  });
}

StoreResult<std::optional<ChunkSummary>> WorldStore::get_summary(std::string_view domain, uint8_t level,
                                                                 ChunkPos pos) {
  auto st = VARNOK_TRY(connection_.prepare(
      "SELECT data FROM chunk_summaries WHERE domain = ?1 AND level = ?2 AND x = ?3 AND y = ?4 AND z = ?5"));
  VARNOK_TRY(st.bind_all({domain, int{level}, pos.x, pos.y, pos.z}));
  // No row is a normal result and gives an empty optional; errors are kept for rows that exist but
  // cannot be used.
  if (!VARNOK_TRY(st.step())) return std::optional<ChunkSummary>{};
  std::vector<uint8_t> data = VARNOK_TRY(st.column_blob(0));

  auto stored = ChunkSummary::decode(data);
  if (!stored.ok()) return StoreError::summary(pos, std::string(domain), level, stored.error().to_error());
  // The level is held both in the row's key and inside the encoded data. A mismatch is reported,
  // since returning the summary would give the caller data at the wrong scale.
  if (stored->level() != level) {
    return StoreError::summary(pos, std::string(domain), level,
                               Error("the row holds a level " + std::to_string(stored->level()) + " summary"));
  }
  return std::optional<ChunkSummary>(samples_to_runtime(translation_, *stored));
}

StoreResult<void> WorldStore::put_summary(std::string_view domain, ChunkPos pos,
                                          std::span<const ChunkSummary> levels) {
  // Everything is encoded before the transaction opens, so a failure here
  // leaves the table untouched.
  std::vector<std::vector<uint8_t>> encoded;
  encoded.reserve(levels.size());
  for (const ChunkSummary& summary : levels) {
    auto bytes = samples_to_world(translation_, summary).encode();
    if (!bytes.ok()) return StoreError::summary(pos, std::string(domain), summary.level(), bytes.error().to_error());
    encoded.push_back(std::move(bytes).value());
  }
  std::vector<EncodedSummary> row;
  // Pairs each level with its bytes by index, which works because the loop above either encoded
  // every level in order or returned.
  for (size_t i = 0; i < levels.size(); ++i) row.push_back({levels[i].level(), encoded[i]});
  const SummaryRow one{pos, row};
  return put_summary_rows(domain, std::span(&one, 1));
}

StoreResult<void> WorldStore::put_summary_rows(std::string_view domain, std::span<const SummaryRow> rows) {
  auto tx = VARNOK_TRY(connection_.begin());
  uint64_t added = 0;
  for (const SummaryRow& row : rows) {
    // An upsert reports one changed row whether it inserts or replaces, so new rows are found by
    // counting before and after. Writing levels 1 to 3 over stored levels 1 and 2 counts 2, then
    // 3, and adds 1.
    int64_t before = VARNOK_TRY(count_chunk_summaries(connection_, domain, row.pos));
    for (const EncodedSummary& level : row.levels) {
      VARNOK_TRY(connection_.execute(
          "INSERT INTO chunk_summaries (domain, level, x, y, z, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
          "ON CONFLICT(domain, level, x, y, z) DO UPDATE SET data = excluded.data",
          {domain, int{level.level}, row.pos.x, row.pos.y, row.pos.z, sqlite::Blob{level.bytes}}));
    }
    int64_t after = VARNOK_TRY(count_chunk_summaries(connection_, domain, row.pos));
    if (after > before) added += static_cast<uint64_t>(after - before);
  }
  VARNOK_TRY(tx.commit());
  // Updated only after the commit, so a failed write leaves the count alone. Comparing with the
  // remaining room avoids an overflowing sum; the count stops at the maximum.
  summary_rows_ = added > std::numeric_limits<uint64_t>::max() - summary_rows_ ? std::numeric_limits<uint64_t>::max()
                                                                              : summary_rows_ + added;
  return {};
}

StoreResult<void> WorldStore::delete_summaries(std::string_view domain, ChunkPos pos) {
  // The level is not part of the condition, so every level at this position goes at once.
  int64_t deleted = VARNOK_TRY(
      connection_.execute("DELETE FROM chunk_summaries WHERE domain = ?1 AND x = ?2 AND y = ?3 AND z = ?4",
                          {domain, pos.x, pos.y, pos.z}));
  auto gone = static_cast<uint64_t>(deleted > 0 ? deleted : 0);
  // Stops at zero: with a count of 2 and 3 rows deleted, plain subtraction would wrap.
  summary_rows_ = gone < summary_rows_ ? summary_rows_ - gone : 0;
  return {};
}

}  // namespace varnok
