// Each client sees the entities near it. Once a tick, per connected player,
// the diff compares what that client was told at the last diff with the store
// and lists what to send: spawns, despawns, changed poses and changed held
// stacks. Poses go out only when a coarse check finds a change, with yaw and
// pitch as single bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/ent/store.h"

namespace varnok {

// What a client was told of one entity at the last diff.
struct SeenEntity {
  // Null when both hands were empty, which most entities' are; kept apart so
  // that the record stays small for the walk every client makes every tick.
  std::unique_ptr<const Hands> hands;
  ChunkPos chunk;
  std::array<float, 3> offset{};
  uint8_t yaw = 0;   // 256ths of a turn
  int8_t pitch = 0;  // 127ths of a right angle
  uint8_t anim = 0;
  Rgb tint{};  // as drawn, flash included
};

// What one client was told, by entity id; empty when the client joins. Only
// `replicate::diff_entities` fills it.
class SeenEntities {
 public:
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The record of this id, or null.
  const SeenEntity* find(EntityId id) const;
  // The ids held, ascending.
  std::vector<EntityId> ids() const;

 private:
  friend struct ReplicateAccess;
  struct Entry {
    EntityId id;
    SeenEntity seen;
  };
  // Ascending slot index; one entry per index at most, since a diff sees each
  // slot once. The diff walks this beside the store's slots instead of looking
  // every entity up.
  std::vector<Entry> entries_;
  // The previous tick's entries, kept to reuse their storage.
  std::vector<Entry> spare_;
};

// An entity coming into a client's view, with everything needed to draw it.
struct EntitySpawnRecord {
  EntityId id = 0;
  std::optional<std::string> model;
  std::optional<Stack> item;
  Hands hands{};
  Nametag nametag;
  ChunkPos chunk;
  std::array<float, 3> offset{};
  float yaw = 0;    // radians, unquantised
  float pitch = 0;  // radians, unquantised
  std::optional<Collider> collider;
  std::array<float, 3> velocity{};
  uint8_t anim = 0;
  Rgb tint{};
};

// A changed pose.
struct EntityStateEntry {
  EntityId id = 0;
  ChunkPos chunk;
  std::array<float, 3> offset{};
  std::array<float, 3> velocity{};
  uint8_t yaw = 0;
  int8_t pitch = 0;
  uint8_t anim = 0;
  Rgb tint{};
};

// Changed held stacks.
struct EntityArmedEntry {
  EntityId id = 0;
  Hands hands{};
};

struct EntityDiff {
  std::vector<EntitySpawnRecord> spawns;
  std::vector<EntityId> despawns;  // ascending
  std::vector<EntityStateEntry> states;
  std::vector<EntityArmedEntry> armed;
  bool empty() const { return spawns.empty() && despawns.empty() && states.empty() && armed.empty(); }
};

namespace replicate {

// A movement below this on every axis is not worth a pose update.
inline constexpr float kMoveThreshold = 1.0f / 12;

// Yaw as 256ths of a turn; NaN gives 0.
uint8_t yaw_byte(float yaw);
// Pitch within a right angle either way as 127ths of it; NaN gives 0.
int8_t pitch_byte(float pitch);
// The tint as drawn this tick: the base with any active flash eased in.
Rgb drawn_tint(const Entity& entity);

// True when on some axis |new - previous| is at least 1/12 cell.
bool moved_enough(const std::array<float, 3>& now, const std::array<float, 3>& previous);

// What one client must be sent this tick; `seen` is replaced with what the
// client will know afterwards. Entities are listed when `visible` says they
// are in the player's domain and they lie within `vertical` chunks up or down
// and `horizontal` chunks round (a circle) of the player's chunk. The player's
// own mirror is never listed: the client draws it itself.
EntityDiff diff_entities(SeenEntities& seen, std::span<const EntityStore::Slot> slots, ChunkPos player_chunk,
                         uint8_t horizontal, uint8_t vertical, std::optional<EntityId> own,
                         const std::function<bool(EntityId)>& visible);

}  // namespace replicate

}  // namespace varnok
