#include "core/script/game_api.h"

#include "core/detgen/lua_api.h"
#include "core/script/api/block_queries.h"
#include "core/script/api/blocks.h"
#include "core/script/api/items.h"
#include "core/script/api/media.h"
#include "core/script/api/models.h"
#include "core/script/api/tools.h"
#include "core/script/exports.h"
#include "core/script/hooks.h"
#include "core/script/mod_vm.h"
#include "core/script/sandbox.h"

namespace varnok::script {

void install_game_api(lua_State* L, ModVm& vm, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  push_log_function(L, mod_id);
  lua_setfield(L, game, "log");
  install_register_block(L, mod_id, game);
  push_generate_registration(L, mod_id);
  lua_setfield(L, game, "register_on_generate");
  install_chunk_look_hooks(L, mod_id, game);
  // register_tool, register_item; register_view, set_main_slots, set_slot_grain;
  // register_domain, register_fluid; register_sky, register_clouds; register_model
  install_register_tool(L, mod_id, game);
  install_register_item(L, mod_id, game);  // after register_tool
  install_model_api(L, mod_id, game);
  push_tick_registration(L, mod_id);
  lua_setfield(L, game, "register_on_tick");
  install_entity_step_hook(L, mod_id, game);
  install_world_init_hook(L, mod_id, game);
  // the tool, inventory, media, particle and dialog functions
  install_media_api(L, vm.slots().sound_clock, mod_id, game);
  install_event_hooks(L, mod_id, game);
  // register_action; register_setting, setting; the world-facing functions
  // (of which the block queries, `map` and `rng_stream` are bound so far),
  install_block_queries(L, game);
  detgen::install_generation_functions(L, mod_id, game);
  // constants and mod_id; world_option; export, exports
  install_export_api(L, vm.disabled_mods(), mod_id, game);
}

}  // namespace varnok::script
