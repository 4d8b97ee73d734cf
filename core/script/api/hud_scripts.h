// HUD scripts: `game.register_hud_script(file_or_spec)` names the Lua file that
// clients run as the mod's HUD, the only code a mod sends to a player's
// machine. The argument is the file's path inside the mod's directory, or a
// table {file, reserve?}; `reserve` is the height in virtual pixels at the
// bottom of the 1080-pixel HUD canvas that the engine's sheets keep clear,
// clamped into 0..540 and cut to an integer (NaN and absent give 0).
//
// The file is checked as every pushed mod file is (core/script/api/mod_paths.h,
// `check_mod_file`): relative, there, inside the mod's directory through every
// link, a regular file of at most 16 MiB; so the server never sends a client
// a file from outside the mod.
//
// "varnok.hud_scripts" is a list with at most one entry per mod, a table:
//
//   mod_id   string   the registering mod
//   file     string   the checked path, relative to the mod's directory, with '/' separators
//   reserve  integer  0..540
//
// A later call of the same mod rewrites its entry in place.
#pragma once

#include <cstdint>
#include <string>

#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kHudScriptsKey = "varnok.hud_scripts";
inline constexpr uint16_t kMaxHudReserve = 540;

// Stores game.register_hud_script for `mod_id` into the `game` table at `game`.
void install_hud_script_api(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::script
