/*
 * Builds the `game` table of one mod by running the installers one after another on the same Lua
 * state and table. Pieces that come as a `push_` or `make_` function leave a Lua function on the
 * stack, which the `lua_setfield` after it files under its name and pops; the `install_` functions
 * are handed the table's index and fill in their own names. Per-VM state reaches the installers
 * through `vm`: its slots, the mod's log and the set of disabled mods.
 */
#include "core/script/game_api.h"

#include "core/script/api/actions.h"
#include "core/script/api/blocks.h"
#include "core/script/api/dialogs.h"
#include "core/script/api/domains.h"
#include "core/script/api/fluids.h"
#include "core/script/api/inventory.h"
#include "core/script/api/items.h"
#include "core/script/api/media.h"
#include "core/script/api/models.h"
#include "core/script/api/particles.h"
#include "core/script/api/settings.h"
#include "core/script/api/sky.h"
#include "core/script/api/tools.h"
#include "core/script/api/views.h"
#include "core/script/exports.h"
#include "core/script/hooks.h"
#include "core/script/mod_vm.h"
#include "core/script/sandbox.h"
#include "core/script/world_api.h"

namespace varnok::script {

void install_game_api(lua_State* L, ModVm& vm, const std::string& mod_id, int game) {
  // Made absolute once, because a pushed function shifts relative indexes: a `game` of -1 would
  // name the function just pushed, not the table, by the time of `lua_setfield`.
  game = lua_absindex(L, game);
  push_log_function(L, mod_id, vm.mod_log(mod_id));
  lua_setfield(L, game, "log");
  install_register_block(L, mod_id, game);
  push_generate_registration(L, mod_id);
  lua_setfield(L, game, "register_on_generate");
  install_chunk_look_hooks(L, mod_id, game);
  install_register_tool(L, mod_id, game);
  install_register_item(L, mod_id, game);  // after register_tool
  install_view_api(L, mod_id, game);
  install_register_domain(L, mod_id, game);
  install_register_fluid(L, mod_id, game);
  install_sky_api(L, mod_id, game);
  install_model_api(L, mod_id, game);
  push_tick_registration(L, mod_id);
  lua_setfield(L, game, "register_on_tick");
  install_entity_step_hook(L, mod_id, game);
  install_world_init_hook(L, mod_id, game);
  install_tool_api(L, vm.slots().tool, game);
  install_inventory_api(L, vm.slots().inventory, game);
  install_media_api(L, vm.slots().sound_clock, mod_id, game);
  install_particle_api(L, vm.slots().particle, game);
  install_dialog_api(L, vm.slots().dialog, mod_id, game);
  install_event_hooks(L, mod_id, game);
  make_action_function(L, mod_id);
  lua_setfield(L, game, "register_action");
  install_setting_api(L, mod_id, game);
  install_world_api(L, vm, mod_id, game);
  install_world_option(L, game);
  install_export_api(L, vm.disabled_mods(), mod_id, game);
}

}  // namespace varnok::script
