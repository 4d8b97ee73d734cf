#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ent/store.h"
#include "core/error.h"
#include "core/identity/uuid.h"
#include "core/script/ports/quota.h"
#include "core/script/ports/records.h"

namespace varnok::script {

// A copy of one entity as the store holds it.
using EntitySnapshot = Entity;

struct MountOptions {
  // Cells from the mount's feet as if it faced +z; none is the top of its box.
  std::optional<std::array<float, 3>> seat;
  bool sneak_dismounts = false;
  friend bool operator==(const MountOptions&, const MountOptions&) = default;
};

// Why a mount was refused, by code.
enum class MountRefusal : uint8_t {
  NotConnected = 0,
  NoSuchEntity = 1,
  APlayer = 2,
  NoCollider = 3,
  AnotherDomain = 4,
  AlreadyRiding = 5,
  Ridden = 6,
};

// "not connected", "no such entity", "a player", "no collider", "another
// domain", "already riding", "ridden".
std::string_view mount_refusal_text(MountRefusal refusal);

struct PlayerAbilities {
  float speed = 1;    // multiplier on every gait; the host caps it at 16
  float gravity = 1;  // multiplier on the player's own body; capped at 4
  bool fly = false;
  bool operator_fly = true;
  bool sprint = true;
  bool wind_sky = true;
  friend bool operator==(const PlayerAbilities&, const PlayerAbilities&) = default;
};

class EntityPort {
 public:
  virtual ~EntityPort() = default;

  // The entity starts in "overworld". Its new id, or none.
  // Refused when the spawning mod (the entity's source) already has its most
  // entities live.
  virtual Result<std::optional<EntityId>, QuotaRefusal> spawn_entity(const Entity& entity) = 0;
  virtual bool despawn_entity(EntityId id) = 0;
  // None when the slot is free or its generation differs.
  virtual std::optional<EntitySnapshot> entity(EntityId id) = 0;
  // Whether the entity exists and was changed.
  virtual bool set_entity(EntityId id, const EntityPatch& patch) = 0;
  // The entity that mirrors the player.
  virtual std::optional<EntityId> player_entity(const PlayerUuid& player) = 0;
  // Only entities in `domain`, the domain the centre is in; nearest first.
  // `source` keeps only entities that mod spawned.
  virtual std::vector<EntityId> entities_in_radius(std::string_view domain, Point centre, double radius,
                                                   std::optional<std::string_view> source) = 0;
  // How many entities a radius search looks at, whatever it finds: what the
  // search is charged to the calling mod by.
  virtual uint64_t entities_searched() { return 0; }
  // `look`, when given, turns the player's view too: yaw and pitch in turns,
  // as the player's own inputs carry them.
  virtual bool move_player(const PlayerUuid& player, Point to, std::optional<std::array<float, 2>> look) = 0;
  virtual bool select_slot(const PlayerUuid& player, uint16_t slot) = 0;
  virtual bool push_player(const PlayerUuid& player, std::array<float, 3> impulse) = 0;
  virtual bool transfer_entity(EntityId id, std::string_view domain, Point to) = 0;
  // None clears what was set for the player.
  virtual bool set_player_abilities(const PlayerUuid& player, const std::optional<PlayerAbilities>& abilities) = 0;
  // None: the player now rides the entity.
  virtual std::optional<MountRefusal> mount(const PlayerUuid& player, EntityId id, const MountOptions& options) = 0;
  // Whether the player was riding.
  virtual bool dismount(const PlayerUuid& player) = 0;
  virtual std::optional<EntityId> mounted(const PlayerUuid& player) = 0;
};

}  // namespace varnok::script
