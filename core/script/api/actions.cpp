/*
 * Builds the Lua function through which a mod registers an action. A call checks that registration
 * is still open, validates the id, fills a new entry table and only then appends it to the shared
 * sequence.
 */
#include "core/script/api/actions.h"

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/api/text_args.h"
#include "core/script/ids.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

constexpr std::string_view kContext = "register_action";

void register_action(lua_State* L, std::string_view mod_id, int spec) {
  check_registration_open(L, mod_id);
  lua_getfield(L, spec, "id");
  auto raw = lua::to_string(L, -1);
  if (!raw.ok()) raise_field_error(L, kContext, "id", raw.error());
  lua_pop(L, 1);

  lua_createtable(L, 0, 4);
  // An absolute index, because the pushes below would shift a relative one.
  const int entry = lua_gettop(L);
  const std::string id = check_namespaced_id(L, mod_id, *raw);
  lua_pushlstring(L, id.data(), id.size());
  lua_setfield(L, entry, "id");
  lua_pushlstring(L, mod_id.data(), mod_id.size());
  lua_setfield(L, entry, "mod_id");
  for (const char* key : {"description", "default_key"}) {
    // A missing field is stored as "", so the entry's text fields are never nil.
    std::string text = opt_text_field(L, spec, key, kContext).value_or("");
    lua_pushlstring(L, text.data(), text.size());
    lua_setfield(L, entry, key);
  }
  // Appended last, so that a refused call leaves nothing behind.
  int actions = push_registry_table(L, kActionsKey);
  lua_pushvalue(L, entry);
  lua::append(L, actions);
}

}  // namespace

void make_action_function(lua_State* L, const std::string& mod_id) {
  // The closure captures its own copy of mod_id, since Lua can call it after the caller's string
  // is gone.
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    register_action(L, mod_id, 1);
    return 0;
  });
}

}  // namespace varnok::script
