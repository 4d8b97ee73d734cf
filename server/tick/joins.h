// The players phase keeps the simulation in step with the connected players:
// every player mirrored by its body entity, the inventory of a newcomer read
// back, and a leaving player's open containers closed, the mods told, and the
// inventory queued for the saving phase and dropped from the shared state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/identity/uuid.h"
#include "core/inventory/inventory.h"
#include "core/panic.h"
#include "server/host/container_store.h"
#include "server/host/dialog_host.h"
#include "server/plans/stamping.h"
#include "server/tick/tick.h"

namespace varnok::tick {

// The last seen ride of a player.
struct RiderSnapshot {
  std::string domain;
  uint64_t mount = 0;
  std::array<double, 3> at{};  // blocks
};

// What the tick remembers of the players from one tick to the next.
struct PlayerMemory {
  std::vector<PlayerUuid> known;  // ascending
  std::map<PlayerUuid, std::string> names;  // keyed by the known players
  std::map<PlayerUuid, RiderSnapshot> riders;
  // Players whose stored record could not be read when they joined: their
  // leave must not write the fresh inventory over it.
  std::set<PlayerUuid> unreadable;
};

// What the loop keeps for the players phase and the other player-facing
// phases; the entity store, the containers and the mod VM are the world
// parts'. Null members are parts the server runs without.
struct PlayerParts {
  PlayerMemory memory;
  host::DialogHost* dialogs = nullptr;
  plans::StampQueue* stamps = nullptr;
};

// Drops the snapshot entries of players no longer present and answers one
// leave dismount for each, in id order.
// `present` ascending.
std::vector<DismountRecord> remove_departed_players(std::map<PlayerUuid, RiderSnapshot>& riders,
                                                      const std::vector<PlayerUuid>& present);
// The player's entry of the riders' snapshot; none for a player who does not ride.
std::optional<RiderSnapshot> rider_snapshot(const ConnectedPlayer& p);

// Closes every container `player` holds open: its view leaves the inventory
// and its slots go back into the container. Answers the names closed.
std::vector<std::string> close_held_containers(ContainerStore& store, const PlayerUuid& player,
                                               Inventory& inventory);

void sync_players(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
