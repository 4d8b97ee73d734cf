// The world's facts a VM keeps for its mods: the seed, the server's numbering
// of fluids, the world options and which mods each mod depends on. Every VM of
// one world is given the same facts, so every VM answers alike.
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/modload/world_option.h"
#include "core/script/api/settings.h"
#include "core/script/exports.h"
#include "core/script/mod_vm.h"
#include "core/script/registry.h"
#include "core/script/world_facts.h"

namespace varnok::script {

namespace {


// How a recorded table names itself in the log.
struct Recorded {
  const char* all;    // "the fluid ids"
  const char* one;    // "a fluid id"
  const char* field;  // the field naming an entry that could not be set
};

// Installs a new table of the entries under `key`, replacing the earlier one.
// An entry that cannot be set is logged and left out.
template <typename Value>
void record_table(lua_State* L, const char* key, std::span<const std::pair<std::string, Value>> entries,
                  const Recorded& names, const std::function<void(lua_State*, const Value&)>& push_value) {
  lua::Ref table;
  auto made = lua::protect(L, [&](lua_State* L) {
    lua_createtable(L, 0, static_cast<int>(entries.size()));
    table = lua::Ref::pop(L);
  });
  if (!made.ok()) {
    log::error(kLogTarget, std::string("could not record ") + names.all + ": " + made.error().message);
    return;
  }
  for (const auto& [name, value] : entries) {
    auto set = lua::protect(L, [&](lua_State* L) {
      table.push(L);
      lua_pushlstring(L, name.data(), name.size());
      push_value(L, value);
      lua_rawset(L, -3);
    });
    if (!set.ok()) {
      log::error(kLogTarget, std::string("could not record ") + names.one + ": " + set.error().message,
                 {{names.field, name}});
    }
  }
  auto installed = lua::protect(L, [&](lua_State* L) {
    table.push(L);
    lua::set_named(L, key);
  });
  if (!installed.ok()) {
    log::error(kLogTarget, std::string("could not install ") + names.all + ": " + installed.error().message);
  }
}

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
  record_table<uint8_t>(lua(), kFluidIdsKey, fluids, {"the fluid ids", "a fluid id", "name"},
                        [](lua_State* L, const uint8_t& number) { lua_pushinteger(L, number); });
}

void ModVm::record_world_options(std::span<const std::pair<std::string, modload::WorldOptionValue>> options) {
  using modload::WorldOptionValue;
  record_table<WorldOptionValue>(lua(), kWorldOptionsKey, options, {"the world options", "a world option", "id"},
                                 [](lua_State* L, const WorldOptionValue& value) {
                                   if (value.kind == WorldOptionValue::Kind::Toggle) {
                                     lua_pushboolean(L, value.toggle);
                                   } else {
                                     lua_pushlstring(L, value.choice.data(), value.choice.size());
                                   }
                                 });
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
