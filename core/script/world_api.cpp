#include "core/script/world_api.h"

#include "core/script/api/containers.h"
#include "core/script/api/domain_instances.h"
#include "core/script/api/entities.h"
#include "core/script/api/fluid_calls.h"
#include "core/script/api/inventory.h"
#include "core/script/api/mounts.h"
#include "core/script/api/pathing.h"
#include "core/script/api/plans.h"
#include "core/script/api/player_api.h"
#include "core/script/api/sky_effects.h"
#include "core/script/api/stamps.h"
#include "core/script/api/storage.h"

#include "core/detgen/lua_density.h"
#include "core/detgen/lua_map.h"
#include "core/detgen/lua_schematic.h"
#include "core/detgen/lua_stream.h"
#include "core/inventory/stack.h"
#include "core/script/api/block_queries.h"
#include "core/script/api/world_reads.h"
#include "core/script/mod_vm.h"

namespace varnok::script {

namespace {

// line_of_sight, then find_path and steer_entity.
void install_pathing_api(lua_State* L, ModVm& vm, const std::string& mod_id, int game) {
  push_line_of_sight_function(L, mod_id, vm.slots().world_read);
  lua_setfield(L, game, "line_of_sight");
  push_find_path_function(L, mod_id, vm.slots().path);
  lua_setfield(L, game, "find_path");
  push_steer_entity_function(L, vm.slots().entity, vm.slots().path);
  lua_setfield(L, game, "steer_entity");
}

}  // namespace

void set_plain_values(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  lua_pushinteger(L, 16);
  lua_setfield(L, game, "CHUNK_BLOCKS");
  lua_pushinteger(L, UNITS_PER_BLOCK);
  lua_setfield(L, game, "UNITS_PER_BLOCK");
  lua_pushinteger(L, 0x7FFFFFF);
  lua_setfield(L, game, "OCCUPANCY_FULL");
  lua_pushinteger(L, ITEMS_PER_STACK);
  lua_setfield(L, game, "ITEMS_PER_STACK");
  lua_pushinteger(L, 0);
  lua_setfield(L, game, "AIR");
  lua_pushlstring(L, mod_id.data(), mod_id.size());
  lua_setfield(L, game, "mod_id");
}

void install_world_api(lua_State* L, ModVm& vm, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  const HostSlots& slots = vm.slots();

  // 1. get_block_id, block_of, hardness, tags, tagged.
  install_block_queries(L, game);
  // 2.
  const std::shared_ptr<const LogWindow> window = vm.mod_log(mod_id)->window;
  const WriteQuotas writes{mod_id, vm.quota_log(),
                           std::make_shared<WindowQuota>(window, block_write_refusal(mod_id, kBlockWritesPerTick)),
                           std::make_shared<WindowQuota>(window, fluid_write_refusal(mod_id, kFluidWritesPerTick))};
  vm.note_write_quotas(writes);
  push_set_block_function(L, slots.block_edit, writes);
  lua_setfield(L, game, "set_block");
  // 3. spawn_entity, despawn_entity, entity, set_entity, entities_in_radius.
  install_entity_api(L, slots.entity, mod_id, vm.quota_log(), game);
  // 4. The player-entity installer: player_entity, move_player, select_slot,
  //    set_player_abilities, push_player, mount, dismount, mounted.
  install_mount_api(L, slots.entity, game);
  // 5. The domain installer: transfer_entity, then create_domain,
  //    destroy_domain, set_domain_sky.
  push_transfer_entity_function(L, slots.entity);
  lua_setfield(L, game, "transfer_entity");
  install_domain_instance_api(L, slots.domain, mod_id, vm.quota_log(), game);
  // 6. game.storage.get, set, keys.
  install_storage_api(L, slots.storage, mod_id, vm.quota_log(), game);
  // 7. The plans installer: game.plans.capture, stamp, info, list, forget.
  install_plan_api(L, vm, mod_id, game);
  // 8. The player installer: set_hud, is_operator, chat_to.
  install_player_api(L, vm.slots().player, mod_id, game);
  // 9. The sky-effect installer: set_sky_modifier, flash, set_precipitation,
  //    set_clouds, lightning, set_rainbow.
  install_sky_effect_api(L, vm.slots().sky_effect, game);
  // 10. make_container, open_container, close_container, container,
  //     break_container, container_holder, containers, container_give,
  //     container_take.
  install_container_api(L, slots.container, mod_id, vm.quota_log(), game);
  // 11.
  install_heading_api(L, game);
  // 12. get_fluid, fluid_id, set_fluid.
  make_fluid_functions(L, slots.fluid, writes);  // get_fluid below set_fluid
  lua_rotate(L, -2, 1);
  lua_setfield(L, game, "get_fluid");
  make_fluid_id_function(L, mod_id);
  lua_setfield(L, game, "fluid_id");
  lua_setfield(L, game, "set_fluid");
  // 13. get_block, get_light, surface_at, looking_at, then the star functions.
  install_block_read_api(L, vm, game);
  // 14. line_of_sight, find_path, steer_entity.
  install_pathing_api(L, vm, mod_id, game);
  // 15.
  detgen::push_noise_heightmap_function(L);
  lua_setfield(L, game, "noise_heightmap");
  // 16.
  detgen::push_density_function(L);
  lua_setfield(L, game, "density");
  // 17. The schematic installer: schematic, schematic_shapes, stamp_schematic.
  detgen::push_schematic_function(L);
  lua_setfield(L, game, "schematic");
  detgen::push_schematic_shapes_function(L);
  lua_setfield(L, game, "schematic_shapes");
  push_stamp_schematic_function(L, slots.plan, slots.domain);
  lua_setfield(L, game, "stamp_schematic");
  // 18.
  detgen::push_map_function(L, mod_id);
  lua_setfield(L, game, "map");
  // 19.
  detgen::push_flat_heightmap_function(L);
  lua_setfield(L, game, "flat_heightmap");
  detgen::push_rng_stream_function(L);
  lua_setfield(L, game, "rng_stream");
  // 20.
  set_plain_values(L, mod_id, game);
}

}  // namespace varnok::script
