// The world store: the one owner of a world's `world.sqlite`. It holds the
// connection, the translations between the running material and fluid
// numbering and the world's own, and the running count of summary rows.
//
// Operations marked "on a connection" are static so that start-up can use
// them through a connection of its own before any store exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/persist/idmap.h"
#include "core/persist/sqlite.h"
#include "core/pos.h"

namespace varnok {

class MaterialRegistry;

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
  };

  Kind kind = Kind::Sql;
  ChunkPos pos{};        // Chunk, Fluid, Entity, FluidId
  std::string domain;    // Chunk, Fluid, Entity, NoVoxels
  std::string reason;    // Entity, ModStorage, Player
  std::string mod_id;    // ModStorage
  std::string key;       // ModStorage
  std::string player;    // Player
  int64_t found = 0;     // SchemaVersion
  int64_t expected = 0;  // SchemaVersion
  uint8_t level = 0;     // NoSuchLevel
  // Causes; the one matching `kind` is set.
  std::optional<sqlite::SqlError> sql;        // Sql
  std::optional<Error> source;                // Chunk, Fluid: the codec's own error
  std::optional<IdMapError> materials;        // Materials
  std::optional<FluidIdError> fluids;         // Fluids
  std::optional<UnmappedFluid> unmapped;      // FluidId

  StoreError() = default;
  // Any failed statement is a store error, so VARNOK_TRY passes SQL failures up.
  StoreError(sqlite::SqlError e) : kind(Kind::Sql), sql(std::move(e)) {}

  static StoreError chunk(ChunkPos pos, std::string domain, Error source);
  static StoreError fluid(ChunkPos pos, std::string domain, Error source);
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

  sqlite::Connection& connection() { return connection_; }
  const std::filesystem::path& path() const { return path_; }
  const IdMap& material_map() const { return material_map_; }
  const MaterialTranslation& translation() const { return translation_; }
  const FluidIdMap& fluid_map() const { return fluid_map_; }
  // Absent until the fluid numbering has been loaded.
  const std::optional<FluidTranslation>& fluid_translation() const { return fluid_translation_; }
  uint64_t summary_rows() const { return summary_rows_; }

 private:
  WorldStore(sqlite::Connection connection, std::filesystem::path path)
      : connection_(std::move(connection)), path_(std::move(path)) {}

  sqlite::Connection connection_;
  std::filesystem::path path_;
  IdMap material_map_;
  MaterialTranslation translation_;
  FluidIdMap fluid_map_;
  std::optional<FluidTranslation> fluid_translation_;
  uint64_t summary_rows_ = 0;
};

}  // namespace varnok
