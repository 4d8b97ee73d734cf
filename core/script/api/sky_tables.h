// Mods' sky tables and the records made from them. The checks
// (`SkyKeyframe::from_table`, `SkyGrade::from_table`) refuse with texts that
// name register_sky; a domain function checking a sky of its own gets the same
// texts with its name in that place. The readers (`SkySpec::from_table`,
// `read_sky_keyframe`) never refuse: what cannot be read is left out.
//
// The record types and the static members named here are declared in
// core/sky.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/script/lua.h"
#include "core/sky.h"

namespace varnok::script {

// The keyframe at `entry` as it reads, or none when its time, sky, sun or
// intensity does not; the grade and stars fall back to the identity and 0.
std::optional<SkyKeyframe> read_sky_keyframe(lua_State* L, int entry);

// Entries 1, 2, ... of the list at `list` up to the first nil, each that
// reads, in list order.
std::vector<SkyKeyframe> read_sky_keyframes(lua_State* L, int list);

// Entries 1 to 3 of the table field `key` as numbers; none when the field is
// not a table or an entry is not a number.
std::optional<std::array<float, 3>> optional_vec3_field(lua_State* L, int table, const char* key);
std::array<float, 3> vec3_field_or(lua_State* L, int table, const char* key, const std::array<float, 3>& fallback);

// The `light_floor` of a sky modifier: none when absent, else a number 0..1;
// anything else raises "game.set_sky_modifier: `light_floor` is a number from
// 0 to 1, the least the frame is lit at".
std::optional<float> light_floor_field(lua_State* L, int table);

// "{caller}: the sky could not be read".
std::string sky_unreadable_error(std::string_view caller);

// The checks behind the static members, for a caller named `name`
// ("register_sky", "create_domain", "set_domain_sky").
void check_sky_keyframe(lua_State* L, int table, std::string_view name);
void check_sky_grade(lua_State* L, int table, std::string_view name);
std::optional<std::array<float, 3>> parse_cave_fog(lua_State* L, int table, std::string_view name);

}  // namespace varnok::script
