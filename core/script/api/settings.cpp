#include "core/script/api/settings.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/ids.h"
#include "core/script/library_costs.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

// The list of strings at `table`. An entry that is not text makes the list
// unreadable: none, or with a `context` the field error naming `options[i]`.
std::optional<std::vector<std::string>> string_list(lua_State* L, int table, const std::string* context) {
  std::vector<std::string> out;
  const auto length = static_cast<lua_Integer>(lua_rawlen(L, table));
  charge_list_walk(L, static_cast<uint64_t>(length));
  for (lua_Integer i = 1; i <= length; ++i) {
    lua_rawgeti(L, table, i);
    auto text = lua::to_string(L, -1);
    if (!text.ok()) {
      if (context) raise_field_error(L, *context, "options[" + std::to_string(i) + "]", text.error());
      lua_pop(L, 1);
      return std::nullopt;
    }
    lua_pop(L, 1);
    out.push_back(std::move(text).value());
  }
  return out;
}

void push_string_list(lua_State* L, const std::vector<std::string>& list) {
  lua_createtable(L, static_cast<int>(list.size()), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    lua_pushlstring(L, list[i].data(), list[i].size());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
}

void register_setting(lua_State* L, std::string_view mod_id, int spec) {
  check_registration_open(L, mod_id);
  lua_getfield(L, spec, "id");
  auto raw = lua::to_string(L, -1);
  if (!raw.ok()) raise_field_error(L, "register_setting", "id", raw.error());
  lua_pop(L, 1);
  const std::string context = "register_setting(\"" + *raw + "\")";

  std::vector<std::string> options;
  if (int list = push_opt_table_field(L, spec, "options", context); list != 0) {
    options = *string_list(L, list, &context);
    lua_pop(L, 1);
  }
  if (options.size() == 1) {
    lua::raise(L, context +
                      ": a choice of one is not a choice. Leave `options` out for a checkbox, or give at least two");
  }
  const std::string id = check_namespaced_id(L, mod_id, *raw);
  if (setting_declared_in_manifest(L, id)) lua::raise(L, id + " is declared in mod.toml; declare a setting once");

  lua_createtable(L, 0, 6);
  const int entry = lua_gettop(L);
  lua_pushlstring(L, id.data(), id.size());
  lua_setfield(L, entry, "id");
  lua_pushlstring(L, mod_id.data(), mod_id.size());
  lua_setfield(L, entry, "mod_id");
  std::string name = opt_string_field(L, spec, "name", context).value_or(*raw);
  lua_pushlstring(L, name.data(), name.size());
  lua_setfield(L, entry, "name");
  std::string description = opt_string_field(L, spec, "description", context).value_or("");
  lua_pushlstring(L, description.data(), description.size());
  lua_setfield(L, entry, "description");
  // A default past the last choice is held at it rather than refused.
  const uint32_t last = options.empty() ? 1 : static_cast<uint32_t>(options.size() - 1);
  lua_pushinteger(L, std::min(opt_u32_field(L, spec, "default", context).value_or(0), last));
  lua_setfield(L, entry, "default");
  push_string_list(L, options);
  lua_setfield(L, entry, "options");

  int settings = push_registry_table(L, kSettingsKey);
  lua_pushvalue(L, entry);
  lua::append(L, settings);
}

// Pushes the first entry of "varnok.settings" whose `id` is `id` and answers
// true; pushes nothing and answers false when there is none.
bool push_setting_entry(lua_State* L, std::string_view id) {
  if (lua::get_named(L, kSettingsKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  const int settings = lua_gettop(L);
  const auto length = static_cast<lua_Integer>(lua_rawlen(L, settings));
  for (lua_Integer i = 1; i <= length; ++i) {
    if (lua_rawgeti(L, settings, i) == LUA_TTABLE) {
      lua_getfield(L, -1, "id");
      bool found = lua_type(L, -1) == LUA_TSTRING && lua::to_string(L, -1).value() == id;
      lua_pop(L, 1);
      if (found) {
        lua_remove(L, settings);
        return true;
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return false;
}

// The integer at `key` of the table at `table`, when it reads as one.
std::optional<uint32_t> u32_at(lua_State* L, int table, std::string_view key) {
  lua_pushlstring(L, key.data(), key.size());
  lua_gettable(L, table);
  auto value = lua::to_u32(L, -1);
  lua_pop(L, 1);
  if (!value.ok()) return std::nullopt;
  return *value;
}

// game.setting(player, id): the player's answer, or the default.
int setting(lua_State* L) {
  const std::string player(lua::check_string(L, 1));
  const std::string id(lua::check_string(L, 2));
  if (!push_setting_entry(L, id)) {
    lua_pushnil(L);
    return 1;
  }
  const int entry = lua_gettop(L);

  std::optional<uint32_t> answer;
  if (lua::get_named(L, kAnswersKey) == LUA_TTABLE) {
    lua_pushlstring(L, player.data(), player.size());
    if (lua_rawget(L, -2) == LUA_TTABLE) answer = u32_at(L, lua_gettop(L), id);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  const uint32_t value = answer ? *answer : u32_at(L, entry, "default").value_or(0);

  std::vector<std::string> options;
  if (lua_getfield(L, entry, "options") == LUA_TTABLE) {
    options = string_list(L, lua_gettop(L), nullptr).value_or(std::vector<std::string>{});
  }
  lua_pop(L, 1);
  if (options.empty()) {
    lua_pushboolean(L, value != 0);
  } else {
    const std::string& chosen = options[std::min<size_t>(value, options.size() - 1)];
    lua_pushlstring(L, chosen.data(), chosen.size());
  }
  return 1;
}

}  // namespace

bool setting_declared_in_manifest(lua_State* L, std::string_view qualified_id) {
  bool declared = false;
  if (lua::get_named(L, kSettingsKey) == LUA_TTABLE) {
    const int settings = lua_gettop(L);
    const auto length = static_cast<lua_Integer>(lua_rawlen(L, settings));
    for (lua_Integer i = 1; i <= length && !declared; ++i) {
      if (lua_rawgeti(L, settings, i) == LUA_TTABLE) {
        lua_getfield(L, -1, "manifest");
        bool manifest = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
        lua_pop(L, 1);
        if (manifest) {
          lua_getfield(L, -1, "id");
          declared = lua_type(L, -1) == LUA_TSTRING && lua::to_string(L, -1).value() == qualified_id;
          lua_pop(L, 1);
        }
      }
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return declared;
}

void install_setting_api(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    register_setting(L, mod_id, 1);
    return 0;
  });
  lua_setfield(L, game, "register_setting");
  lua::push_function(L, setting);
  lua_setfield(L, game, "setting");
}

void install_world_option(lua_State* L, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [](lua_State* L) {
    const std::string_view id = lua::check_string(L, 1);
    if (lua::get_named(L, kWorldOptionsKey) != LUA_TTABLE) {
      lua_pushnil(L);
      return 1;
    }
    lua_pushlstring(L, id.data(), id.size());
    lua_rawget(L, -2);
    return 1;
  });
  lua_setfield(L, game, "world_option");
}

}  // namespace varnok::script
