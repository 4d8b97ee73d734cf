// The world store: the one owner of a world's `world.sqlite`. It holds the
// connection, the translations between the running material and fluid
// numbering and the world's own, the dictionaries chunk blobs may name, and
// the running count of summary rows.
//
// Operations marked "on a connection" are static so that start-up can use
// them through a connection of its own before any store exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/chunk.h"
#include "core/chunk_blob.h"
#include "core/error.h"
#include "core/fluid.h"
#include "core/lod.h"
#include "core/persist/idmap.h"
#include "core/persist/mod_data.h"
#include "core/persist/sqlite.h"
#include "core/pos.h"
#include "core/sky.h"

namespace varnok {

class MaterialRegistry;
struct Map;
namespace detgen {
struct MapRecord;
}
class PlayerUuid;
struct Entity;

// One line of the "domain_positions" record: where a domain sits, in blocks.
struct DomainPositionEntry {
  std::string domain;
  int64_t x = 0;
  int64_t y = 0;
  int64_t z = 0;
  friend bool operator==(const DomainPositionEntry&, const DomainPositionEntry&) = default;
};

// One entry of the "domain_skies" record: a domain with a sky of its own.
struct DomainSkyEntry {
  std::string domain;
  DomainSkySpec sky;
  friend bool operator==(const DomainSkyEntry&, const DomainSkyEntry&) = default;
};

// (key, value) lines of a text record: world options, or (instance id,
// template id) for domain instances.
using TextPairs = std::vector<std::pair<std::string, std::string>>;

// The lines of a text record, each split at its first tab; a line without
// one, or whose key (or, when `value_required`, value) is empty, is skipped.
TextPairs parse_text_pairs(std::string_view text, bool value_required);

// The error of every store operation.
struct StoreError {
  enum class Kind : uint8_t {
    Sql,
    Chunk,
    Fluid,
    Entity,
    ModStorage,
    Player,
    Materials,
    Fluids,
    FluidId,
    SchemaVersion,
    OverworldIsNotDestroyable,
    NoSuchLevel,
    NoVoxels,
    Summary,
    FluidIdsNotLoaded,
    UnreadableRecord,
    Map,
  };

  Kind kind = Kind::Sql;
  ChunkPos pos{};        // Chunk, Fluid, Entity, FluidId, Summary, FluidIdsNotLoaded
  std::string domain;    // Chunk, Fluid, Entity, NoVoxels, Summary
  std::string reason;    // Entity, ModStorage, Player
  std::string mod_id;    // ModStorage, Map
  std::string key;       // ModStorage, UnreadableRecord (the meta key), Map (its name)
  std::string player;    // Player
  int64_t found = 0;     // SchemaVersion
  int64_t expected = 0;  // SchemaVersion
  uint8_t level = 0;     // NoSuchLevel, Summary
  // Causes; the one matching `kind` is set.
  std::optional<sqlite::SqlError> sql;          // Sql
  std::optional<ChunkBlobError> blob;           // Chunk
  std::optional<FluidPayloadError> payload;     // Fluid
  std::optional<IdMapError> materials;          // Materials
  std::optional<FluidIdError> fluids;           // Fluids
  std::optional<UnmappedFluid> unmapped;        // FluidId
  std::optional<Error> detail;                  // Summary, UnreadableRecord, Map: what was wrong

  StoreError() = default;
  // Any failed statement is a store error, so VARNOK_TRY passes SQL failures up.
  StoreError(sqlite::SqlError e) : kind(Kind::Sql), sql(std::move(e)) {}

  static StoreError chunk(ChunkPos pos, std::string domain, ChunkBlobError source);
  static StoreError fluid(ChunkPos pos, std::string domain, FluidPayloadError source);
  static StoreError entity(ChunkPos pos, std::string domain, std::string reason);
  static StoreError mod_storage(std::string mod_id, std::string key, std::string reason);
  static StoreError player_record(std::string player, std::string reason);
  static StoreError material_ids(IdMapError e);
  static StoreError fluid_ids(FluidIdError e);
  static StoreError fluid_id(ChunkPos pos, UnmappedFluid e);
  static StoreError schema_version(int64_t found, int64_t expected);
  static StoreError overworld_is_not_destroyable();
  static StoreError no_such_level(uint8_t level);
  static StoreError no_voxels(std::string domain);
  // A stored summary that does not read back, or one that cannot be encoded.
  static StoreError summary(ChunkPos pos, std::string domain, uint8_t level, Error detail);
  // Fluid ids cannot be translated before the world's fluid numbering is loaded.
  static StoreError fluid_ids_not_loaded(ChunkPos pos);
  // A meta record whose bytes cannot be read. Reading it as empty would let the
  // next save replace what the world holds with nothing.
  static StoreError unreadable_record(std::string key, Error detail);
  // A persistent map that could not be made ready for storing.
  static StoreError map(std::string mod_id, std::string name, Error detail);

