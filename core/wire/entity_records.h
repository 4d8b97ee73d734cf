// Entities as clients receive them: a spawn snapshot, a pose update (the
// replication diff's own `EntityStateEntry`) and what an entity holds. An
// entity's place is its chunk and an offset in cells (48 to a chunk edge);
// its angles travel as single bytes (`replicate::yaw_byte`, `pitch_byte`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/ent/replicate.h"
#include "core/ent/store.h"
#include "core/pos.h"
#include "core/wire/records.h"

namespace varnok::wire {

// An entity coming into view.
struct EntitySnapshot {
  uint64_t id = 0;
  ChunkPos chunk;
  Vec3f offset{};
  Vec3f velocity{};
  uint8_t yaw = 0;   // 256ths of a turn
  int8_t pitch = 0;  // 127ths of a right angle
  uint8_t anim = 0;
  std::optional<std::string> model;
  std::optional<Collider> collider;
  // The stack the entity is, for an item lying on the ground.
  std::optional<WireStack> item;
  std::optional<WireStack> main_hand;
  std::optional<WireStack> off_hand;
  std::optional<std::string> nametag;
  // 255 stands for 1.0.
  Rgb8 tint{};
  friend bool operator==(const EntitySnapshot&, const EntitySnapshot&) = default;
};

// What one entity holds now.
struct ArmedEntity {
  uint64_t id = 0;
  std::optional<WireStack> main_hand;
  std::optional<WireStack> off_hand;
  friend bool operator==(const ArmedEntity&, const ArmedEntity&) = default;
};

}  // namespace varnok::wire
