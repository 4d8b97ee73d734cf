#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/cells.h"
#include "core/ent/store.h"
#include "core/fluid.h"
#include "core/identity/uuid.h"
#include "core/pos.h"
#include "core/script/ports/records.h"

namespace varnok::script {

enum class Sight : uint8_t { Clear, Blocked, NoWorld };

// A block as the world holds it: one material over the cells of `occupancy`,
// or, with `cells`, a block of several materials (`material` is then 0).
struct BlockRead {
  MaterialId material = 0;
  uint32_t occupancy = 0;
  std::optional<BlockCells> cells;
  friend bool operator==(const BlockRead&, const BlockRead&) = default;
};

// The first block a downward look counts as the surface.
struct SurfaceHit {
  int32_t y = 0;
  MaterialId material = 0;
  uint32_t occupancy = 0;
  std::optional<FluidWord> fluid;  // the surface is a fluid's
  friend bool operator==(const SurfaceHit&, const SurfaceHit&) = default;
};

// A cell hit by a player's aim: cell coordinates, and the face the ray came
// in through as a unit normal pointing back out.
struct AimCell {
  CellPos cell;
  std::string domain;
  MaterialId material = 0;
  std::array<int8_t, 3> face{};
  friend bool operator==(const AimCell&, const AimCell&) = default;
};

struct AimEntity {
  std::string domain;
  EntityId entity = 0;
  std::optional<PlayerUuid> owner;
  friend bool operator==(const AimEntity&, const AimEntity&) = default;
};

using AimHit = std::variant<AimCell, AimEntity>;

// Where a connected player is and the unit vector it looks along.
struct PlayerView {
  std::string domain;
  std::array<float, 3> look{};
  friend bool operator==(const PlayerView&, const PlayerView&) = default;
};

// Reads of the world the tick lends to hooks; while nothing is lent every
// operation answers that there is no world (NoWorld, or none).
class WorldReadPort {
 public:
  virtual ~WorldReadPort() = default;

  virtual Sight line_of_sight(std::string_view domain, Point from, Point to) = 0;
  // None when the chunk is not held (it is never loaded for this) or no world
  // is lent.
  virtual std::optional<BlockRead> block_at(std::string_view domain, BlockPos pos) = 0;
  // Looks down from (x, from, z) through at most min(depth, 256) blocks.
  virtual std::optional<SurfaceHit> surface_at(std::string_view domain, int32_t x, int32_t z, int32_t from,
                                               uint32_t depth, bool skip_passable, bool skip_fluid) = 0;
  // What the player's aim finds within reach.
  virtual std::optional<AimHit> looking_at(const PlayerUuid& player) = 0;
  virtual std::optional<PlayerView> player_view(const PlayerUuid& player) = 0;
};

}  // namespace varnok::script
