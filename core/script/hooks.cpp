/*
 * Makes the Lua closures behind a mod's registration calls and files what they are given in named
 * registry values. Each closure holds its mod's id and keys by value, so it outlives the installer
 * that made it. Event hooks go through `register_event`, the hooks with one plain callback through
 * `register_single`, and random ticks through a function of their own, keyed by material. All
 * three run their checks before they file a callback, so a refused call leaves earlier
 * registrations as they were.
 */
#include "core/script/hooks.h"

#include <array>

#include "core/script/ids.h"
#include "core/script/library_costs.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

// The size is written out, so it must change with the rows. With a row removed and 16 kept, the
// last entry would be an empty name with a null list key, and `install_event_hooks` would still
// install it, as `register_`.
constexpr std::array<EventHook, 16> kEventHooks = {{
    {"on_dig_complete", "varnok.diggers"},
    {"on_dig_start", "varnok.dig_starters"},
    {"on_place", "varnok.placers"},
    {"on_punch", "varnok.punchers"},
    {"on_use", "varnok.users"},
    {"on_use_entity", "varnok.entity_users"},
    {"on_fluid_flow", "varnok.flowers"},
    {"on_player_move", "varnok.movers"},
    {"on_dismount", "varnok.dismounters"},
    {"on_player_join", "varnok.joiners"},
    {"on_player_leave", "varnok.leavers"},
    {"on_domain_exit", "varnok.domain_exiters"},
    {"on_domain_enter", "varnok.domain_enterers"},
    {"on_action", "varnok.actors"},
    {"on_chat", "varnok.chatters"},
    {"on_dialog_event", "varnok.dialogists"},
}};

// Mods whose unlisted `on_use` asked for `anywhere`. Such a mod stands in "varnok.users" as well;
// this list only marks it.
constexpr const char* kUsersAnywhereKey = "varnok.users_anywhere";

// The opening shared by most refusals here: for `m` it gives "mod `m`", the backquotes included.
std::string mod_text(std::string_view mod_id) { return "mod `" + std::string(mod_id) + "`"; }

// Whether the sequence at idx holds the string `value` (walked from 1 to the
// first nil).
bool sequence_holds(lua_State* L, int idx, std::string_view value) {
  // Fixed before the loop starts pushing, so that the index means the same table throughout.
  idx = lua_absindex(L, idx);
  for (lua_Integer i = 1;; ++i) {
    int type = lua_rawgeti(L, idx, i);
    if (type == LUA_TNIL) {
      lua_pop(L, 1);
      return false;
    }
    bool same = false;
    // Only real strings are compared. `lua_tolstring` also turns numbers into text, so without
    // this test an entry 12 would match the id "12".
    if (type == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      same = std::string_view(text, length) == value;
    }
    lua_pop(L, 1);
    if (same) return true;
  }
}

// Appends the mod id to the hook list under `list_key` (made when missing);
// with `once`, not when it is already listed.
void list_mod(lua_State* L, const char* list_key, std::string_view mod_id, bool once) {
  // Both branches end with the list on top of the stack. A new list is pushed twice, since
  // `set_named` takes one copy and the append below needs the other; anything under the key that
  // is not a table is replaced.
  if (lua::get_named(L, list_key) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua::set_named(L, list_key);
  }
  // The walk costs time in proportion to the list, so callers that have already refused a repeat
  // pass `once` as false and skip it.
  if (!once || !sequence_holds(L, -1, mod_id)) {
    lua_pushlstring(L, mod_id.data(), mod_id.size());
    lua::append(L, -2);
  }
  lua_pop(L, 1);
}

// A registration names its arguments by position only: "bad argument #1:
// error converting Lua nil to function".
[[noreturn]] void raise_conversion(lua_State* L, int arg, std::string_view wanted) {
  lua::raise(L, "bad argument #" + std::to_string(arg) + ": error converting Lua " +
                    std::string(lua::type_name(L, arg)) + " to " + std::string(wanted));
}

// A missing argument is reported like an explicit nil, as the wording of `raise_conversion` has
// it. Tables with a `__call` metamethod are refused too, as only the raw type counts.
void check_callback(lua_State* L, int arg) {
  if (lua_type(L, arg) != LUA_TFUNCTION) raise_conversion(L, arg, "function");
}

