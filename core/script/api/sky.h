// Sky and cloud registration: `game.register_sky(spec)` checks a sky table and
// files it in "varnok.skies" under "{mod}|{domain}" (the domain empty for the
// mod's default sky), for the sky reader to read back once the window closes:
//
//   mod_id            the registering mod
//   domain            only when the spec named one
//   day_length_ticks  at least 1
//   keyframes         the mod's own list table, checked, not copied
//   start_time        only when given: finite, at single precision, not wrapped
//   cave_fog          only when given: {r, g, b}, each clamped into 0..1
//
// `game.register_clouds(spec)` files the mod's cloud deck in "varnok.clouds"
// under the mod's id, every field clamped and always present: base,
// thickness, cell, detail, frequency, octaves, towers, drift_x, drift_z,
// evolve, colour0..2, shade0..2.
#pragma once

#include <string>

#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kCloudsKey = "varnok.clouds";

// Sets `register_sky` and `register_clouds` for `mod_id` in the `game` table
// at `game`.
void install_sky_api(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::script