  // This error's own text, without its cause.
  std::string message() const;
  // The text with the cause chain.
  Error to_error() const;
};

template <typename T>
using StoreResult = Result<T, StoreError>;

class WorldStore {
 public:
  static constexpr int64_t kSchemaVersion = 1;
  static constexpr std::string_view kEngineVersion = "0.4.2";
  // Raised whenever the way summaries are computed changes; stored ones made
  // under another rule are dropped at open.
  static constexpr int64_t kSummaryRule = 3;

  // Takes the connection on the world file and the file's path. `registry`
  // gains the materials that only the world still names.
  static StoreResult<WorldStore> open(sqlite::Connection connection, std::filesystem::path path,
                                      MaterialRegistry& registry);

  WorldStore(WorldStore&&) noexcept = default;
  WorldStore& operator=(WorldStore&&) noexcept = default;

  // On a connection.
  static StoreResult<void> set_pragmas(sqlite::Connection& conn);
  static StoreResult<std::optional<std::vector<uint8_t>>> get_meta(sqlite::Connection& conn, std::string_view key);
  static StoreResult<void> put_meta(sqlite::Connection& conn, std::string_view key, std::span<const uint8_t> value);
  // An integer is stored as exactly 8 little-endian bytes; a value of any other
  // length reads as absent.
  static StoreResult<std::optional<int64_t>> get_meta_int(sqlite::Connection& conn, std::string_view key);
  static StoreResult<void> put_meta_int(sqlite::Connection& conn, std::string_view key, int64_t value);
  static StoreResult<uint64_t> clear_summaries(sqlite::Connection& conn);
  static StoreResult<int64_t> count_summaries(sqlite::Connection& conn);
  static StoreResult<int64_t> count_chunk_summaries(sqlite::Connection& conn, std::string_view domain, ChunkPos pos);

  // The same meta operations on the store's own connection.
  StoreResult<std::optional<std::vector<uint8_t>>> get_meta(std::string_view key) {
    return get_meta(connection_, key);
  }
  StoreResult<void> put_meta(std::string_view key, std::span<const uint8_t> value) {
    return put_meta(connection_, key, value);
  }
  StoreResult<std::optional<int64_t>> get_meta_int(std::string_view key) { return get_meta_int(connection_, key); }
  StoreResult<void> put_meta_int(std::string_view key, int64_t value) { return put_meta_int(connection_, key, value); }

  // Folds the write-ahead log into the database where that needs no waiting.
  StoreResult<void> checkpoint();
  // Whether a commit on this connection may fold the write-ahead log back by
  // itself once it grows long. A connection that must never wait on that work
  // leaves it to one that may.
  StoreResult<void> set_auto_checkpoint(bool on);

  // A second store on the same world file, with a connection of its own and
  // copies of this one's numbering and dictionaries, so that another thread
  // can write while this one reads. Refused unless the file is in WAL mode
  // (readers would wait on that thread's writes otherwise) and is a real file.
  StoreResult<WorldStore> open_twin();
  // Size of the write-ahead log beside the database; nothing when it cannot be
  // read (no log yet, say). Touches neither the connection nor the database.
  std::optional<uint64_t> wal_size() const;

  // The material and fluid numbering (defined with the id maps).
  static Result<IdMap, IdMapError> load_id_map(sqlite::Connection& conn);
  static Result<void, IdMapError> insert_material_id(sqlite::Connection& conn, IdMap& map, std::string_view name,
                                                     uint16_t world_id);
  static Result<MaterialTranslation, IdMapError> reconcile_materials(IdMap& map, sqlite::Connection& conn,
                                                                     MaterialRegistry& registry);
  static Result<FluidIdMap, FluidIdError> load_fluid_id_rows(sqlite::Connection& conn);
  static Result<FluidTranslation, FluidIdError> reconcile_fluid_ids(FluidIdMap& map, sqlite::Connection& conn,
                                                                     Fluids& fluids);

  // ---- Chunks ----
  // Nothing when the chunk has no row.
  StoreResult<std::optional<Chunk>> load_chunk(std::string_view domain, ChunkPos pos);
  // The blob for the chunk's row, in this world's numbering; writes nothing.
  StoreResult<std::vector<uint8_t>> encode_chunk(std::string_view domain, ChunkPos pos, const Chunk& chunk) const;
  // Writes encoded chunks of one domain in one transaction and deletes their
  // stored summaries, which no longer match; gives the summary rows deleted.
  struct ChunkRow {
    ChunkPos pos;
    std::vector<uint8_t> blob;
  };
  StoreResult<uint64_t> save_chunk_rows(std::string_view domain, std::span<const ChunkRow> rows);

