/*
 * Turns mod values and plans into bytes and back, and runs the WorldStore operations on the tables
 * that hold them. Key/value changes go straight to the world in one transaction. The state of a
 * whole save can instead be collected in temporary tables by one or more stage_mod_state calls and
 * then moved over by commit_staged_mod_state, which first checks that the expected number of rows
 * arrived. A direct player save in between calls supersede_staged_player, so that the older staged
 * record does not overwrite it. Plans are stored as compressed frames and are checked again when
 * loaded.
 */
#include "core/persist/mod_data.h"

#include <sqlite3.h>

#include <bit>
#include <cstring>
#include <string>

#include "core/compress.h"
#include "core/log.h"
#include "core/persist/store.h"
#include "core/wire/compact.h"

namespace varnok {

namespace {

constexpr std::string_view kLogTarget = "varnok_core::persist";

// The kinds of a stored value, by variant index.
enum : uint32_t { kText = 0, kNumber = 1, kFlag = 2, kKinds = 3 };

}  // namespace

// The variant's index is the tag on disk, so the order of the alternatives in StorageValue is part
// of the format: swapping two of them would make existing rows decode as the wrong type. A new
// kind belongs at the end, with its own branch here and in decode_storage_value, and with kKinds
// raised.
std::vector<uint8_t> encode_storage_value(const StorageValue& value) {
  wire::Writer w;
  w.write_variant(static_cast<uint32_t>(value.index()));
  if (const auto* text = std::get_if<std::string>(&value)) {
    w.write_string(*text);
  } else if (const auto* number = std::get_if<double>(&value)) {
    w.write_f64(*number);
  } else {
    w.write_bool(std::get<bool>(value));
  }
  return w.take();
}

Result<StorageValue, wire::WireError> decode_storage_value(std::span<const uint8_t> bytes) {
  wire::Reader r(bytes);
  // A tag of kKinds or above is refused by read_variant, which leaves the default branch to kFlag
  // alone.
  switch (VARNOK_TRY(r.read_variant(kKinds))) {
    case kText: return StorageValue(VARNOK_TRY(r.read_string()));
    case kNumber: return StorageValue(VARNOK_TRY(r.read_f64()));
    default: return StorageValue(VARNOK_TRY(r.read_bool()));
  }
}

// The order and width of these writes are the format, and nothing in the bytes marks a layout
// version, so decode_plan has to read the same fields in the same order. A cell refers to its
// material by position in the names list, which is why that list must keep its order.
std::vector<uint8_t> encode_plan(const Plan& plan) {
  wire::Writer w;
  w.write_u16(plan.size_x);
  w.write_u16(plan.size_y);
  w.write_u16(plan.size_z);
  w.write_list_len(plan.names.size());
  for (const std::string& name : plan.names) w.write_string(name);
  w.write_list_len(plan.cells.size());
  for (const PlanCell& cell : plan.cells) {
    w.write_u32(cell.index);
    w.write_u16(cell.name);
    w.write_u32(cell.mask);
  }
  return w.take();
}

// Checks only that the bytes can be read as a plan. Whether the numbers fit together is left to
// plan_fault, which load_plan calls next.
Result<Plan, wire::WireError> decode_plan(std::span<const uint8_t> bytes) {
  wire::Reader r(bytes);
  Plan plan;
  plan.size_x = VARNOK_TRY(r.read_u16());
  plan.size_y = VARNOK_TRY(r.read_u16());
  plan.size_z = VARNOK_TRY(r.read_u16());
  plan.names = VARNOK_TRY(r.read_list<std::string>([](wire::Reader& in) { return in.read_string(); }));
  plan.cells = VARNOK_TRY(r.read_list<PlanCell>([](wire::Reader& in) -> Result<PlanCell, wire::WireError> {
    PlanCell cell;
    cell.index = VARNOK_TRY(in.read_u32());
    cell.name = VARNOK_TRY(in.read_u16());
    cell.mask = VARNOK_TRY(in.read_u32());
    return cell;
  }));
  return plan;
}

// Returns the first fault found as text, or nothing when the plan is sound.
std::optional<std::string> plan_fault(const Plan& plan) {
  if (plan.size_x == 0 || plan.size_y == 0 || plan.size_z == 0) return "the plan's box is empty";
  if (plan.names.size() > Plan::kMaxNames) return "the plan names more than 65536 materials";
  if (plan.cells.size() > Plan::kMaxCells) return "the plan holds more than 65536 entries";
  // The first factor is widened so that the whole product is computed in 64 bits: 65535 on each
  // axis gives about 2.8e14, far beyond 32 bits.
  const uint64_t blocks = uint64_t{plan.size_x} * plan.size_y * plan.size_z;
  for (const PlanCell& cell : plan.cells) {
    // Indexes count from 0, so a 2 x 2 x 2 box has 8 blocks, accepts index 7 and refuses 8.
    if (cell.index >= blocks) return "an entry lies outside the plan's box";
    // With an empty names list this refuses any cell at all.
    if (cell.name >= plan.names.size()) return "an entry names a material the plan does not list";
  }
  return std::nullopt;
}

// ---- Mod storage ----

StoreResult<ModStorage> WorldStore::load_mod_storage(std::string_view mod_id) {
  auto st = VARNOK_TRY(connection_.prepare("SELECT key, value FROM mod_storage WHERE mod_id = ?1 ORDER BY key"));
  VARNOK_TRY(st.bind_all({mod_id}));
  ModStorage out;
  while (VARNOK_TRY(st.step())) {
    std::string key = VARNOK_TRY(st.column_text(0));
    std::vector<uint8_t> bytes = VARNOK_TRY(st.column_blob(1));
    auto value = decode_storage_value(bytes);
    // One value that does not decode fails the whole load, and the error carries the mod and the
    // key so the row can be found. SQL failures leave through VARNOK_TRY as their own kind of
    // error.
    if (!value.ok()) return StoreError::mod_storage(std::string(mod_id), std::move(key), value.error().message());
    out.insert_or_assign(std::move(key), std::move(value).value());
  }
  return out;
}

StoreResult<void> WorldStore::apply_mod_storage(std::string_view mod_id, std::span<const ModStorageChange> changes) {
  // Dropped uncommitted on any early return, which rolls the batch back.
  auto transaction = VARNOK_TRY(connection_.begin());
  // Changes run in the order given, so the last one for a key wins: writing "a" and then deleting
  // it leaves no row.
  for (const ModStorageChange& change : changes) {
    if (change.value) {
      std::vector<uint8_t> bytes = encode_storage_value(*change.value);
      VARNOK_TRY(connection_.execute("INSERT OR REPLACE INTO mod_storage (mod_id, key, value) VALUES (?1, ?2, ?3)",
                                     {mod_id, change.key, sqlite::Blob{bytes}}));
    } else {
      // Deleting a key that has no row changes nothing and is not an error.
      VARNOK_TRY(connection_.execute("DELETE FROM mod_storage WHERE mod_id = ?1 AND key = ?2", {mod_id, change.key}));
    }
  }
  VARNOK_TRY(transaction.commit());
  return {};
}

// ---- Mod state staged for one commit ----

namespace {

// Temporary: a crash, or the connection's end, leaves nothing staged behind.
constexpr std::string_view kStagingTables =
    "CREATE TEMP TABLE IF NOT EXISTS staged_containers (name TEXT PRIMARY KEY, version INT NOT NULL, data BLOB);"
    "CREATE TEMP TABLE IF NOT EXISTS staged_mod_storage (mod_id TEXT NOT NULL, key TEXT NOT NULL, value BLOB, "
    "PRIMARY KEY (mod_id, key));"
    "CREATE TEMP TABLE IF NOT EXISTS staged_players (uuid TEXT PRIMARY KEY, version INT NOT NULL, data BLOB);";

}  // namespace

// Adds one slice of a save to this connection's temporary tables; the world's own tables stay
// untouched. Slices pile up over calls until a commit empties the tables or a call with fresh set
// clears them first. A name, key or uuid staged twice replaces its earlier row and counts once, so
// the totals given to commit_staged_mod_state must count distinct rows.
StoreResult<void> WorldStore::stage_mod_state(bool fresh, std::span<const StagedContainer> containers,
                                              std::span<const ModStorageChanges> storage,
                                              std::span<const StagedPlayer> players) {
  VARNOK_TRY(connection_.execute_batch(kStagingTables));
  // The clearing and the inserts share a transaction, so a slice that fails part way leaves the
  // staging as it was before the call.
  auto transaction = VARNOK_TRY(connection_.begin_temporary());
  if (fresh) {
    VARNOK_TRY(connection_.execute("DELETE FROM temp.staged_containers"));
    VARNOK_TRY(connection_.execute("DELETE FROM temp.staged_mod_storage"));
    VARNOK_TRY(connection_.execute("DELETE FROM temp.staged_players"));
  }
  for (const StagedPlayer& row : players) {
    VARNOK_TRY(connection_.execute("INSERT OR REPLACE INTO temp.staged_players (uuid, version, data) "
                                   "VALUES (?1, ?2, ?3)",
                                   {row.uuid, int{row.version}, sqlite::Blob{row.data}}));
  }
  for (const StagedContainer& row : containers) {
    // NULL marks a row to delete. The commit tells writes from deletions by this alone.
    const sqlite::Value data = row.data ? sqlite::Value(sqlite::Blob{*row.data}) : sqlite::Value(nullptr);
    VARNOK_TRY(connection_.execute("INSERT OR REPLACE INTO temp.staged_containers (name, version, data) "
                                   "VALUES (?1, ?2, ?3)",
                                   {row.name, int{row.version}, data}));
  }
  for (const ModStorageChanges& mod : storage) {
    for (const ModStorageChange& change : mod.changes) {
      std::vector<uint8_t> bytes;
      // An encoded value holds at least its tag, so a written value cannot be mistaken for the
      // NULL of a deletion.
      if (change.value) bytes = encode_storage_value(*change.value);
      const sqlite::Value value = change.value ? sqlite::Value(sqlite::Blob{bytes}) : sqlite::Value(nullptr);
      VARNOK_TRY(connection_.execute("INSERT OR REPLACE INTO temp.staged_mod_storage (mod_id, key, value) "
                                     "VALUES (?1, ?2, ?3)",
                                     {mod.mod_id, change.key, value}));
    }
  }
  VARNOK_TRY(transaction.commit());
  return {};
}

// Moves all staged rows into the world in one transaction. The arguments are the numbers of rows
// the caller staged, deletions included.
StoreResult<void> WorldStore::commit_staged_mod_state(uint64_t containers, uint64_t keys, uint64_t players) {
  // On a connection that has staged nothing this creates empty tables, so the counts below come
  // out as 0 instead of failing on a missing table.
  VARNOK_TRY(connection_.execute_batch(kStagingTables));
  auto transaction = VARNOK_TRY(connection_.begin());
  auto count = [&](std::string_view sql) -> StoreResult<uint64_t> {
    auto st = VARNOK_TRY(connection_.prepare(sql));
    VARNOK_TRY(st.step_row());
    return static_cast<uint64_t>(VARNOK_TRY(st.column_int(0)));
  };
  const uint64_t staged_containers = VARNOK_TRY(count("SELECT count(*) FROM temp.staged_containers"));
  const uint64_t staged_keys = VARNOK_TRY(count("SELECT count(*) FROM temp.staged_mod_storage"));
  const uint64_t staged_players = VARNOK_TRY(count("SELECT count(*) FROM temp.staged_players"));
  // Too many rows are refused as well as too few, since extra ones would come from some other
  // save. The check precedes the first write, and the staged rows stay in place after a refusal.
  if (staged_containers != containers || staged_keys != keys || staged_players != players) {
    return StoreError(sqlite::SqlError{
        sqlite::SqlError::Kind::Sqlite, SQLITE_ABORT,
        "the staged save holds " + std::to_string(staged_containers) + " of " + std::to_string(containers) +
            " containers, " + std::to_string(staged_keys) + " of " + std::to_string(keys) + " stored keys and " +
            std::to_string(staged_players) + " of " + std::to_string(players) +
            " players; none of it was written"});
  }
  VARNOK_TRY(connection_.execute(
      "INSERT OR REPLACE INTO containers (name, version, data) "
      "SELECT name, version, data FROM temp.staged_containers WHERE data IS NOT NULL"));
  // The staged name is a primary key, so a name is either written or deleted, not both, and the
  // order of these two statements does not matter.
  VARNOK_TRY(connection_.execute(
      "DELETE FROM containers WHERE name IN (SELECT name FROM temp.staged_containers WHERE data IS NULL)"));
  VARNOK_TRY(connection_.execute(
      "INSERT OR REPLACE INTO mod_storage (mod_id, key, value) "
      "SELECT mod_id, key, value FROM temp.staged_mod_storage WHERE value IS NOT NULL"));
  VARNOK_TRY(connection_.execute(
      "DELETE FROM mod_storage WHERE (mod_id, key) IN "
      "(SELECT mod_id, key FROM temp.staged_mod_storage WHERE value IS NULL)"));
  // A staged player with NULL data was superseded: it is skipped here, and the player's row is not
  // deleted, unlike the NULLs above. The WHERE clause also keeps SQLite from reading ON CONFLICT
  // as the start of a join condition, so some WHERE must stay.
  VARNOK_TRY(connection_.execute(
      "INSERT INTO players (uuid, version, data) "
      "SELECT uuid, version, data FROM temp.staged_players WHERE data IS NOT NULL "
      "ON CONFLICT(uuid) DO UPDATE SET version = excluded.version, data = excluded.data"));
  // Emptied inside the same transaction: if the commit fails, the rollback brings the staged rows
  // back along with the old world rows.
  VARNOK_TRY(connection_.execute("DELETE FROM temp.staged_containers"));
  VARNOK_TRY(connection_.execute("DELETE FROM temp.staged_mod_storage"));
  VARNOK_TRY(connection_.execute("DELETE FROM temp.staged_players"));
  VARNOK_TRY(transaction.commit());
  return {};
}

// Blanks the staged record instead of deleting it, because commit_staged_mod_state still counts
// the row. With three players staged and one superseded, the count remains 3 and two are written.
// Staging that player again replaces the blank row.
StoreResult<void> WorldStore::supersede_staged_player(std::string_view uuid) {
  // Only a connection that staged a save has the table.
  auto exists = VARNOK_TRY(connection_.prepare("SELECT 1 FROM temp.sqlite_master WHERE name = 'staged_players'"));
  if (!VARNOK_TRY(exists.step())) return {};
  VARNOK_TRY(connection_.execute("UPDATE temp.staged_players SET data = NULL WHERE uuid = ?1", {uuid}));
  return {};
}

// ---- Plans ----

StoreResult<std::vector<std::string>> WorldStore::list_plans(std::string_view mod_id) {
  auto st = VARNOK_TRY(connection_.prepare("SELECT name FROM mod_plans WHERE mod_id = ?1 ORDER BY name"));
  VARNOK_TRY(st.bind_all({mod_id}));
  std::vector<std::string> names;
  while (VARNOK_TRY(st.step())) {
    auto name = st.column_text(0);
    // A name that cannot be read as text is left out, while a failing step ends the listing with
    // an error.
    if (name.ok()) names.push_back(std::move(name).value());
  }
  return names;
}

StoreResult<bool> WorldStore::delete_plan(std::string_view mod_id, std::string_view name) {
  const int64_t changed =
      VARNOK_TRY(connection_.execute("DELETE FROM mod_plans WHERE mod_id = ?1 AND name = ?2", {mod_id, name}));
  // False means there was no such plan.
  return changed > 0;
}

// An empty result covers a missing row, a frame that does not decompress within kPlanBytesLimit,
// bytes that do not decode and a plan with a fault. Only database failures come back as errors.
StoreResult<std::optional<Plan>> WorldStore::load_plan(std::string_view mod_id, std::string_view name) {
  auto st = VARNOK_TRY(connection_.prepare("SELECT data FROM mod_plans WHERE mod_id = ?1 AND name = ?2"));
  VARNOK_TRY(st.bind_all({mod_id, name}));
  if (!VARNOK_TRY(st.step())) return std::optional<Plan>{};
  std::vector<uint8_t> data = VARNOK_TRY(st.column_blob(0));
  auto bytes = zstd::decompress(data, kPlanBytesLimit);
  if (!bytes.ok()) return std::optional<Plan>{};
  auto plan = decode_plan(*bytes);
  if (!plan.ok() || plan_fault(*plan)) return std::optional<Plan>{};
  return std::optional<Plan>(std::move(plan).value());
}

StoreResult<void> WorldStore::save_plan(std::string_view mod_id, std::string_view name, const Plan& plan) {
  auto frame = zstd::compress(encode_plan(plan));
  // A failed compression reuses the mod storage error, with the plan's name in the place of the
  // key.
  if (!frame.ok()) return StoreError::mod_storage(std::string(mod_id), std::string(name), frame.error().message());
  VARNOK_TRY(connection_.execute("INSERT OR REPLACE INTO mod_plans (mod_id, name, data) VALUES (?1, ?2, ?3)",
                                 {mod_id, name, sqlite::Blob{*frame}}));
  return {};
}

}  // namespace varnok
