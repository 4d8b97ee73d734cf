/*
 * Lets a mod name the one Lua file that serves as its HUD, and records it in the registry list
 * under kHudScriptsKey. A call first checks that registration is open, then reads the file and
 * reserve, then checks the path, and writes to the list last. A refused call therefore leaves the
 * list's entries as they were.
 */
#include "core/script/api/hud_scripts.h"

#include <algorithm>
#include <cmath>

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/api/mod_paths.h"
#include "core/script/api/text_args.h"
#include "core/script/registry.h"
#include "core/text.h"

namespace varnok::script {

namespace {

constexpr std::string_view kFunction = "register_hud_script";

uint16_t reserve_of(double reserve) {
  // NaN must go first: std::clamp would hand it through, and its cast to an integer is undefined.
  // After the clamp the cast just cuts the fraction, 130.9 to 130.
  if (std::isnan(reserve)) return 0;
  return static_cast<uint16_t>(std::clamp(reserve, 0.0, static_cast<double>(kMaxHudReserve)));
}

void register_hud_script(lua_State* L, std::string_view mod_id) {
  // Fills slot 1, so that a call without arguments is reported as one with nil.
  if (lua_isnone(L, 1)) lua_pushnil(L);
  check_registration_open(L, mod_id);

  std::string file;
  double reserve = 0;
  switch (lua_type(L, 1)) {
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, 1, &length);
      if (!is_valid_text(L, std::string_view(text, length))) lua::raise_argument_error(L, 1, kNotUtf8);
      file.assign(text, length);
      break;
    }
    case LUA_TTABLE: {
      lua_getfield(L, 1, "file");
      auto text = to_text(L, -1);
      if (!text.ok()) raise_field_error(L, kFunction, "file", text.error());
      lua_pop(L, 1);
      file = std::move(text).value();
      reserve = opt_number_field(L, 1, "reserve", kFunction).value_or(0);
      break;
    }
    default:
      lua::raise(L, "mod `" + std::string(mod_id) + "`: register_hud_script wants a file name or a table with one in "
                    "it, not a " + std::string(lua::type_name(L, 1)));
  }
  file = check_mod_file(L, mod_id, kFunction, file);
  const uint16_t kept = reserve_of(reserve);

  int scripts = push_registry_table(L, kHudScriptsKey);
  const auto length = static_cast<lua_Integer>(lua_rawlen(L, scripts));
  for (lua_Integer i = 1; i <= length; ++i) {
    if (lua_rawgeti(L, scripts, i) == LUA_TTABLE) {
      lua_getfield(L, -1, "mod_id");
      bool mine = lua_type(L, -1) == LUA_TSTRING && lua::to_string(L, -1).value() == mod_id;
      lua_pop(L, 1);
      // The entry is changed where it stands, so a mod keeps its place in the list. The values
      // left on the stack go when the C function returns no results.
      if (mine) {
        lua_pushlstring(L, file.data(), file.size());
        lua_setfield(L, -2, "file");
        lua_pushinteger(L, kept);
        lua_setfield(L, -2, "reserve");
        return;
      }
    }
    lua_pop(L, 1);
  }
  // No entry belongs to this mod yet, so a new one goes after the last.
  lua_createtable(L, 0, 3);
  lua_pushlstring(L, mod_id.data(), mod_id.size());
  lua_setfield(L, -2, "mod_id");
  lua_pushlstring(L, file.data(), file.size());
  lua_setfield(L, -2, "file");
  lua_pushinteger(L, kept);
  lua_setfield(L, -2, "reserve");
  lua_rawseti(L, scripts, length + 1);
}

}  // namespace

void install_hud_script_api(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [mod_id](lua_State* L) {
    register_hud_script(L, mod_id);
    return 0;
  });
  lua_setfield(L, game, "register_hud_script");
}

}  // namespace varnok::script
