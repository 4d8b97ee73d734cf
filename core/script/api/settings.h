// Player settings and world options.
//
// A player setting is a player's own answer, declared in mod.toml as
// `[[setting]]` or from Lua with `game.register_setting{id, name?,
// description?, options?, default?}`. Both land in the sequence
// "varnok.settings", one new table per setting:
//
//   id           string   the qualified setting id
//   mod_id       string   the declaring mod
//   name         string   the label; for register_setting, the id as written when not given
//   description  string   "" when not given
//   default      integer  a zero-based option index, or 0 (off) / 1 (on) for a checkbox;
//                         register_setting clamps it to the last option (1 for a checkbox)
//   options      table    the option texts as a list; empty for a checkbox
//   manifest     true     only on entries filed from mod.toml
//
// Answers live in "varnok.answers": player UUID (64 lowercase hex characters)
// -> qualified setting id -> integer answer. `game.setting(player, id)` reads
// them: a checkbox answers a boolean, a dropdown its option's text (an answer
// past the end gives the last option), a player who never answered gets the
// default, and an id nothing declared answers nil. The first entry with the id
// answers; a second Lua registration of an id appends and is never seen.
//
// World options are chosen once when a world is made and recorded before any
// init.lua runs as "varnok.world_options": qualified option id -> string (a
// choice) or boolean (a toggle). `game.world_option(id)` answers the value at
// exactly that id, or nil.
#pragma once

#include <string>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kSettingsKey = "varnok.settings";
inline constexpr const char* kAnswersKey = "varnok.answers";
inline constexpr const char* kWorldOptionsKey = "varnok.world_options";

// Whether "varnok.settings" holds an entry filed from mod.toml (`manifest`
// true) with exactly this id.
bool setting_declared_in_manifest(lua_State* L, std::string_view qualified_id);

// Stores game.register_setting (for `mod_id`) and game.setting into the `game`
// table at `game`.
void install_setting_api(lua_State* L, const std::string& mod_id, int game);

// Stores game.world_option, which holds nothing, into the `game` table at `game`.
void install_world_option(lua_State* L, int game);

}  // namespace varnok::script
