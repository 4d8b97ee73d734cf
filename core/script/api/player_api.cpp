#include "core/script/api/player_api.h"

#include <cmath>
#include <string_view>

#include "core/script/api/sky_args.h"
#include "core/script/api/text_args.h"
#include "core/script/host_calls.h"
#include "core/script/library_costs.h"
#include "core/text.h"

namespace varnok::script {

namespace {

// The player argument as a UUID, under the function's name.
PlayerUuid player_arg(lua_State* L, std::string_view function) {
  return player_uuid_arg(L, function, lua::check_string(L, 1));
}

}  // namespace

HudValues read_hud_values(lua_State* L, int arg) {
  lua::check_table(L, arg);
  arg = lua_absindex(L, arg);
  HudValues out;
  charge_table_walk(L, arg);
  lua_pushnil(L);
  while (lua_next(L, arg) != 0) {
    // lua::to_string leaves a number key as it is; turned into text in
    // place it would derail the traversal.
    // A name's length is checked before it is copied or decoded, and only
    // its start is quoted: a name of many MiB would be copied, scanned and
    // written into the error whole.
    if (lua_type(L, -2) == LUA_TSTRING && lua_rawlen(L, -2) > kMaxHudNameBytes) {
      lua::raise(L, "game.set_hud value names are at most " + std::to_string(kMaxHudNameBytes) + " bytes, and `" +
                        std::string(lua_tostring(L, -2), kMaxHudNameBytes + 1) + "` is longer");
    }
    auto name = lua::to_string(L, -2);
    if (!name.ok()) lua::raise(L, "game.set_hud value names are text: " + name.error().message);
    if (!is_valid_text(L, *name)) lua::raise(L, "game.set_hud value names are text: " + kNotUtf8.message);
    if (out.size() >= kMaxHudValues) {
      lua::raise(L, "game.set_hud takes at most " + std::to_string(kMaxHudValues) + " values");
    }
    HudValue value;
    switch (lua_type(L, -1)) {
      case LUA_TBOOLEAN:
        value = lua_toboolean(L, -1) != 0;
        break;
      case LUA_TNUMBER:
        if (lua_isinteger(L, -1)) {
          value = static_cast<double>(lua_tointeger(L, -1));
        } else {
          const double number = lua_tonumber(L, -1);
          if (!std::isfinite(number)) {
            lua::raise(L, "game.set_hud was given `" + *name + "` as a number that is not one");
          }
          value = number;
        }
        break;
      case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        if (length > kMaxHudTextBytes) {
          lua::raise(L, "game.set_hud text is at most " + std::to_string(kMaxHudTextBytes) + " bytes, and `" + *name +
                            "`'s is longer");
        }
        std::string line(text, length);
        if (!is_valid_text(L, line)) lua::raise(L, "game.set_hud: `" + *name + "`: " + kNotUtf8.message);
        value = std::move(line);
        break;
      }
      default:
        lua::raise(L, "game.set_hud takes numbers, strings and booleans; `" + *name + "` is a " +
                          std::string(lua::type_name(L, -1)));
    }
    out.insert_or_assign(std::move(name).value(), std::move(value));
    lua_pop(L, 1);
  }
  return out;
}

void install_player_api(lua_State* L, const HostSlotHandle<PlayerPort>& slot, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [slot, mod_id](lua_State* L) {
    const PlayerUuid player = player_arg(L, "set_hud");
    const HudValues values = read_hud_values(L, 2);
    const bool told =
        call_port(*slot, [&](PlayerPort& port) { return port.set_hud(mod_id, player, values); }).value.value_or(false);
    lua_pushboolean(L, told);
    return 1;
  });
  lua_setfield(L, game, "set_hud");
  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_arg(L, "is_operator");
    const bool op = call_port(*slot, [&](PlayerPort& port) { return port.is_operator(player); }).value.value_or(false);
    lua_pushboolean(L, op);
    return 1;
  });
  lua_setfield(L, game, "is_operator");
  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_arg(L, "chat_to");
    const std::string_view line = lua::check_string(L, 2);
    if (line.size() > kMaxChatLineBytes) {
      lua::raise(L, "chat_to: a line is at most " + std::to_string(kMaxChatLineBytes) + " bytes");
    }
    if (!is_valid_text(L, line)) lua::raise_argument_error(L, 2, kNotUtf8);
    const bool sent =
        call_port(*slot, [&](PlayerPort& port) { return port.chat_to(player, line); }).value.value_or(false);
    lua_pushboolean(L, sent);
    return 1;
  });
  lua_setfield(L, game, "chat_to");
}

}  // namespace varnok::script
