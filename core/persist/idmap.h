// A world's own numbering of materials and fluids, and the translations
// between it and the numbering of the running server. Stored records always
// carry world ids; ids are only ever added to a world, never reassigned, so a
// stored wall or pond keeps its meaning whatever mods come and go.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/error.h"
#include "core/material.h"
#include "core/persist/sqlite.h"

namespace varnok {

// ---- Materials --------------------------------------------------------------

// The world's material numbering, mirroring the `id_map` table.
struct IdMap {
  std::map<std::string, uint16_t> by_name;
  std::map<uint16_t, std::string> by_id;
};

struct IdMapError {
  enum class Kind : uint8_t { Sql, IdOutOfRange, Exhausted, Alias, UnmappedRuntimeId, UnmappedWorldId };

  Kind kind = Kind::Sql;
  std::string name;      // IdOutOfRange, Alias
  int64_t numeric = 0;   // IdOutOfRange
  uint16_t id = 0;       // UnmappedRuntimeId, UnmappedWorldId
  std::optional<sqlite::SqlError> sql;             // Sql
  std::optional<MaterialRegistryError> registry;   // Alias

  IdMapError() = default;
  IdMapError(sqlite::SqlError e) : kind(Kind::Sql), sql(std::move(e)) {}
  static IdMapError id_out_of_range(std::string name, int64_t numeric);
  static IdMapError exhausted();
  static IdMapError alias(std::string name, MaterialRegistryError source);
  static IdMapError unmapped_runtime_id(uint16_t id);
  static IdMapError unmapped_world_id(uint16_t id);

  std::string message() const;
  Error to_error() const;
};

// Runtime material ids to world ids and back.
struct MaterialTranslation {
  // Indexed by runtime id; empty where a runtime id has no world id.
  std::vector<std::optional<uint16_t>> to_world;
  std::map<uint16_t, MaterialId> to_runtime;
  // Runtime ids of materials the world names and no mod registered.
  std::set<MaterialId> absent;
  // Both lookups give their argument back (the client decodes the server's
  // blobs this way); the tables are then empty.
  bool is_identity = false;

  static MaterialTranslation identity();

  Result<uint16_t, IdMapError> world_id(MaterialId runtime) const;
  Result<MaterialId, IdMapError> runtime_id(uint16_t world) const;
};

// ---- Fluids -----------------------------------------------------------------

// Fluid ids are four bits in a fluid word: 1 to 15, 0 being dry.
inline constexpr uint8_t kMaxFluidId = 15;

// The world's fluid numbering, mirroring the `fluid_ids` table.
struct FluidIdMap {
  std::map<std::string, uint8_t> by_name;
  std::map<uint8_t, std::string> by_id;
};

struct FluidIdError {
  enum class Kind : uint8_t { Sql, IdOutOfRange, Exhausted, Placeholder };

  Kind kind = Kind::Sql;
  std::string name;     // IdOutOfRange, Exhausted, Placeholder
  int64_t numeric = 0;  // IdOutOfRange
  std::optional<sqlite::SqlError> sql;   // Sql
  std::optional<FluidsError> fluids;     // Placeholder

  FluidIdError() = default;
  FluidIdError(sqlite::SqlError e) : kind(Kind::Sql), sql(std::move(e)) {}
  static FluidIdError id_out_of_range(std::string name, int64_t numeric);
  static FluidIdError exhausted(std::string name);
  static FluidIdError placeholder(std::string name, FluidsError source);

  std::string message() const;
  Error to_error() const;
};

// A fluid id with no counterpart on the other side of a translation.
struct UnmappedFluid {
  uint8_t id = 0;
  std::string direction;  // "session" for a runtime id, "world" for a stored one

  std::string message() const;
  Error to_error() const { return Error(message()); }
};

// Runtime fluid ids to world ids and back; entry 0 of both tables is 0 (dry
// stays dry), 0 anywhere else means no counterpart.
struct FluidTranslation {
  std::array<uint8_t, 16> to_world{};
  std::array<uint8_t, 16> to_runtime{};

  // 0 gives 0; an id above 15 or without a counterpart fails.
  Result<uint8_t, UnmappedFluid> world_id(uint8_t runtime) const;
  Result<uint8_t, UnmappedFluid> runtime_id(uint8_t world) const;
};

}  // namespace varnok
