/*
 * Stores the world seed in the VM's shared cell, then in each mod environment's `game` table, with
 * one protected call per mod so that a failure is logged and the others still get it.
 */
#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/registry.h"

namespace varnok::script {

void ModVm::set_world_seed(uint64_t seed) {
  if (auto cell = seed_->lock(); cell.ok()) **cell = seed;
  for (const auto& [mod_id, environment] : environments_) {
    // Raw accesses: no mod code runs on the thread that opens the world.
    auto set = lua::protect(lua(), [&](lua_State* L) {
      environment.push(L);
      lua_pushliteral(L, "game");
      if (lua_rawget(L, -2) != LUA_TTABLE) lua::raise(L, "`game` is not a table");
      lua_pushliteral(L, "world_seed");
      // The cast keeps all 64 bits; a seed with the top bit set reads as negative in Lua.
      lua_pushinteger(L, static_cast<lua_Integer>(seed));
      lua_rawset(L, -3);
    });
    if (!set.ok()) {
      log::error(kLogTarget, "could not install the world seed: " + set.error().message, {{"mod_id", mod_id}});
    }
  }
}

}  // namespace varnok::script
