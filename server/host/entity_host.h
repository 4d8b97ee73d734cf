// The mods' entity calls (spawn, despawn, read, change, search, move into
// another domain) and their calls on connected players' bodies (teleport,
// push, hotbar selection, abilities, riding). Most act at once on the entity
// store or the players map; a transfer, a slot selection and an ended ride
// are queued for the tick, which must carry them out after the current hooks.
#pragma once

#include <memory>

#include "core/script/ports/entity_port.h"
#include "server/host/mod_quotas.h"
#include "server/domains/shared_domains.h"
#include "server/host/presentation_hosts.h"
#include "server/lease/ride.h"
#include "server/state/host_requests.h"
#include "server/state/shared_state.h"

namespace varnok::host {

struct EntityHostParts {
  std::shared_ptr<SharedEntities> entities;
  std::shared_ptr<SharedDomainRegistry> domains;
  std::shared_ptr<Guarded<PlayerMap>> players;
  // Transfers and slot selections, taken by the tick.
  std::shared_ptr<HostRequests> requests;
  // Rides the calls ended, heard by `on_dismount` later in the same tick.
  std::shared_ptr<RequestQueue<DismountRecord>> dismounts;
  // The entities one mod may keep: its share of the world's.
  uint64_t entity_quota = kModLiveEntities;
};

class EntityHost final : public script::EntityPort {
 public:
  explicit EntityHost(EntityHostParts parts) : parts_(std::move(parts)) {}

  // A mod may keep `entity_quota` entities, in memory or stored in chunks
  // not loaded.
  Result<std::optional<EntityId>, script::QuotaRefusal> spawn_entity(const Entity& entity) override;
  // A rider of the despawned mount comes off where it stood ("gone").
  bool despawn_entity(EntityId id) override;
  std::optional<script::EntitySnapshot> entity(EntityId id) override;
  bool set_entity(EntityId id, const EntityPatch& patch) override;
  std::optional<EntityId> player_entity(const PlayerUuid& player) override;
  uint64_t entities_searched() override;
  std::vector<EntityId> entities_in_radius(std::string_view domain, script::Point centre, double radius,
                                           std::optional<std::string_view> source) override;
  // Refused outside the world (±60,000 blocks); a rider comes off ("dismount").
  // A look turns the player's view as well, which the tick tells their client.
  bool move_player(const PlayerUuid& player, script::Point to, std::optional<std::array<float, 2>> look) override;
  bool select_slot(const PlayerUuid& player, uint16_t slot) override;
  bool push_player(const PlayerUuid& player, std::array<float, 3> impulse) override;
  bool transfer_entity(EntityId id, std::string_view domain, script::Point to) override;
  bool set_player_abilities(const PlayerUuid& player,
                            const std::optional<script::PlayerAbilities>& abilities) override;
  std::optional<script::MountRefusal> mount(const PlayerUuid& player, EntityId id,
                                            const script::MountOptions& options) override;
  bool dismount(const PlayerUuid& player) override;
  std::optional<EntityId> mounted(const PlayerUuid& player) override;

 private:
  void queue_dismount(std::optional<DismountRecord> record);

  EntityHostParts parts_;
};

// A position in blocks as a chunk and the offset inside it in cells; each
// chunk axis saturates at the i32 limits and a non-finite axis is 0.
std::pair<ChunkPos, std::array<float, 3>> chunk_and_offset(const script::Point& at);

}  // namespace varnok::host
