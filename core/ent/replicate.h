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
#include <string>
#include <string_view>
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
  // Scratch for the entities a diff spawns, merged into `entries_` at its
  // end; kept to reuse its storage.
  std::vector<Entry> spawned_;
  // The frame these entries were made from (0: none, or not from a frame
  // that is kept) and what the client stood in then: a client whose ground
  // stayed the same facing a frame that did too has nothing to be told.
  uint64_t frame_serial_ = 0;
  ChunkPos frame_chunk_{};
  uint32_t frame_domain_ = 0;
  uint8_t frame_horizontal_ = 0;
  uint8_t frame_vertical_ = 0;
  std::optional<EntityId> frame_own_;
  // The last diff left spawns for later: the next one walks whatever the frame.
  bool spawns_left_ = false;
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

// What every client's diff reads of the store in one tick, worked out once
// for all of them: each slot's id, its domain as a number, and the pose,
// angle bytes and tint as a client is told them. Kept from tick to tick, it
// also knows whether the last capture differs from the one before in
// anything a diff compares.
class ReplicaFrame {
 public:
  static constexpr uint32_t kNoDomain = UINT32_MAX;

  // Reads the slots; `slot_domains` names the domain of each live slot. The
  // entities must stay in place until the diffs of this capture are done.
  void capture(std::span<const EntityStore::Slot> slots, std::span<const std::string_view> slot_domains);
  // The number of a domain in this capture; kNoDomain when no entity is in it.
  uint32_t domain_number(std::string_view domain) const;
  // Counts captures, from 1.
  uint64_t serial() const { return serial_; }
  // True when this capture reads as the one before it.
  bool unchanged() const { return unchanged_; }
  // The spawn record of the live entity in `slot`, as a diff lists it; the
  // slots named by a diff's `spawn_slots` are live.
  EntitySpawnRecord spawn_record(uint32_t slot) const;

 private:
  friend struct ReplicateAccess;
  // What every client's walk reads, kept within one cache line: a crowd's
  // walks read these for every slot, every client, every tick.
  struct Slot {
    const Entity* entity = nullptr;  // null for an empty slot
    EntityId id = 0;
    uint32_t domain = kNoDomain;
    ChunkPos chunk;
    std::array<float, 3> offset{};
    uint8_t yaw = 0;
    int8_t pitch = 0;
    uint8_t anim = 0;
    Rgb tint{};
    // Against the capture before, for the same entity: whether a client that
    // saw that capture is sent a pose, and whether it is sent held stacks.
    bool posed = true;
    bool armed = true;
  };
  std::vector<Slot> slots_;
  // Beside the slots, by slot: the held stacks as last captured, replaced
  // only when they change kind or count, the only changes clients are told
  // of. Only the capture reads them.
  std::vector<Hands> hands_;
  std::vector<std::string> domains_;
  uint64_t serial_ = 0;
  bool unchanged_ = false;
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
  // From a diff asked for spawns by slot: the frame slot of each entity
  // spawned, in order, in place of `spawns`.
  std::vector<uint32_t> spawn_slots;
  std::vector<EntityId> despawns;  // ascending
  std::vector<EntityStateEntry> states;
  std::vector<EntityArmedEntry> armed;
  bool empty() const {
    return spawns.empty() && spawn_slots.empty() && despawns.empty() && states.empty() && armed.empty();
  }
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

// The same from a captured frame, for a client in `domain` (the entities
// visible are those of that domain). A client diffed against the frame's
// previous capture, standing where it stood, facing a frame that did not
// change, is told nothing and its record stays as it is without a walk.
//
// At most `max_spawns` entities are spawned; the others in view that the
// client has not been told of are left out of `seen`, so later diffs spawn
// them, in slot order, as if they had come into view then.
//
// With `by_slot`, spawns are listed in `spawn_slots` and left for the caller
// to build (`ReplicaFrame::spawn_record`): a crowd's clients are spawned the
// same few entities, whose records are then built once.
EntityDiff diff_entities(SeenEntities& seen, const ReplicaFrame& frame, ChunkPos player_chunk, uint8_t horizontal,
                         uint8_t vertical, std::optional<EntityId> own, std::string_view domain,
                         size_t max_spawns = SIZE_MAX, bool by_slot = false);

}  // namespace replicate

}  // namespace varnok