  // ---- Fluid ----
  // Both refuse to run before `load_fluid_ids`: until then there is no way to
  // tell the run's fluid ids from the world's.
  // Nothing when the chunk has no row (it is dry).
  StoreResult<std::optional<FluidLayer>> load_fluid(std::string_view domain, ChunkPos pos);
  // Forgets the chunk's summaries, then writes the layer (a dry layer deletes
  // the row).
  StoreResult<void> save_fluid(std::string_view domain, ChunkPos pos, const FluidLayer& layer);
  // One domain's changed fluid in one transaction: each chunk's summaries go,
  // then its encoded layer (already in the world's fluid ids) is written, or
  // its row deleted when the chunk is dry. Gives the chunks written.
  struct FluidRow {
    ChunkPos pos;
    std::optional<std::vector<uint8_t>> data;
  };
  StoreResult<uint64_t> save_fluid_rows(std::string_view domain, std::span<const FluidRow> rows);
  // Reconciles the run's fluids with the world's numbering and keeps the
  // translation; a failure leaves the previous one in place.
  StoreResult<void> load_fluid_ids(Fluids& fluids);

  // ---- Summaries ----
  // Summaries are stored in this world's material numbering: put takes and get
  // gives runtime ids, so distant terrain keeps its materials when the mod set
  // changes. A material either side cannot number becomes "engine:unknown".
  StoreResult<std::optional<ChunkSummary>> get_summary(std::string_view domain, uint8_t level, ChunkPos pos);
  // Replaces the given levels of the chunk in one transaction.
  StoreResult<void> put_summary(std::string_view domain, ChunkPos pos, std::span<const ChunkSummary> levels);
  // Levels already encoded in the world's numbering, as `ChunkSummary::encode`
  // gives them after `samples_to_world`; the bytes are not checked again.
  struct EncodedSummary {
    uint8_t level = 0;
    std::span<const uint8_t> bytes;
  };
  struct SummaryRow {
    ChunkPos pos;
    std::span<const EncodedSummary> levels;
  };
  // Replaces the given levels of many chunks of one domain in one transaction.
  StoreResult<void> put_summary_rows(std::string_view domain, std::span<const SummaryRow> rows);
  // Every level of the chunk.
  StoreResult<void> delete_summaries(std::string_view domain, ChunkPos pos);

  // ---- Domains ----
  // The domain's chunks, fluid, entities and summaries, all or nothing.
  // "overworld" is refused.
  StoreResult<void> delete_domain(std::string_view domain);

  // ---- Meta records ----
  // Each load gives an empty list when the record is absent; lines that do not
  // parse are skipped; a record whose bytes cannot be read at all (not UTF-8,
  // a sky record that does not decode) is an `UnreadableRecord` error.
  // The mods' persistent maps (maps.cpp). A row that does not make a map is
  // skipped with a warning; only a failed query is an error.
  StoreResult<std::vector<detgen::MapRecord>> load_maps();
  // Writes one map, replacing a stored map of the same mod and name. The
  // version is not stored.
  StoreResult<void> save_map(std::string_view mod_id, std::string_view name, const Map& map);

  StoreResult<TextPairs> load_world_options();
  StoreResult<void> save_world_options(const TextPairs& options);
  // (instance id, template id).
  StoreResult<TextPairs> load_domain_instances();
  StoreResult<void> save_domain_instances(const TextPairs& instances);
  // (instance id, the mod that made it); a world from before makers were kept
  // has none.
  StoreResult<TextPairs> load_domain_makers();
  StoreResult<void> save_domain_makers(const TextPairs& makers);
  StoreResult<std::vector<DomainPositionEntry>> load_domain_positions();
  StoreResult<void> save_domain_positions(const std::vector<DomainPositionEntry>& positions);
  StoreResult<std::vector<DomainSkyEntry>> load_domain_skies();
  StoreResult<void> save_domain_skies(const std::vector<DomainSkyEntry>& skies);

  // ---- Players and containers ----
  // Rows hold a version byte and the encoded record; nothing when there is no row.
  StoreResult<std::optional<std::vector<uint8_t>>> load_player(const PlayerUuid& uuid);
  StoreResult<void> save_player(const PlayerUuid& uuid, uint8_t version, std::span<const uint8_t> data);
  struct PlayerRow {
    const PlayerUuid& uuid;
    uint8_t version = 0;
    std::span<const uint8_t> data;
  };
  // Many players' rows in one transaction: all of them or none.
  StoreResult<void> save_players(std::span<const PlayerRow> rows);
  // Every container row as (name, data), in no particular order.
  StoreResult<std::vector<std::pair<std::string, std::vector<uint8_t>>>> load_containers();
  StoreResult<void> save_container(std::string_view name, uint8_t version, std::span<const uint8_t> data);
  StoreResult<void> delete_container(std::string_view name);