// Whether an options table was given; nil and nothing are none.
bool options_given(lua_State* L, int arg) {
  if (lua_isnoneornil(L, arg)) return false;
  if (lua_type(L, arg) != LUA_TTABLE) raise_conversion(L, arg, "table");
  return true;
}

// Pops what it looked up, so callers that address fixed slots find the stack unchanged.
bool named_value_present(lua_State* L, const std::string& key) {
  bool present = lua::get_named(L, key.c_str()) != LUA_TNIL;
  lua_pop(L, 1);
  return present;
}

// Takes the callback from stack slot 1, so it serves only registrations whose callback is the
// first argument, and whatever stood under the key is overwritten. Refusing a repeat is the
// caller's task.
void store_callback(lua_State* L, const std::string& key) {
  lua_pushvalue(L, 1);
  lua::set_named(L, key.c_str());
}

// What one event closure carries. The strings are copies, but `list_key` is a bare pointer that
// must outlive the Lua state; the rows of `kEventHooks` point at string literals, which do.
struct EventRegistration {
  std::string mod_id;
  std::string hook;
  std::string key;         // "varnok.{hook}.{mod}"
  std::string listed_key;  // "varnok.{hook}.scoped.{mod}"
  const char* list_key;
  bool takes_options;      // on_use: `anywhere` (with "varnok.users_anywhere") and `materials`
};

// Reads `materials` (at -1) into a new list of qualified block ids, pushed.
void read_materials(lua_State* L, const EventRegistration& r) {
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua::raise(L, mod_text(r.mod_id) + ": `materials` is a list of block ids, not " +
                      std::string(lua::type_name(L, -1)));
  }
  // The new table is pushed above the source, so the source needs an absolute index. The copy
  // keeps order and duplicates, and later changes the mod makes to its own table do not reach it.
  int source = lua_gettop(L);
  lua_newtable(L);
  for (lua_Integer i = 1;; ++i) {
    int type = lua_rawgeti(L, source, i);
    if (type == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    if (type != LUA_TSTRING) lua::raise(L, mod_text(r.mod_id) + ": every entry of `materials` is a block id string");
    size_t length = 0;
    const char* id = lua_tolstring(L, -1, &length);
    // Qualified into a string of its own before the pop, because the text Lua lent is only sure to
    // last while its value is on the stack. For mod `m`, 'lamp' becomes "m:lamp", while
    // 'other:torch' stays as it is.
    std::string qualified = qualified_id(r.mod_id, std::string_view(id, length));
    lua_pop(L, 1);
    lua_pushlstring(L, qualified.data(), qualified.size());
    lua::append(L, -2);
  }
  // The walk stops at the first nil, so a table with only named keys, or with a hole at 1, also
  // counts as empty and is refused here.
  if (lua_rawlen(L, -1) == 0) {
    lua::raise(L, mod_text(r.mod_id) + ": `materials` names no blocks; leave it out to hear every use");
  }
}

