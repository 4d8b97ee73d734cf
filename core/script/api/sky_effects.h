// The readers behind the per-player sky settings and the lightning of `game`:
// each turns its Lua arguments into a bounded record for the sky-effect port,
// raising every refusal before the port is asked.
//
//   set_sky_modifier(player, modifier|nil)      -> SkyModifier
//   set_rainbow(player, { intensity, ease_ticks? }|nil) -> Rainbow
//   set_precipitation(player, spec|nil)         -> Precipitation
//   set_clouds(player, spec|nil)                -> CloudMapSpec and CloudsSpec
//   flash(spec)                                 -> FlashSpec
//   lightning(spec)                             -> LightningSpec
//   set_time_of_day(time)                       -> the time wrapped into a day
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/lightning.h"
#include "core/script/host_slots.h"
#include "core/script/lua.h"
#include "core/sky_effects.h"

namespace varnok::script {

// The modifier table at `table`.
SkyModifier read_sky_modifier(lua_State* L, int table);

// The field as a Lua number (integer or float, never a numeric string); none
// for nil; otherwise "set_rainbow: `{field}` must be a number, not {type}".
std::optional<double> rainbow_number(lua_State* L, int table, const char* field);
// set_rainbow's first argument: a string holding a player UUID.
PlayerUuid rainbow_player(lua_State* L, int arg);
// set_rainbow's second argument: none for nil.
std::optional<Rainbow> read_rainbow(lua_State* L, int arg);

// The precipitation table at `table`.
Precipitation read_precipitation(lua_State* L, int table);

// The share list `field` of the cloud map at `map`, `wanted` (size x size)
// bytes; the optional form gives an empty list for nil.
std::vector<uint8_t> cloud_shares(lua_State* L, int map, const char* field, uint8_t size, size_t wanted);
std::vector<uint8_t> optional_cloud_shares(lua_State* L, int map, const char* field, uint8_t size, size_t wanted);

// What one set_clouds spec table asks for: the map (none when the spec has
// none or its origin is not finite) and the clouds.
struct CloudsRequest {
  std::optional<CloudMapSpec> map;
  CloudsSpec clouds;
};
CloudsRequest read_clouds(lua_State* L, int table);

// flash's spec table at `table`, bounded.
FlashSpec read_flash(lua_State* L, int table);

// Pushes the `from` or `to` table of a lightning spec; "lightning needs a
// `{field}` table" when it is absent.
int bolt_end(lua_State* L, int table, const char* field);
// An optional whole-number field clamped into 0..max; `fallback` when absent.
int64_t bounded_count(lua_State* L, int table, const char* field, int64_t fallback, int64_t max,
                      std::string_view context);

// lightning's spec table at `table`, sanitised. A bolt without a seed takes
// one from `counter`, which advances.
LightningSpec read_lightning(lua_State* L, int table, std::atomic<uint64_t>& counter);

// set_time_of_day's argument wrapped into [0, 1); NaN and the infinities
// raise "set_time_of_day: the time is 0..1, midnight to midnight, and not a NaN".
float time_of_day_arg(lua_State* L, int arg);

// Sets `set_sky_modifier`, `flash`, `set_precipitation` and `set_clouds` in
// the `game` table at `game`, then calls install_lightning_api. While the slot
// holds no port or is poisoned the setters answer false and the effects 0,
// having sent nothing; every refusal is raised before the slot is looked at.
void install_sky_effect_api(lua_State* L, const HostSlotHandle<SkyEffectPort>& slot, int game);

// Sets `lightning`, which owns the mod's bolt counter (starting at 0), and
// `set_rainbow`.
void install_lightning_api(lua_State* L, const HostSlotHandle<SkyEffectPort>& slot, int game);

}  // namespace varnok::script
