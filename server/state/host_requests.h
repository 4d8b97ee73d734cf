// Requests the mods' host calls leave for the tick: moving an entity into
// another domain (the crossing hooks must run after the hooks of the current
// step), and selecting a player's hotbar slot or turning their view (sent to
// the client by the tick).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/ent/store.h"
#include "core/identity/uuid.h"
#include "server/state/request_queue.h"

namespace varnok {

struct TransferRequest {
  std::string domain;  // where the entity goes
  EntityId entity = 0;
  std::array<double, 3> position{};  // world blocks
};

struct SlotSelection {
  PlayerUuid player;
  uint16_t slot = 0;  // zero-based
};

// A view turned by a mod, told to the player's client by the tick.
struct PlayerTurn {
  PlayerUuid player;
  std::array<float, 2> look{};  // yaw and pitch, in turns
};

// Shared by the entity host, which pushes, and the tick, which takes.
struct HostRequests {
  RequestQueue<TransferRequest> transfers{"the transfer queue", kRequestQueueBound};
  RequestQueue<SlotSelection> slot_selections{"the slot-selection queue", kRequestQueueBound};
  RequestQueue<PlayerTurn> turns{"the turn queue", kRequestQueueBound};
};

}  // namespace varnok
