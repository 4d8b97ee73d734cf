// The world's facts a VM keeps for its mods: the seed, the server's numbering
// of fluids, the world options and which mods each mod depends on. Every VM of
// one world is given the same facts, so every VM answers alike.
#include <utility>

#include "core/log.h"
#include "core/modload/world_option.h"
#include "core/script/api/settings.h"
#include "core/script/exports.h"
#include "core/script/mod_vm.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

constexpr const char* kFluidIdsKey = "varnok.fluid_ids";

}  // namespace

void ModVm::set_world_seed(uint64_t seed) {
  if (auto cell = seed_->lock(); cell.ok()) **cell = seed;
  for (const auto& [mod_id, environment] : environments_) {
    // Raw accesses: no mod code runs on the thread that opens the world.
    auto set = lua::protect(lua(), [&](lua_State* L) {
      environment.push(L);
      lua_pushliteral(L, "game");
      if (lua_rawget(L, -2) != LUA_TTABLE) lua::raise(L, "`game` is not a table");
      lua_pushliteral(L, "world_seed");
      lua_pushinteger(L, static_cast<lua_Integer>(seed));
      lua_rawset(L, -3);
    });
    if (!set.ok()) {
      log::error(kLogTarget, "could not install the world seed: " + set.error().message, {{"mod_id", mod_id}});
    }
  }
}

void ModVm::record_fluid_ids(std::span<const std::pair<std::string, uint8_t>> fluids) {
  lua::Ref table;
  auto made = lua::protect(lua(), [&](lua_State* L) {
    lua_createtable(L, 0, static_cast<int>(fluids.size()));
    table = lua::Ref::pop(L);
  });
  if (!made.ok()) {
    log::error(kLogTarget, "could not record the fluid ids: " + made.error().message);
    return;
  }
  for (const auto& [name, number] : fluids) {
    auto set = lua::protect(lua(), [&](lua_State* L) {
      table.push(L);
      lua_pushlstring(L, name.data(), name.size());
      lua_pushinteger(L, number);
      lua_rawset(L, -3);
    });
    if (!set.ok()) log::error(kLogTarget, "could not record a fluid id: " + set.error().message, {{"name", name}});
  }
  auto installed = lua::protect(lua(), [&](lua_State* L) {
    table.push(L);
    lua::set_named(L, kFluidIdsKey);
  });
  if (!installed.ok()) log::error(kLogTarget, "could not install the fluid ids: " + installed.error().message);
}

void ModVm::record_world_options(std::span<const std::pair<std::string, modload::WorldOptionValue>> options) {
  lua::Ref table;
  auto made = lua::protect(lua(), [&](lua_State* L) {
    lua_createtable(L, 0, static_cast<int>(options.size()));
    table = lua::Ref::pop(L);
  });
  if (!made.ok()) {
    log::error(kLogTarget, "could not record the world options: " + made.error().message);
    return;
  }
  for (const auto& [id, value] : options) {
    auto set = lua::protect(lua(), [&](lua_State* L) {
      table.push(L);
      lua_pushlstring(L, id.data(), id.size());
      if (value.kind == modload::WorldOptionValue::Kind::Toggle) {
        lua_pushboolean(L, value.toggle);
      } else {
        lua_pushlstring(L, value.choice.data(), value.choice.size());
      }
      lua_rawset(L, -3);
    });
    if (!set.ok()) log::error(kLogTarget, "could not record a world option: " + set.error().message, {{"id", id}});
  }
  auto installed = lua::protect(lua(), [&](lua_State* L) {
    table.push(L);
    lua::set_named(L, kWorldOptionsKey);
  });
  if (!installed.ok()) log::error(kLogTarget, "could not install the world options: " + installed.error().message);
}

void ModVm::set_mod_deps(std::string_view mod_id, std::span<const std::string> deps) {
  lua::Ref all;
  auto taken = lua::protect(lua(), [&](lua_State* L) {
    if (lua::get_named(L, kDepsKey) != LUA_TTABLE) {
      lua_pop(L, 1);
      lua_newtable(L);
    }
    all = lua::Ref::pop(L);
  });
  if (!taken.ok()) {
    log::error(kLogTarget, "could not record dependencies: " + taken.error().message);
    return;
  }
  // A dependency or a mod entry that cannot be set is left out: the mod then
  // simply cannot read that mod's exports.
  lua::Ref set;
  auto made = lua::protect(lua(), [&](lua_State* L) {
    lua_createtable(L, 0, static_cast<int>(deps.size()));
    set = lua::Ref::pop(L);
  });
  if (made.ok()) {
    for (const std::string& dep : deps) {
      (void)lua::protect(lua(), [&](lua_State* L) {
        set.push(L);
        lua_pushlstring(L, dep.data(), dep.size());
        lua_pushboolean(L, true);
        lua_rawset(L, -3);
      });
    }
    (void)lua::protect(lua(), [&](lua_State* L) {
      all.push(L);
      lua_pushlstring(L, mod_id.data(), mod_id.size());
      set.push(L);
      lua_rawset(L, -3);
    });
  }
  auto installed = lua::protect(lua(), [&](lua_State* L) {
    all.push(L);
    lua::set_named(L, kDepsKey);
  });
  if (!installed.ok()) {
    log::error(kLogTarget, "could not record dependencies: " + installed.error().message, {{"mod_id", mod_id}});
  }
}

}  // namespace varnok::script
