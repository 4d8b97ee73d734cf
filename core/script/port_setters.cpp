/*
 * Installs host ports into a VM's slots. Every setter has the same shape: it takes shared
 * ownership of one port and hands it, with the matching slot, to store_port. The slots are the
 * state these setters share with readers such as the `game` functions, which lock a slot to reach
 * its port.
 */
#include "core/script/host_calls.h"
#include "core/script/mod_vm.h"

namespace varnok::script {

// The pointer is taken by value and moved on, so a caller may give up its own reference or keep a
// copy and go on sharing the port.
void ModVm::set_light_port(std::shared_ptr<LightPort> port) { store_port(*slots_.light, std::move(port)); }
void ModVm::set_fluid_port(std::shared_ptr<FluidPort> port) { store_port(*slots_.fluid, std::move(port)); }
void ModVm::set_tool_port(std::shared_ptr<ToolPort> port) { store_port(*slots_.tool, std::move(port)); }
void ModVm::set_inventory_port(std::shared_ptr<InventoryPort> port) {
  store_port(*slots_.inventory, std::move(port));
}
void ModVm::set_sound_clock_port(std::shared_ptr<SoundClockPort> port) {
  store_port(*slots_.sound_clock, std::move(port));
}
void ModVm::set_particle_port(std::shared_ptr<ParticlePort> port) { store_port(*slots_.particle, std::move(port)); }
void ModVm::set_dialog_port(std::shared_ptr<DialogPort> port) { store_port(*slots_.dialog, std::move(port)); }
void ModVm::set_block_edit_port(std::shared_ptr<BlockEditPort> port) {
  store_port(*slots_.block_edit, std::move(port));
}
void ModVm::set_entity_port(std::shared_ptr<EntityPort> port) { store_port(*slots_.entity, std::move(port)); }
void ModVm::set_domain_port(std::shared_ptr<DomainPort> port) { store_port(*slots_.domain, std::move(port)); }
void ModVm::set_storage_port(std::shared_ptr<StoragePort> port) { store_port(*slots_.storage, std::move(port)); }
void ModVm::set_plan_port(std::shared_ptr<PlanPort> port) { store_port(*slots_.plan, std::move(port)); }
void ModVm::set_player_port(std::shared_ptr<PlayerPort> port) { store_port(*slots_.player, std::move(port)); }
void ModVm::set_sky_effect_port(std::shared_ptr<SkyEffectPort> port) {
  store_port(*slots_.sky_effect, std::move(port));
}
void ModVm::set_container_port(std::shared_ptr<ContainerPort> port) {
  store_port(*slots_.container, std::move(port));
}
void ModVm::set_world_read_port(std::shared_ptr<WorldReadPort> port) {
  store_port(*slots_.world_read, std::move(port));
}
// These setters match the seventeen port headers one for one, so a new port needs a slot and a
// setter as well as its header.
void ModVm::set_path_port(std::shared_ptr<PathPort> port) { store_port(*slots_.path, std::move(port)); }

}  // namespace varnok::script
