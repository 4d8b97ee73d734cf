// Entities are the things in the world that are not blocks: creatures and
// mounts that mods spawn, stacks lying on the ground, and one mirror of every
// connected player. The store keeps them in a generational arena so that an id
// a mod holds stops resolving once its entity is gone and never starts naming
// whatever later takes the slot. The store has no lock of its own; its owner
// keeps it behind one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/identity/uuid.h"
#include "core/inventory/stack.h"
#include "core/phys/body.h"
#include "core/pos.h"

namespace varnok {

// The slot index in the low 32 bits and the slot's generation in the high 32.
// Mods see it as an opaque integer.
using EntityId = uint64_t;

constexpr EntityId entity_id(uint32_t index, uint32_t generation) { return (uint64_t{generation} << 32) | index; }
constexpr uint32_t entity_index(EntityId id) { return static_cast<uint32_t>(id); }
constexpr uint32_t entity_generation(EntityId id) { return static_cast<uint32_t>(id >> 32); }

// The source of the entity that mirrors a connected player.
inline constexpr std::string_view kPlayerSource = "engine:player";

using Rgb = std::array<uint8_t, 3>;
inline constexpr Rgb kWhite{255, 255, 255};

// The tag drawn over an entity: none, a literal label, or a player (drawn as
// that player's current display name).
using Nametag = std::variant<std::monostate, std::string, PlayerUuid>;

struct Collider {
  float width = 0;   // cells
  float height = 0;  // cells
  friend bool operator==(const Collider&, const Collider&) = default;
};

struct EntityHealth {
  uint32_t health = 0;
  uint32_t max = 0;
  friend bool operator==(const EntityHealth&, const EntityHealth&) = default;
};

// What an entity tries to do; the physics moves it.
struct EntityDrive {
  std::array<float, 2> walk{};  // horizontal direction (x, z)
  Gait gait = Gait::Walk;
  bool jump = false;
  friend bool operator==(const EntityDrive&, const EntityDrive&) = default;
};

// A tint flash eased back out over its ticks.
struct Flash {
  bool active = false;
  uint16_t total = 0;
  uint16_t remaining = 0;
  Rgb colour{};
  friend bool operator==(const Flash&, const Flash&) = default;
};

// Main hand, off hand.
using Hands = std::array<std::optional<Stack>, 2>;

struct Entity {
  // The mod that spawned it; "engine:player" for a player's mirror.
  std::string source;
  std::optional<std::string> model;
  // The stack the entity is, for a thing lying on the ground.
  std::optional<Stack> item;
  Nametag nametag;
  // Absent for a marker, which has a position and nothing else.
  std::optional<Collider> collider;
  // Absent for players' mirrors.
  std::optional<EntityHealth> health;
  EntityDrive drive;
  float speed = 1;  // pace multiplier, 0 to 16
  // The player a mirror stands for.
  std::optional<PlayerUuid> owner;
  // Stored bytes that no engine code reads; kept so a load and a save give
  // them back unchanged.
  std::optional<std::vector<uint8_t>> opaque_bytes;

  // The rest of the body state, kept by the movement step.
  uint8_t jump_cooldown = 0;
  bool on_ground = false;
  float submerged = 0;
  float fall = 0;

  // What replication reads of every entity for every client every tick, kept
  // together at the end, beside the store's own fields of the slot.
  Hands hands{};
  // Anchored to a chunk so that no world-space float error builds up.
  ChunkPos chunk;
  std::array<float, 3> offset{};    // cells inside the chunk
  float yaw = 0;                    // radians
  float pitch = 0;                  // radians
  std::array<float, 3> velocity{};  // cells per tick
  uint8_t anim = 0;
  // Multiplies the skin's colour; 255 means 1.
  Rgb tint = kWhite;
  Flash flash;
};

class EntityStore {
 public:
  // A slot's generation starts at 0 and grows with each removal; a slot that
  // has reached the last generation is retired and never reused.
  static constexpr uint32_t kLastGeneration = UINT32_MAX;

  struct Slot {
    std::optional<Entity> entity;
    uint32_t generation = 0;
  };

  // Reuses the lowest free index, else appends a slot.
  EntityId insert(Entity entity);
  // The removed entity; nothing (and no change) for a stale or unknown id.
  std::optional<Entity> remove(EntityId id);

  // The live entity of this id (generation checked), or null.
  Entity* get(EntityId id);
  const Entity* get(EntityId id) const;

  // The ids of all live entities, ascending index.
  std::vector<EntityId> ids() const;

  // Entities within `radius` cells of the centre with their squared distances
  // in cells, nearest first and ties by id. A NaN radius finds nothing.
  std::vector<std::pair<EntityId, float>> within_radius(ChunkPos chunk, const std::array<float, 3>& offset,
                                                        float radius) const;

  // Every slot ever used, in index order; replication walks these.
  std::span<const Slot> slots() const { return slots_; }
  uint64_t live() const { return live_; }

 private:
  friend struct EntityStoreTestAccess;

  std::vector<Slot> slots_;
  // Empty, reusable indices in descending order, so that the lowest is taken
  // from the back.
  std::vector<uint32_t> free_;
  uint64_t live_ = 0;
};

// A mod's change to an entity; absent fields are left alone.
struct EntityPatch {
  std::optional<std::array<double, 3>> pos{};  // world position in blocks; a teleport
  std::optional<std::array<float, 3>> velocity{};
  std::optional<float> yaw{};
  std::optional<float> pitch{};
  std::optional<float> speed{};
  std::optional<uint32_t> health{};
  struct FlashRequest {
    Rgb colour{};
    uint16_t ticks = 0;  // 0 switches a running flash off
  };
  std::optional<FlashRequest> flash{};
  std::optional<Rgb> tint{};
  std::optional<EntityDrive> drive{};
  std::optional<uint8_t> anim{};

  // Writes each field that can be applied, skipping the others (non-finite
  // numbers, a negative speed, health on an entity without it). True when
  // some field was written.
  bool apply(Entity& entity) const;
};

}  // namespace varnok
