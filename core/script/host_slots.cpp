/*
 * Builds the slots a VM starts with: each handle owns its own named, guarded cell holding a null
 * port pointer, so call_port and clone_port answer Empty until store_port swaps a port in.
 */
#include "core/script/host_slots.h"

namespace varnok::script {

namespace {
template <typename Port>
HostSlotHandle<Port> empty_slot(const char* name) {
  return std::make_shared<HostSlot<Port>>(name);
}
}  // namespace

HostSlots HostSlots::make_empty() {
  // The values fill the fields by position, so they follow the declaration order in HostSlots. Two
  // swapped lines would not compile, since each handle has its own type.
  return HostSlots{
      empty_slot<LightPort>("the light port slot"),
      empty_slot<FluidPort>("the fluid port slot"),
      empty_slot<ToolPort>("the tool port slot"),
      empty_slot<InventoryPort>("the inventory port slot"),
      empty_slot<SoundClockPort>("the sound and clock port slot"),
      empty_slot<ParticlePort>("the particle port slot"),
      empty_slot<DialogPort>("the dialog port slot"),
      empty_slot<BlockEditPort>("the block edit port slot"),
      empty_slot<EntityPort>("the entity port slot"),
      empty_slot<DomainPort>("the domain port slot"),
      empty_slot<StoragePort>("the storage port slot"),
      empty_slot<PlanPort>("the plan port slot"),
      empty_slot<PlayerPort>("the player port slot"),
      empty_slot<SkyEffectPort>("the sky effect port slot"),
      empty_slot<ContainerPort>("the container port slot"),
      empty_slot<WorldReadPort>("the world read port slot"),
      empty_slot<PathPort>("the path port slot"),
  };
}

}  // namespace varnok::script