  // ---- Entities ----
  // The chunk's stored entities in the order they were saved, with runtime ids.
  // One row that cannot be read fails the whole chunk.
  StoreResult<std::vector<Entity>> load_entities(std::string_view domain, ChunkPos pos);
  // How many stored entities each source (the mod that spawned them) has in
  // each domain. A row that cannot be read counts for no one.
  using EntitySourceCounts = std::map<std::string, std::map<std::string, uint64_t, std::less<>>, std::less<>>;
  StoreResult<EntitySourceCounts> count_entity_sources();

  // ---- Mod data (core/persist/mod_data.cpp) ----
  // One value that does not decode fails the whole load (`ModStorage`).
  StoreResult<ModStorage> load_mod_storage(std::string_view mod_id);
  // Writes and deletes in the order given, in one transaction: all or nothing.
  StoreResult<void> apply_mod_storage(std::string_view mod_id, std::span<const ModStorageChange> changes);
  // A save of containers and mod storage that takes several slices lands at
  // once: each slice goes to this connection's staging (temporary tables,
  // which take no lock on the world file and vanish with the connection or a
  // crash), and one short transaction moves all of it into the world's
  // tables. `fresh` empties the staging first, dropping what an abandoned
  // save left there.
  // The players present when the save began go to the staging too, so their
  // inventories land with the containers they moved stacks to and from. A
  // player's record saved on this connection meanwhile (a leave) is newer:
  // it takes the staged one's place, which then lands as nothing.
  StoreResult<void> stage_mod_state(bool fresh, std::span<const StagedContainer> containers,
                                    std::span<const ModStorageChanges> storage,
                                    std::span<const StagedPlayer> players = {});
  // Moves the staging into the world's tables in one transaction and empties
  // it. Changes nothing and fails unless the staging holds exactly
  // `containers` names, `keys` keys and `players` players: a slice that
  // failed, or went to another connection, never lets a part of the save land.
  StoreResult<void> commit_staged_mod_state(uint64_t containers, uint64_t keys, uint64_t players = 0);
  // The staged record of `uuid` (in hex), if any, lands as nothing: a record
  // of that player is being written over it.
  StoreResult<void> supersede_staged_player(std::string_view uuid);
  // The mod's plan names, ascending. A failure while stepping through the rows
  // is an error, never a shorter list.
  StoreResult<std::vector<std::string>> list_plans(std::string_view mod_id);
  // Whether a plan was deleted.
  StoreResult<bool> delete_plan(std::string_view mod_id, std::string_view name);
  // Nothing when there is no such plan, or when the stored one cannot be read
  // back as a sound plan.
  StoreResult<std::optional<Plan>> load_plan(std::string_view mod_id, std::string_view name);
  // Replaces a plan of the same mod and name.
  StoreResult<void> save_plan(std::string_view mod_id, std::string_view name, const Plan& plan);

  sqlite::Connection& connection() { return connection_; }
  const std::filesystem::path& path() const { return path_; }
  const IdMap& material_map() const { return material_map_; }
  const MaterialTranslation& translation() const { return translation_; }
  const FluidIdMap& fluid_map() const { return fluid_map_; }
  // Absent until the fluid numbering has been loaded.
  const std::optional<FluidTranslation>& fluid_translation() const { return fluid_translation_; }
  uint64_t summary_rows() const { return summary_rows_; }
  // Summary rows added (positive) or deleted through a twin.
  void adjust_summary_rows(int64_t change);
  // Dictionaries chunk blobs may name; a world opens with none, and blobs are
  // written with the first one when there is one.
  const std::vector<BlobDictionary>& dictionaries() const { return dictionaries_; }

 private:
  WorldStore(sqlite::Connection connection, std::filesystem::path path)
      : connection_(std::move(connection)), path_(std::move(path)) {}

  sqlite::Connection connection_;
  std::filesystem::path path_;
  IdMap material_map_;
  MaterialTranslation translation_;
  FluidIdMap fluid_map_;
  std::optional<FluidTranslation> fluid_translation_;
  std::vector<BlobDictionary> dictionaries_;
  uint64_t summary_rows_ = 0;
};

// The summary in the world's material numbering, as it is stored and served;
// a material the world cannot number becomes "engine:unknown" (1).
ChunkSummary samples_to_world(const MaterialTranslation& t, const ChunkSummary& summary);

// The layer in the world's fluid ids, as the `chunk_fluid` table keeps it. An
// amount above 27 is written as 27 and a dry word as 0. Refused before the
// store has loaded the world's fluid ids.
StoreResult<FluidLayer> to_world_ids(const WorldStore& store, ChunkPos pos, const FluidLayer& layer);

}  // namespace varnok
