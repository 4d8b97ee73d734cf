#include "core/persist/store.h"

#include <sqlite3.h>

#include <limits>
#include <system_error>

#include "core/persist/error_line.h"

namespace varnok {
namespace {

// Every table and index of the world, created when absent on every open, so an
// older world gains later tables empty. The declared types are deliberate:
// INTEGER PRIMARY KEY makes `entities.id` the row id, INT columns stay ordinary.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value BLOB
);
CREATE TABLE IF NOT EXISTS id_map (
  string_id TEXT PRIMARY KEY,
  numeric_id INTEGER UNIQUE NOT NULL
);
CREATE TABLE IF NOT EXISTS chunks (
  domain TEXT NOT NULL DEFAULT 'overworld',
  x INT NOT NULL,
  y INT NOT NULL,
  z INT NOT NULL,
  version INT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (domain, x, y, z)
);
CREATE TABLE IF NOT EXISTS chunk_summaries (
  domain TEXT NOT NULL DEFAULT 'overworld',
  level INT NOT NULL,
  x INT NOT NULL,
  y INT NOT NULL,
  z INT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (domain, level, x, y, z)
);
CREATE TABLE IF NOT EXISTS chunk_fluid (
  domain TEXT NOT NULL DEFAULT 'overworld',
  x INT NOT NULL,
  y INT NOT NULL,
  z INT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (domain, x, y, z)
);
CREATE TABLE IF NOT EXISTS fluid_ids (
  string_id TEXT PRIMARY KEY,
  numeric_id INTEGER UNIQUE NOT NULL
);
CREATE TABLE IF NOT EXISTS players (
  uuid TEXT PRIMARY KEY,
  version INT NOT NULL,
  data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS player_keys (
  uuid TEXT NOT NULL,
  pubkey BLOB NOT NULL,
  next_key_hash BLOB,
  added_at INT NOT NULL,
  added_by_pubkey BLOB,
  revoked_at INT,
  PRIMARY KEY (uuid, pubkey)
);
CREATE TABLE IF NOT EXISTS player_names (
  server_name TEXT PRIMARY KEY,
  uuid TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS entities (
  id INTEGER PRIMARY KEY,
  domain TEXT NOT NULL DEFAULT 'overworld',
  chunk_x INT NOT NULL,
  chunk_y INT NOT NULL,
  chunk_z INT NOT NULL,
  version INT NOT NULL,
  data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS mod_storage (
  mod_id TEXT NOT NULL,
  key TEXT NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY (mod_id, key)
);
CREATE TABLE IF NOT EXISTS mod_maps (
  mod_id TEXT NOT NULL,
  name TEXT NOT NULL,
  side INTEGER NOT NULL,
  scale INTEGER NOT NULL,
  origin_x INTEGER NOT NULL,
  origin_z INTEGER NOT NULL,
  samples BLOB NOT NULL,
  PRIMARY KEY (mod_id, name)
);
CREATE TABLE IF NOT EXISTS mod_plans (
  mod_id TEXT NOT NULL,
  name TEXT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (mod_id, name)
);
CREATE TABLE IF NOT EXISTS containers (
  name TEXT PRIMARY KEY,
  version INT NOT NULL,
  data BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS entities_by_chunk ON entities (domain, chunk_x, chunk_y, chunk_z);
CREATE INDEX IF NOT EXISTS chunk_summaries_by_pos ON chunk_summaries (domain, x, y, z);
CREATE INDEX IF NOT EXISTS player_keys_by_uuid ON player_keys (uuid);
CREATE INDEX IF NOT EXISTS player_keys_by_pubkey ON player_keys (pubkey);
CREATE INDEX IF NOT EXISTS player_names_by_uuid ON player_names (uuid);
)sql";

// Gives a position as error texts show it: x = 3, y = -1, z = 0 becomes "(3, -1, 0)".
std::string pos_text(ChunkPos p) {
  return std::string("(").append(std::to_string(p.x)) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

}  // namespace

// ---- StoreError -------------------------------------------------------------

StoreError StoreError::chunk(ChunkPos pos, std::string domain, ChunkBlobError source) {
  // A default-constructed error has kind `Sql`, so each factory must set `kind` itself; without
  // that, `message` would report a database error and ignore the other fields.
  StoreError e;
  e.kind = Kind::Chunk;
  e.pos = pos;
  e.domain = std::move(domain);
  e.blob = std::move(source);
  return e;
}

StoreError StoreError::fluid(ChunkPos pos, std::string domain, FluidPayloadError source) {
  StoreError e;
  e.kind = Kind::Fluid;
  e.pos = pos;
  e.domain = std::move(domain);
  e.payload = std::move(source);
  return e;
}

StoreError StoreError::entity(ChunkPos pos, std::string domain, std::string reason) {
  StoreError e;
  e.kind = Kind::Entity;
  e.pos = pos;
  e.domain = std::move(domain);
  e.reason = std::move(reason);
  return e;
}

StoreError StoreError::mod_storage(std::string mod_id, std::string key, std::string reason) {
  StoreError e;
  e.kind = Kind::ModStorage;
  e.mod_id = std::move(mod_id);
  e.key = std::move(key);
  e.reason = std::move(reason);
  return e;
}

StoreError StoreError::player_record(std::string player, std::string reason) {
  StoreError e;
  e.kind = Kind::Player;
  e.player = std::move(player);
  e.reason = std::move(reason);
  return e;
}

StoreError StoreError::material_ids(IdMapError cause) {
  StoreError e;
  e.kind = Kind::Materials;
  e.materials = std::move(cause);
  return e;
}

StoreError StoreError::fluid_ids(FluidIdError cause) {
  StoreError e;
  e.kind = Kind::Fluids;
  e.fluids = std::move(cause);
  return e;
}

StoreError StoreError::fluid_id(ChunkPos pos, UnmappedFluid cause) {
  StoreError e;
  e.kind = Kind::FluidId;
  e.pos = pos;
  e.unmapped = std::move(cause);
  return e;
}

// Both numbers have the same type, so swapped arguments would compile and turn the message around:
// `found` is what the world holds, `expected` what this build understands.
StoreError StoreError::schema_version(int64_t found, int64_t expected) {
  StoreError e;
  e.kind = Kind::SchemaVersion;
  e.found = found;
  e.expected = expected;
  return e;
}

StoreError StoreError::overworld_is_not_destroyable() {
  StoreError e;
  e.kind = Kind::OverworldIsNotDestroyable;
  return e;
}

StoreError StoreError::no_such_level(uint8_t level) {
  StoreError e;
  e.kind = Kind::NoSuchLevel;
  e.level = level;
  return e;
}

StoreError StoreError::no_voxels(std::string domain) {
  StoreError e;
  e.kind = Kind::NoVoxels;
  e.domain = std::move(domain);
  return e;
}

StoreError StoreError::summary(ChunkPos pos, std::string domain, uint8_t level, Error detail) {
  StoreError e;
  e.kind = Kind::Summary;
  e.pos = pos;
  e.domain = std::move(domain);
  e.level = level;
  e.detail = std::move(detail);
  return e;
}

StoreError StoreError::fluid_ids_not_loaded(ChunkPos pos) {
  StoreError e;
  e.kind = Kind::FluidIdsNotLoaded;
  e.pos = pos;
  return e;
}

StoreError StoreError::unreadable_record(std::string key, Error detail) {
  StoreError e;
  e.kind = Kind::UnreadableRecord;
  e.key = std::move(key);
  e.detail = std::move(detail);
  return e;
}

// The map's name travels in `key`, which is where `message` looks for it.
StoreError StoreError::map(std::string mod_id, std::string name, Error detail) {
  StoreError e;
  e.kind = Kind::Map;
  e.mod_id = std::move(mod_id);
  e.key = std::move(name);
  e.detail = std::move(detail);
  return e;
}

// Reads just the fields that belong to `kind`. The switch has no default, so a new kind needs its
// own case here or it ends in the general text at the bottom.
std::string StoreError::message() const {
  switch (kind) {
    case Kind::Sql: return "world database error";
    case Kind::Chunk: return "chunk at " + pos_text(pos) + " in domain `" + domain + "`";
    case Kind::Fluid: return "fluid for chunk at " + pos_text(pos) + " in domain `" + domain + "`";
    case Kind::Entity: return "entity in chunk " + pos_text(pos) + " in domain `" + domain + "`: " + reason;
    case Kind::ModStorage: return "mod `" + mod_id + "` storage key `" + key + "`: " + reason;
    case Kind::Player: return "player `" + player + "`: " + reason;
    case Kind::Materials: return "material id mapping failed";
    case Kind::Fluids: return "fluid id mapping failed";
    case Kind::FluidId: return "fluid for chunk at " + pos_text(pos);
    case Kind::SchemaVersion:
      return "world uses schema version " + std::to_string(found) + ", but this build understands " +
             std::to_string(expected) + " — the world was created by a different engine version";
    case Kind::OverworldIsNotDestroyable:
      return "`overworld` cannot be destroyed: it is the domain every chunk written before domains existed "
             "belongs to, so deleting it means deleting the world";
    // `std::to_string` promotes the byte to int, so level 7 prints as "7" and not as a character.
    case Kind::NoSuchLevel: return "there is no LOD level " + std::to_string(level) + "; levels run 1..=5";
    case Kind::NoVoxels: return "domain `" + domain + "` holds no voxels; it takes entities and nothing else";
    case Kind::Summary:
      return "level " + std::to_string(level) + " summary of chunk at " + pos_text(pos) + " in domain `" + domain + "`";
    case Kind::FluidIdsNotLoaded:
      return "fluid for chunk at " + pos_text(pos) +
             " cannot be translated before the world's fluid ids are loaded";
    case Kind::UnreadableRecord: return "the world's `" + key + "` record cannot be read";
    case Kind::Map: return "map `" + key + "` of mod `" + mod_id + "` cannot be stored";
  }
  // Reached only when `kind` holds none of the listed values.
  return "world store error";
}

// Picks the cause by which optional is set, not by `kind`. The factories and the SQL constructor
// set at most one, so the order of the tests does not matter. Kinds without a cause, such as
// `NoVoxels` or `Entity`, fall through to the plain text at the end.
Error StoreError::to_error() const {
  std::string text = message();
  if (sql) return Error(std::move(text), sql->to_error());
  if (blob) return Error(std::move(text), blob->to_error());
  if (payload) return Error(std::move(text), payload->to_error());
  if (detail) return Error(std::move(text), *detail);
  if (materials) return Error(std::move(text), materials->to_error());
  if (fluids) return Error(std::move(text), fluids->to_error());
  if (unmapped) return Error(std::move(text), unmapped->to_error());
  return Error(std::move(text));
}

std::string store_error_line(const StoreError& error) { return error.to_error().one_line(); }

// ---- Connection-level operations --------------------------------------------

StoreResult<void> WorldStore::set_pragmas(sqlite::Connection& conn) {
  {
    // Reports the resulting mode as a row; WAL may be unavailable (in-memory
    // databases), which is not worth refusing a world for.
    auto st = VARNOK_TRY(conn.prepare("PRAGMA journal_mode = WAL"));
    VARNOK_TRY(st.step_row());
  }
  // In WAL mode this syncs at checkpoints instead of at every commit: a power cut can cost the
  // latest commits but does not corrupt the database.
  VARNOK_TRY(conn.execute_batch("PRAGMA synchronous = NORMAL"));
  // Like `synchronous`, this holds for one connection and is not kept in the file, which is why
  // `open_twin` has to call `set_pragmas` again.
  VARNOK_TRY(conn.execute_batch("PRAGMA foreign_keys = ON"));
  // A store and its twin share one file, so a statement that meets the other's lock waits for a
  // while instead of failing at once.
  VARNOK_TRY(conn.set_busy_timeout(5000));
  return {};
}

// A missing key gives an empty optional and not an error, so callers can tell "never written" from
// a failed query.
StoreResult<std::optional<std::vector<uint8_t>>> WorldStore::get_meta(sqlite::Connection& conn, std::string_view key) {
  auto st = VARNOK_TRY(conn.prepare("SELECT value FROM meta WHERE key = ?1"));
  VARNOK_TRY(st.bind_all({key}));
  if (!VARNOK_TRY(st.step())) return std::optional<std::vector<uint8_t>>{};
  return std::optional<std::vector<uint8_t>>(VARNOK_TRY(st.column_blob(0)));
}

StoreResult<void> WorldStore::put_meta(sqlite::Connection& conn, std::string_view key,
                                       std::span<const uint8_t> value) {
  // `ON CONFLICT(key)` depends on `key` being the primary key of `meta`. It lets one statement
  // serve both the first write and every later one.
  VARNOK_TRY(conn.execute(
      "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {key, sqlite::Blob{value}}));
  return {};
}

StoreResult<std::optional<int64_t>> WorldStore::get_meta_int(sqlite::Connection& conn, std::string_view key) {
  auto bytes = VARNOK_TRY(get_meta(conn, key));
  if (!bytes || bytes->size() != 8) return std::optional<int64_t>{};
  uint64_t v = 0;
  // Goes from the last byte to the first, so the first byte ends up lowest: 2C 01 followed by six
  // zero bytes gives 1, then 1 * 256 + 44 = 300.
  for (int i = 7; i >= 0; --i) v = (v << 8) | (*bytes)[static_cast<size_t>(i)];
  return std::optional<int64_t>(static_cast<int64_t>(v));
}

StoreResult<void> WorldStore::put_meta_int(sqlite::Connection& conn, std::string_view key, int64_t value) {
  uint8_t bytes[8];
  // Shifting is done on the unsigned value, so negative numbers keep their bit pattern: -1 is
  // stored as eight FF bytes and `get_meta_int` casts them back to -1. Taking bytes by shifting
  // also makes the record independent of the machine's byte order.
  auto v = static_cast<uint64_t>(value);
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return put_meta(conn, key, bytes);
}

// Works on a bare connection and so leaves every store's `summary_rows_` as it was; `open` calls
// it before it takes the count.
StoreResult<uint64_t> WorldStore::clear_summaries(sqlite::Connection& conn) {
  return static_cast<uint64_t>(VARNOK_TRY(conn.execute("DELETE FROM chunk_summaries")));
}

StoreResult<int64_t> WorldStore::count_summaries(sqlite::Connection& conn) {
  auto st = VARNOK_TRY(conn.prepare("SELECT COUNT(*) FROM chunk_summaries"));
  // COUNT(*) without grouping gives one row even for an empty table, so a row can be demanded
  // here.
  VARNOK_TRY(st.step_row());
  return VARNOK_TRY(st.column_int(0));
}

// Counts the chunk's stored levels, since `level` is the one key column left out of the condition.
// The primary key has `level` ahead of the coordinates, so the index `chunk_summaries_by_pos` is
// the one that fits this lookup.
StoreResult<int64_t> WorldStore::count_chunk_summaries(sqlite::Connection& conn, std::string_view domain,
                                                       ChunkPos pos) {
  auto st = VARNOK_TRY(
      conn.prepare("SELECT COUNT(*) FROM chunk_summaries WHERE domain = ?1 AND x = ?2 AND y = ?3 AND z = ?4"));
  VARNOK_TRY(st.bind_all({domain, pos.x, pos.y, pos.z}));
  VARNOK_TRY(st.step_row());
  return VARNOK_TRY(st.column_int(0));
}

// ---- Opening ----------------------------------------------------------------

StoreResult<WorldStore> WorldStore::open(sqlite::Connection connection, std::filesystem::path path,
                                         MaterialRegistry& registry) {
  // Nothing here runs in a transaction: what an early step wrote stays when a
  // later one fails. The connection closes with the failed attempt.
  WorldStore store(std::move(connection), std::move(path));
  // The parameter `connection` has been moved from; everything below must go through the store's
  // own.
  sqlite::Connection& conn = store.connection_;

  VARNOK_TRY(set_pragmas(conn));
  VARNOK_TRY(conn.execute_batch(kSchema));

  std::optional<int64_t> version = VARNOK_TRY(get_meta_int(conn, "schema_version"));
  // An absent record, as in a new world, is filled in with the current version. Any other number
  // is refused, whether higher or lower.
  if (!version) {
    VARNOK_TRY(put_meta_int(conn, "schema_version", kSchemaVersion));
  } else if (*version != kSchemaVersion) {
    return StoreError::schema_version(*version, kSchemaVersion);
  }
  // Written only after the version check, so a refused world keeps the name of the engine it had.
  // Nothing here compares it.
  VARNOK_TRY(put_meta(conn, "engine_version",
                      std::span(reinterpret_cast<const uint8_t*>(kEngineVersion.data()), kEngineVersion.size())));

  // Summaries are derived data: ones made under another rule are dropped and
  // computed again from their chunks, never converted.
  std::optional<int64_t> rule = VARNOK_TRY(get_meta_int(conn, "summary_rule"));
  // An empty optional is unequal to any number, so a world with no recorded rule is cleared too.
  // Rows go before the new rule is written: if the second step fails, the old rule is still there
  // and the next open clears again. The other order could leave old summaries marked as current.
  if (rule != kSummaryRule) {
    VARNOK_TRY(clear_summaries(conn));
    VARNOK_TRY(put_meta_int(conn, "summary_rule", kSummaryRule));
  }

  // `StoreError` converts implicitly from SQL errors only, so the id map errors are checked by
  // hand and wrapped.
  auto material_map = load_id_map(conn);
  if (!material_map.ok()) return StoreError::material_ids(std::move(material_map).error());
  store.material_map_ = std::move(material_map).value();
  // Takes the store's own map by reference, so the world's rows must already be loaded into it.
  auto translation = reconcile_materials(store.material_map_, conn, registry);
  if (!translation.ok()) return StoreError::material_ids(std::move(translation).error());
  store.translation_ = std::move(translation).value();

  // Loads only the world's fluid numbering. `fluid_translation_` stays empty until
  // `load_fluid_ids`, and fluid cannot be loaded or saved before that.
  auto fluid_map = load_fluid_id_rows(conn);
  if (!fluid_map.ok()) return StoreError::fluid_ids(std::move(fluid_map).error());
  store.fluid_map_ = std::move(fluid_map).value();

  // Counted after the possible clearing above, so the running count starts from the rows that are
  // left.
  int64_t rows = VARNOK_TRY(count_summaries(conn));
  store.summary_rows_ = rows > 0 ? static_cast<uint64_t>(rows) : 0;
  return store;
}

// ---- Maintenance ------------------------------------------------------------

StoreResult<void> WorldStore::checkpoint() {
  // Returns a row (busy flag, log frames, frames folded in) that nobody needs.
  auto st = VARNOK_TRY(connection_.prepare("PRAGMA wal_checkpoint(PASSIVE)"));
  // A passive checkpoint skips what readers or writers still hold, so success here can leave
  // frames in the log.
  VARNOK_TRY(st.step_row());
  return {};
}

// Applies to this connection alone; a twin keeps its own setting. While it is off, commits here
// let the log grow until someone calls `checkpoint` or another connection folds it back.
StoreResult<void> WorldStore::set_auto_checkpoint(bool on) {
  // SQLite's default: fold back once the log holds 1000 pages.
  auto st = VARNOK_TRY(connection_.prepare(on ? "PRAGMA wal_autocheckpoint = 1000" : "PRAGMA wal_autocheckpoint = 0"));
  VARNOK_TRY(st.step_row());
  return {};
}

StoreResult<WorldStore> WorldStore::open_twin() {
  const char* file = sqlite3_db_filename(connection_.handle(), "main");
  // SQLite gives null or an empty name for in-memory and temporary databases, which a second
  // connection could not reach.
  if (file == nullptr || *file == '\0')
    return StoreError(sqlite::SqlError{sqlite::SqlError::Kind::Sqlite, SQLITE_MISUSE, "the world is not a file"});
  {
    // Asks for the mode actually in force, because `set_pragmas` accepts a database that could not
    // switch to WAL.
    auto st = VARNOK_TRY(connection_.prepare("PRAGMA journal_mode"));
    VARNOK_TRY(st.step_row());
    if (VARNOK_TRY(st.column_text(0)) != "wal")
      return StoreError(
          sqlite::SqlError{sqlite::SqlError::Kind::Sqlite, SQLITE_MISUSE, "the world is not in WAL mode"});
  }
  sqlite::Connection conn = VARNOK_TRY(sqlite::Connection::open(std::filesystem::path(file)));
  VARNOK_TRY(set_pragmas(conn));
  WorldStore twin(std::move(conn), path_);
  // These are copies as of now: later changes to either store's numbering, dictionaries or count
  // do not reach the other. Summary rows changed through the twin have to be reported to the first
  // store with `adjust_summary_rows`.
  twin.material_map_ = material_map_;
  twin.translation_ = translation_;
  twin.fluid_map_ = fluid_map_;
  twin.fluid_translation_ = fluid_translation_;
  twin.dictionaries_ = dictionaries_;
  twin.summary_rows_ = summary_rows_;
  return twin;
}

// Keeps the count within its range at both ends instead of wrapping: with 5 rows, -3 gives 2 and
// -8 gives 0.
void WorldStore::adjust_summary_rows(int64_t change) {
  if (change >= 0) {
    const auto up = static_cast<uint64_t>(change);
    // Compares against the room left, because testing `summary_rows_ + up` itself could already
    // have wrapped.
    summary_rows_ = up > std::numeric_limits<uint64_t>::max() - summary_rows_ ? std::numeric_limits<uint64_t>::max()
                                                                             : summary_rows_ + up;
  } else {
    // Negates in unsigned arithmetic, since the lowest int64 has no positive counterpart: -3
    // becomes 2^64 - 3, and 0 minus that is 3.
    const uint64_t down = uint64_t{0} - static_cast<uint64_t>(change);
    summary_rows_ = down < summary_rows_ ? summary_rows_ - down : 0;
  }
}

std::optional<uint64_t> WorldStore::wal_size() const {
  std::error_code ec;
  // SQLite names the log by adding "-wal" to the full file name, so the suffix is joined to the
  // string and not as a path component. The `ec` overload turns a missing log into an empty result
  // instead of an exception.
  uintmax_t size = std::filesystem::file_size(std::filesystem::path(path_.string() + "-wal"), ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

}  // namespace varnok
