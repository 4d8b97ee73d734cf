// Riding: a connected player seated on an entity. The ride is part of the
// player's record and is never saved.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ent/store.h"
#include "core/identity/uuid.h"
#include "core/pos.h"

namespace varnok {

struct RideState {
  std::optional<std::string> domain;  // the mount's; absent when not riding
  EntityId mount = 0;
  Collider collider;
  std::array<float, 3> offset{};  // the mount's, cells in `chunk`
  std::array<float, 3> velocity{};
  uint8_t mode = 0;  // the mount's jump cooldown
  bool on_ground = false;
  // Cells from the mount's feet as if the mount faced +z.
  std::array<float, 3> seat{};
  ChunkPos chunk;
  float speed = 1;
  bool sneak_dismounts = false;

  bool riding() const { return domain.has_value(); }
};

// The body fields of a connected player that riding reads and writes.
struct RiderBody {
  std::string domain;
  ChunkPos chunk;
  std::array<float, 3> offset{};  // cells
  std::array<float, 3> velocity{};
  uint8_t mode = 0;  // jump cooldown
  bool on_ground = false;
  float fall = 0;  // cells fallen since leaving the ground
  float yaw = 0;   // look, turns
  RideState ride;
};

enum class DismountReason : uint8_t { Sneak = 0, Dismount = 1, Gone = 2, Leave = 3 };

// "sneak", "dismount", "gone", "leave".
std::string_view dismount_reason_name(DismountReason reason);

// Handed to the mods' on_dismount hooks.
struct DismountRecord {
  std::string domain;  // the rider's
  PlayerUuid player;
  EntityId entity = 0;  // the mount
  double x = 0, y = 0, z = 0;  // the rider's position, world blocks
  DismountReason reason = DismountReason::Dismount;
  friend bool operator==(const DismountRecord&, const DismountRecord&) = default;
};

struct MoveOutcome {
  enum Kind : uint8_t { NotRiding, Rode, Dismounted };
  Kind kind = NotRiding;
  std::optional<DismountRecord> dismount;  // Dismounted
};

}  // namespace varnok
