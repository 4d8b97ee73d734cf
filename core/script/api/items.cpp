/*
 * Turns a Lua spec table into a registered item. register_item first runs the checks that can
 * refuse the spec, then takes a material id, and last writes the item into the registry tables it
 * shares with blocks. That order is what keeps a refused item from using up an id or leaving half
 * its records behind. install_register_item wraps this in a closure bound to one mod's id, so a
 * script cannot register under another mod's name.
 */
#include "core/script/api/items.h"

#include <array>
#include <optional>
#include <string_view>

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/api/material_ids.h"
#include "core/script/api/mod_paths.h"
#include "core/script/api/text_args.h"
#include "core/script/ids.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

// A field missing from this list is refused as unknown, so description has to stand here although
// its value is never read.
constexpr std::array<std::string_view, 4> kItemFields = {"id", "name", "texture", "description"};

}  // namespace

MaterialId register_item(lua_State* L, std::string_view mod_id, int table) {
  const int spec = lua_absindex(L, table);
  const int top = lua_gettop(L);
  // Comes before the spec is read, so a late call hears that registration is closed and not what
  // is wrong with its fields.
  check_registration_open(L, mod_id);

  lua_getfield(L, spec, "id");
  auto raw = lua::to_string(L, -1);
  lua_pop(L, 1);
  if (!raw.ok()) lua::raise(L, "register_item: missing required field `id`");
  const std::string context = "register_item(\"" + *raw + "\")";
  if (auto unknown = first_unknown_field(L, spec, kItemFields)) {
    lua::raise(L, context + ": unknown field `" + *unknown +
                      "`. An item is not a block: it has no hardness, no drops and no light, because it is never in "
                      "the world.");
  }
  const std::string id = check_namespaced_id(L, mod_id, *raw);
  std::optional<std::string> texture;
  if (auto written = opt_string_field(L, spec, "texture", context)) texture = check_texture(L, mod_id, id, *written);

  // Blocks and items are both filed in this table, so one lookup catches an id taken by either.
  int blocks = push_registry_table(L, kBlocksKey);
  lua_pushlstring(L, id.data(), id.size());
  if (lua_rawget(L, blocks) != LUA_TNIL) lua::raise(L, "`" + id + "` is already registered");
  lua_pop(L, 1);
  // Read before anything is filed, so that a bad name leaves no item behind.
  auto name = opt_text_field(L, spec, "name", context);

  int items = push_registry_table(L, kItemsKey);
  int textures = push_registry_table(L, kBlockTexturesKey);
  int rules = push_registry_table(L, kBlockRulesKey);
  // The last step that refuses a registration. It advances the counter, so a check added after it
  // would lose an id on each refusal.
  MaterialId material = take_material_id(L, context);

  file_material(L, blocks, id, material);
  lua_pushlstring(L, id.data(), id.size());
  lua_pushboolean(L, true);
  lua_rawset(L, items);
  if (texture) {
    lua_pushlstring(L, id.data(), id.size());
    // The mod is kept beside the path because the path is relative to that mod's own directory.
    lua_createtable(L, 0, 2);
    lua_pushlstring(L, mod_id.data(), mod_id.size());
    lua_setfield(L, -2, "mod");
    lua_pushlstring(L, texture->data(), texture->size());
    lua_setfield(L, -2, "path");
    lua_rawset(L, textures);
  }
  if (name) {
    lua_pushlstring(L, id.data(), id.size());
    // An existing rule table gets the name added to it. Otherwise the value found is popped and a
    // new table is filed through a copy, which leaves the original on top for the setfield below.
    if (lua_rawget(L, rules) != LUA_TTABLE) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushlstring(L, id.data(), id.size());
      lua_pushvalue(L, -2);
      lua_rawset(L, rules);
    }
    lua_pushlstring(L, name->data(), name->size());
    lua_setfield(L, -2, "name");
  }
  lua_settop(L, top);
  return material;
}

void install_register_item(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  // The table check runs before register_item, so a call without an argument is refused for that
  // even after registration has closed.
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    lua_pushinteger(L, register_item(L, mod_id, 1));
    return 1;
  });
  lua_setfield(L, game, "register_item");
}

}  // namespace varnok::script
