/*
 * Moves entities between memory and the store's entities table. Rows are grouped by domain,
 * encoded, and written with one transaction for each domain, and a failure hands back the indices
 * of what was not written. The two callers that start from ServerEntities use those indices to
 * restore what collecting or taking had removed from memory's books: one marks the chunks dirty
 * again, the other puts the entities back. Stored entities have to be adopted before their chunk
 * is saved, since a save deletes the chunk's old rows first.
 */
#include "server/entity/entity_save.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "core/persist/entities.h"

namespace varnok::handle {

namespace {

constexpr const char* kClearRows =
    "DELETE FROM entities\n"
    "                 WHERE domain = ?1 AND chunk_x = ?2 AND chunk_y = ?3 AND chunk_z = ?4";
constexpr const char* kAddRow =
    "INSERT INTO entities (domain, chunk_x, chunk_y, chunk_z, version, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

struct EncodedChunk {
  ChunkPos chunk;
  std::vector<std::vector<uint8_t>> records;
};

// Returns the number of rows inserted for one domain. An early return after begin() leaves the
// transaction uncommitted, so the deletes already made are rolled back with it.
StoreResult<uint64_t> write_domain(WorldStore& store, const std::string& domain,
                                   const std::vector<size_t>& indices, std::span<const ChunkEntityRows> rows) {
  // Encoded in full before the transaction, so a record that cannot be named
  // on disk never opens one.
  std::vector<EncodedChunk> encoded;
  encoded.reserve(indices.size());
  uint64_t count = 0;
  for (size_t i : indices) {
    const ChunkEntityRows& row = rows[i];
    EncodedChunk chunk{row.chunk, {}};
    for (const Entity& entity : row.entities) {
      auto record = VARNOK_TRY(EntityRecord::encode(entity, store, domain, row.chunk));
      chunk.records.push_back(record.bytes());
    }
    count += chunk.records.size();
    encoded.push_back(std::move(chunk));
  }
  sqlite::Connection& db = store.connection();
  auto tx = VARNOK_TRY(db.begin());
  for (const EncodedChunk& chunk : encoded) {
    const ChunkPos p = chunk.chunk;
    // Runs for a chunk without records too; that is how a chunk whose last entity has gone loses
    // its stored rows.
    VARNOK_TRY(db.execute(kClearRows, {domain, p.x, p.y, p.z}));
    for (const auto& bytes : chunk.records) {
      VARNOK_TRY(db.execute(kAddRow, {domain, p.x, p.y, p.z, int{EntityRecord::kVersion}, sqlite::Blob{bytes}}));
    }
  }
  VARNOK_TRY(tx.commit());
  return count;
}

}  // namespace

StoreResult<uint64_t> save_entities(world::ServerWorld& world, std::span<const ChunkEntityRows> rows,
                                    std::vector<size_t>* unwritten) {
  // The ordered map gives the domains in byte order, while each list keeps the input order: rows
  // for zz, aa, zz become aa {1} and zz {0, 2}.
  std::map<std::string, std::vector<size_t>> by_domain;
  for (size_t i = 0; i < rows.size(); ++i) by_domain[rows[i].domain].push_back(i);

  uint64_t total = 0;
  for (auto it = by_domain.begin(); it != by_domain.end(); ++it) {
    const auto start = std::chrono::steady_clock::now();
    auto written = write_domain(world.store(), it->first, it->second, rows);
    const auto end = std::chrono::steady_clock::now();
    // Recorded before the result is looked at, so a failed write is timed as well.
    world.store_calls().record("save entities", start, end > start ? end - start : std::chrono::nanoseconds{0});
    if (!written) {
      if (unwritten != nullptr) {
        unwritten->clear();
        // Starts at the failing domain itself, because none of its chunks was committed.
        for (auto rest = it; rest != by_domain.end(); ++rest)
          unwritten->insert(unwritten->end(), rest->second.begin(), rest->second.end());
        // Back to input order: {0, 2} from the failing domain and {1} from a later one become {0,
        // 1, 2}.
        std::sort(unwritten->begin(), unwritten->end());
      }
      return std::move(written).error();
    }
    total += *written;
  }
  return total;
}

StoreResult<void> load_chunk_entities(world::ServerWorld& world, ServerEntities& entities, std::string_view domain,
                                      ChunkPos chunk) {
  auto stored = VARNOK_TRY(
      world.store_calls().timed("load entities", [&] { return world.store().load_entities(domain, chunk); }));
  // If the chunk is already adopted, spawn drops these records, so a repeated load does not double
  // its entities.
  entities.spawn(domain, chunk, std::move(stored));
  return {};
}

StoreResult<uint64_t> save_dirty_entities(world::ServerWorld& world, ServerEntities& entities) {
  // Copied: adopting changes the waiting sets.
  const ServerEntities::ChunkSets waiting = entities.waiting_chunks();
  std::optional<StoreError> failed;
  for (const auto& [domain, chunks] : waiting) {
    for (ChunkPos chunk : chunks) {
      auto loaded = load_chunk_entities(world, entities, domain, chunk);
      // A chunk that cannot be read stays waiting; the others still save.
      if (!loaded && !failed) failed = std::move(loaded).error();
    }
  }
  // Must follow the loads: adopting a chunk moves it from waiting to dirty, so its stored and its
  // new entities are collected together. This call also clears the dirty marks.
  const std::vector<ChunkEntityRows> rows = entities.collect_snapshots();
  std::vector<size_t> unwritten;
  auto saved = save_entities(world, rows, &unwritten);
  if (!saved) {
    // Without this the chunks would count as saved, their marks having gone with the snapshot.
    for (size_t i : unwritten) entities.mark_chunk_dirty(rows[i].domain, rows[i].chunk);
    return saved;
  }
  // The other chunks are written by now, but the first read failure is still reported instead of
  // the row count.
  if (failed) return *std::move(failed);
  return saved;
}

StoreResult<uint64_t> save_taken_entities(world::ServerWorld& world, ServerEntities& entities,
                                          std::vector<ChunkEntityRows> rows) {
  std::vector<size_t> unwritten;
  auto saved = save_entities(world, rows, &unwritten);
  if (!saved) {
    std::vector<ChunkEntityRows> keep;
    keep.reserve(unwritten.size());
    // save_entities only viewed the rows, so they are still whole here, and each index occurs
    // once.
    for (size_t i : unwritten) keep.push_back(std::move(rows[i]));
    entities.put_back(std::move(keep));
  }
  return saved;
}

}  // namespace varnok::handle
