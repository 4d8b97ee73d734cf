// What the loop keeps for the world's own processes after the players'
// requests are done: the entity, fluid and light stores behind their locks,
// the mods' hooks, and the state those phases carry from tick to tick.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/ent/replicate.h"
#include "core/identity/uuid.h"
#include "core/light.h"
#include "core/material.h"
#include "core/panic.h"
#include "core/phys/voxel_world.h"
#include "server/entity/server_entities.h"
#include "server/fluid/store.h"
#include "server/host/container_store.h"
#include "server/host/mod_storage_cache.h"
#include "server/lease/ride.h"
#include "server/state/request_queue.h"
#include "server/world/rw_guarded.h"
#include "server/world/tick_hooks.h"

namespace varnok::script {
class ModVm;
}

namespace varnok::tick {

// A chunk that no player was near at the last candidate rebuild.
struct UnloadCandidate {
  std::string domain;
  ChunkPos pos;
};

struct WorldParts {
  RwGuarded<ServerEntities>& entities;
  RwGuarded<FluidStore>& fluid;
  RwGuarded<LightStores>& light;
  // Null in a world run without scripts.
  script::ModVm* vm = nullptr;
  world::EntityStepVm* steppers = nullptr;
  // Rides the mods' calls ended; null where no entity host runs.
  RequestQueue<DismountRecord>* dismount_requests = nullptr;
  // Null where nothing of the kind is kept.
  Guarded<ModStorageCache>* mod_storage = nullptr;
  Guarded<ContainerStore>* containers = nullptr;

  // What every body step reads of the content: sorted passable materials and
  // the materials whose grip differs.
  std::vector<MaterialId> passable{};
  std::vector<MaterialFriction> friction{};
  // Fluids whose block gives or dims light: only their coming and going
  // changes the light.
  std::set<uint8_t> light_fluids{};

  // Kept from tick to tick.
  std::map<PlayerUuid, SeenEntities> replication{};
  // Tables of players who left, released a few a tick (replication).
  std::vector<SeenEntities> replication_left{};
  ReplicaFrame replica_frame{};
  std::deque<UnloadCandidate> unload_queue{};
};

}  // namespace varnok::tick