// The callback of any event hook arrives here. The order of checks decides which error a mod sees:
// argument types, then the window, then the options, then repeats. Nothing is filed until all have
// passed.
int register_event(lua_State* L, const EventRegistration& r) {
  check_callback(L, 1);
  bool has_options = options_given(L, 2);
  // Pads a missing second argument with nil and drops extra ones, so that the nil pushed below
  // lands in slot 3 whatever the mod passed.
  lua_settop(L, 2);
  check_registration_open(L, r.mod_id);

  bool anywhere = false;
  bool listed = false;
  lua_pushnil(L);  // slot 3: the listed materials
  if (has_options) {
    // Any table counts as options, so even an empty `{}` is refused by hooks other than `on_use`.
    if (!r.takes_options) lua::raise(L, mod_text(r.mod_id) + ": `register_" + r.hook + "` takes no options");
    charge_table_walk(L, 2);
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
      // The key must be known to be a string before `lua_tolstring` sees it: that call converts a
      // number in place, and a changed key would confuse the next `lua_next`.
      if (lua_type(L, -2) != LUA_TSTRING) {
        lua::raise(L, mod_text(r.mod_id) + ": `register_" + r.hook + "` has no option of type " +
                          std::string(lua::type_name(L, -2)));
      }
      size_t length = 0;
      const char* text = lua_tolstring(L, -2, &length);
      std::string_view option(text, length);
      if (option == "anywhere") {
        if (lua_type(L, -1) != LUA_TBOOLEAN) {
          lua::raise(L, mod_text(r.mod_id) + ": `anywhere` is true or false, not " +
                            std::string(lua::type_name(L, -1)));
        }
        anywhere = lua_toboolean(L, -1);
      } else if (option == "materials") {
        // The new list is pushed on top and `lua_replace` moves it down to slot 3, which leaves
        // the option's value on top again for the pop that ends the round.
        read_materials(L, r);
        lua_replace(L, 3);
        listed = true;
      } else {
        lua::raise(L, mod_text(r.mod_id) + ": `register_" + r.hook + "` has no option `" + std::string(option) + "`");
      }
      lua_pop(L, 1);
    }
  }
  // Checked after the walk because `lua_next` gives the keys in no set order. `anywhere = false`
  // beside `materials` passes, as it asks for nothing.
  if (anywhere && listed) {
    lua::raise(L, mod_text(r.mod_id) +
                      ": `anywhere` is for the handler with no `materials` — a listed `on_use` is asked only at its "
                      "blocks, never at nothing");
  }

  // The two forms of `on_use` are filed under separate keys, for mod `m` "varnok.on_use.m" and
  // "varnok.on_use.scoped.m". That is how one of each can stand while a second of the same form is
  // refused.
  const std::string& key = listed ? r.listed_key : r.key;
  if (named_value_present(L, key)) {
    if (r.takes_options) {
      std::string article = listed ? "a" : "an";
      std::string kind = listed ? "listed" : "unlisted";
      std::string with = listed ? "with" : "with no";
      lua::raise(L, "mod `" + r.mod_id + "` already registered " + article + " " + kind + " `on_use` (one " + with +
                        " `materials`). `on_use` may be registered twice — once with `materials`, once without — "
                        "and no more; combine your " +
                        kind + " handlers into the one call.");
    }
    lua::raise(L, "mod `" + r.mod_id + "` already registered `" + r.hook +
                      "`. One callback per hook per mod — combine them into one function.");
  }

  // From here on the call only files. A listed handler goes to the scoped list with its materials
  // and stays out of `r.list_key`; a repeat was refused above, so `list_mod` need not look for the
  // mod.
  store_callback(L, key);
  if (listed) {
    lua_pushvalue(L, 3);
    lua::set_named(L, use_materials_key(r.mod_id).c_str());
    list_mod(L, kUsersScopedKey, r.mod_id, false);
  } else {
    list_mod(L, r.list_key, r.mod_id, false);
    if (anywhere) list_mod(L, kUsersAnywhereKey, r.mod_id, false);
  }
  return 0;
}

// A registration that keeps one callback per mod under `key`.
enum class Repeat { Replace, Refuse };

// What a closure of the plain hooks carries. As in `EventRegistration`, `list_key` is not copied,
// so it must be a string that lasts as long as the closure.
struct SingleRegistration {
  std::string mod_id;
  std::string key;
  const char* list_key;
  Repeat repeat;
  std::string refusal;  // for Repeat::Refuse
};

// With `Replace`, a second call overwrites the callback under the key while `once` keeps the mod
// at its first place in the list. Calling `register_on_tick` twice thus leaves the second function
// and one entry.
int register_single(lua_State* L, const SingleRegistration& r) {
  check_callback(L, 1);
  lua_settop(L, 1);
  check_registration_open(L, r.mod_id);
  if (r.repeat == Repeat::Refuse && named_value_present(L, r.key)) lua::raise(L, r.refusal);
  store_callback(L, r.key);
  list_mod(L, r.list_key, r.mod_id, true);
  return 0;
}

void push_single(lua_State* L, SingleRegistration r) {
  lua::push_function(L, [r = std::move(r)](lua_State* L) { return register_single(L, r); });
}

SingleRegistration replacing(const std::string& mod_id, std::string key, const char* list_key) {
  return SingleRegistration{mod_id, std::move(key), list_key, Repeat::Replace, {}};
}

