// Actions: a mod never reads keys; it names an action with
// `game.register_action{id, description?, default_key?}`, the engine binds a
// key to it and reports presses to the mod's `register_on_action` hook.
// Each registration appends an entry to the sequence "varnok.actions", in
// registration order across all mods, a new table:
//
//   id           string  the qualified action id
//   mod_id       string  the registering mod
//   description  string  one line for the settings screen, "" when not given
//   default_key  string  the suggested key name ("KeyF", "Space"), "" when not given
//
// No field is refused, the key name is not checked, and a repeated id appends
// a second entry.
#pragma once

#include <string>

#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kActionsKey = "varnok.actions";

// Pushes game.register_action for `mod_id`; the caller stores it.
void make_action_function(lua_State* L, const std::string& mod_id);

}  // namespace varnok::script
