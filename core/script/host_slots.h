// The host slots of a mod VM: one shared, lock-guarded cell per host port,
// holding nothing or the server's port object. The `game` functions that need
// a port keep a handle to its slot, never the port, so a port stored after the
// functions were made is seen at their next call. Slots are empty while mods
// load and in every generation worker's VM.
//
// The port interfaces are in core/script/ports.h; the ways a `game` function
// reaches a port through its slot are in core/script/host_calls.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/panic.h"

namespace varnok::script {

class LightPort;
class FluidPort;
class ToolPort;
class InventoryPort;
class SoundClockPort;
class ParticlePort;
class DialogPort;
class BlockEditPort;
class EntityPort;
class DomainPort;
class StoragePort;
class PlanPort;
class PlayerPort;
class SkyEffectPort;
class ContainerPort;
class WorldReadPort;
class PathPort;

template <typename Port>
using HostSlot = Guarded<std::shared_ptr<Port>>;

template <typename Port>
using HostSlotHandle = std::shared_ptr<HostSlot<Port>>;

struct HostSlots {
  HostSlotHandle<LightPort> light;
  HostSlotHandle<FluidPort> fluid;
  HostSlotHandle<ToolPort> tool;
  HostSlotHandle<InventoryPort> inventory;
  HostSlotHandle<SoundClockPort> sound_clock;
  HostSlotHandle<ParticlePort> particle;
  HostSlotHandle<DialogPort> dialog;
  HostSlotHandle<BlockEditPort> block_edit;
  HostSlotHandle<EntityPort> entity;
  HostSlotHandle<DomainPort> domain;
  HostSlotHandle<StoragePort> storage;
  HostSlotHandle<PlanPort> plan;
  HostSlotHandle<PlayerPort> player;
  HostSlotHandle<SkyEffectPort> sky_effect;
  HostSlotHandle<ContainerPort> container;
  HostSlotHandle<WorldReadPort> world_read;
  HostSlotHandle<PathPort> path;

  // Seventeen empty slots.
  static HostSlots make_empty();
};

// The world seed, once the world is open.
using SeedCell = Guarded<std::optional<uint64_t>>;

// The star catalogue last built and the seed it was built from.
class StarCatalogue;
struct StarCache {
  uint64_t seed = 0;
  std::shared_ptr<const StarCatalogue> stars;
};

}  // namespace varnok::script