// The callback is the second argument here, so `store_callback` does not fit. The window is
// checked before the material is resolved: once it is closed, an unknown block id gets the
// window's refusal.
int register_random_tick(lua_State* L, const std::string& mod_id) {
  check_callback(L, 2);
  lua_settop(L, 2);
  check_registration_open(L, mod_id);
  uint16_t material = material_arg(L, 1);
  const char* ticks_key = "varnok.random_ticks";
  const char* owners_key = "varnok.random_tick_owners";
  // Each round leaves its table on the stack, found or new. With two arguments kept by
  // `lua_settop`, they land in slots 3 and 4, in the order of this list.
  for (const char* key : {ticks_key, owners_key}) {
    if (lua::get_named(L, key) != LUA_TTABLE) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushvalue(L, -1);
      lua::set_named(L, key);
    }
  }
  // Stack: 3 ticks, 4 owners.
  if (lua_rawgeti(L, 3, material) != LUA_TNIL) {
    lua::raise(L, mod_text(mod_id) + ": a random tick is already registered for that material; one handler per material");
  }
  lua_pop(L, 1);
  // Handler and owner are written under the same material, so the two tables stay in step.
  lua_pushvalue(L, 2);
  lua_rawseti(L, 3, material);
  lua_pushlstring(L, mod_id.data(), mod_id.size());
  lua_rawseti(L, 4, material);
  return 0;
}

}  // namespace

std::span<const EventHook> event_hooks() { return kEventHooks; }

// The keys are worked out once here, not at each call: `on_chat` for mod `alpha` is filed under
// "varnok.on_chat.alpha". Options are switched on by comparing the name, so renaming `on_use` in
// the array would turn them off.
void push_event_registration(lua_State* L, const std::string& mod_id, const EventHook& hook) {
  EventRegistration r{mod_id,
                      std::string(hook.name),
                      handler_key(hook.name, mod_id),
                      scoped_handler_key(hook.name, mod_id),
                      hook.list_key,
                      hook.name == "on_use"};
  lua::push_function(L, [r = std::move(r)](lua_State* L) { return register_event(L, r); });
}

void install_event_hooks(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  for (const EventHook& hook : kEventHooks) {
    push_event_registration(L, mod_id, hook);
    lua_setfield(L, game, ("register_" + std::string(hook.name)).c_str());
    // Random ticks are no row of the array, since they take a material and keep tables of their
    // own. The name comparison holds their place in the order.
    if (hook.name == "on_domain_enter") {
      push_random_tick_registration(L, mod_id);
      lua_setfield(L, game, "register_random_tick");
    }
  }
}

void push_random_tick_registration(lua_State* L, const std::string& mod_id) {
  lua::push_function(L, [mod_id](lua_State* L) { return register_random_tick(L, mod_id); });
}

void install_world_init_hook(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  push_single(L, replacing(mod_id, handler_key("on_world_init", mod_id), "varnok.world_init"));
  lua_setfield(L, game, "register_on_world_init");
}

void install_entity_step_hook(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  push_single(L, replacing(mod_id, handler_key("on_entity_step", mod_id), "varnok.entity_steppers"));
  lua_setfield(L, game, "register_on_entity_step");
}

void install_chunk_look_hooks(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  push_single(L, SingleRegistration{mod_id, "varnok.chunk_tint." + mod_id, "varnok.chunk_tinters", Repeat::Refuse,
                                    mod_text(mod_id) + ": one register_chunk_tint per mod"});
  lua_setfield(L, game, "register_chunk_tint");
  push_single(L, SingleRegistration{mod_id, "varnok.chunk_fog." + mod_id, "varnok.chunk_foggers", Repeat::Refuse,
                                    mod_text(mod_id) + ": one register_chunk_fog per mod"});
  lua_setfield(L, game, "register_chunk_fog");
}

// Unlike the installers, this and `push_tick_registration` only leave the function on the stack;
// the caller names it with `lua_setfield`.
void push_generate_registration(lua_State* L, const std::string& mod_id) {
  push_single(L, replacing(mod_id, "varnok.on_generate." + mod_id, "varnok.generators"));
}

void push_tick_registration(lua_State* L, const std::string& mod_id) {
  push_single(L, replacing(mod_id, "varnok.on_tick." + mod_id, "varnok.tickers"));
}

}  // namespace varnok::script
