/*
 * Reads the tables scripts give for weather and light effects and passes them as C++ records to a
 * SkyEffectPort. The install functions put the callbacks into the game table; each callback reads
 * its arguments completely and only then enters call_port, so a bad argument raises before the
 * port is touched. The per-player setters send a null pointer when no table was given and answer a
 * boolean, while flash and lightning answer a count. Readers that push nested tables keep them on
 * the stack while they are needed and restore the stack before returning.
 */
#include "core/script/api/sky_effects.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/script/api/args.h"
#include "core/script/api/sky_args.h"
#include "core/script/api/sky_tables.h"
#include "core/script/host_calls.h"
#include "core/script/library_costs.h"
#include "core/script/ports/sky_effect_port.h"
#include "core/sky.h"
#include "core/text.h"

namespace varnok::script {

namespace {

// The fallback stands in for nil only; a given 0 stays 0.
float f32_or(lua_State* L, int table, const char* key, std::string_view context, float fallback) {
  const std::optional<double> value = opt_numeric_field(L, table, key, context);
  return value ? static_cast<float>(*value) : fallback;
}

// A number field that must be there.
double required_number(lua_State* L, int table, const char* key, std::string_view context, std::string_view shown) {
  const std::optional<double> value = opt_numeric_field(L, table, key, context);
  if (!value) {
    // The reader has already popped the nil, so the field is fetched again to give wrong_type a
    // value to describe. The error names `shown`, such as pos.x, because the bare key would not
    // tell which table lacks it.
    lua_getfield(L, table, key);
    raise_field_error(L, context, shown, lua::wrong_type(L, -1, "number"));
  }
  return *value;
}

std::array<double, 3> required_point(lua_State* L, int table, std::string_view context, std::string_view name) {
  std::array<double, 3> out{};
  const char* axes[] = {"x", "y", "z"};
  // Stops at the first missing axis, in the order x, y, z.
  for (int a = 0; a < 3; ++a) out[a] = required_number(L, table, axes[a], context, std::string(name) + "." + axes[a]);
  return out;
}

// The first string key of the table at `table` not among `accepted`.
void refuse_unknown_keys(lua_State* L, int table, std::initializer_list<std::string_view> accepted,
                         const std::string& before, const std::string& after) {
  const std::vector<std::string_view> names(accepted);
  if (auto unknown = first_unknown_field(L, table, names)) {
    lua::raise(L, before + *unknown + after + field_list(accepted) + ".");
  }
}

}  // namespace

// Builds the modifier field by field and clamps it as a whole at the end. The sky and grade tables
// stay on the stack during the reads, so the top is noted first and restored last.
SkyModifier read_sky_modifier(lua_State* L, int table) {
  constexpr std::string_view name = "set_sky_modifier";
  // Tables are pushed below, which would make a relative index point elsewhere.
  table = lua_absindex(L, table);
  const int top = lua_gettop(L);
  SkyModifier out;
  const int sky = push_opt_table_field(L, table, "sky", name);
  if (sky != 0) {
    const char* names[] = {"r", "g", "b"};
    // A channel left out of a given sky colour is 0: { r = 1 } is pure red.
    for (int c = 0; c < 3; ++c) out.sky[c] = static_cast<float>(colour_channel(L, sky, names[c], c + 1, 0.0, name));
  }
  // A grade table takes over saturation entirely: with { grade = {}, saturation = 0.5 } the outer
  // value is not read and the result is 1.
  if (const int grade = push_opt_table_field(L, table, "grade", name); grade != 0) {
    out.saturation = f32_or(L, grade, "saturation", name, 1.0f);
  } else {
    out.saturation = f32_or(L, table, "saturation", name, 1.0f);
  }
  out.intensity = f32_or(L, table, "intensity", name, 1.0f);
  // Naming a sky colour is enough to see it, as the mix then defaults to 1; without one the
  // default of 0 leaves black out of the mix.
  out.sky_mix = f32_or(L, table, "sky_mix", name, sky != 0 ? 1.0f : 0.0f);
  out.fog_distance = f32_or(L, table, "fog_distance", name, 1.0f);
  // Read by hand so that a wrong type gets its own message. When the field is absent, out.stars
  // keeps the value SkyModifier starts with.
  if (lua_getfield(L, table, "stars") != LUA_TNIL) {
    int is_number = 0;
    const lua_Number stars = lua_tonumberx(L, -1, &is_number);
    if (!is_number) {
      lua::raise(L, "game.set_sky_modifier: `stars` is a number from 0 to 1, the brightness of the stars");
    }
    out.stars = static_cast<float>(stars);
  }
  lua_pop(L, 1);
  out.light_floor = light_floor_field(L, table);
  out.ease_ticks = opt_u32_field(L, table, "ease_ticks", name).value_or(0);
  lua_settop(L, top);
  return out.clamp();
}

// Stricter than opt_numeric_field: the Lua type itself must be number, so the string "0.5" raises
// here although Lua could convert it.
std::optional<double> rainbow_number(lua_State* L, int table, const char* field) {
  std::optional<double> out;
  const int type = lua_getfield(L, table, field);
  if (type == LUA_TNUMBER) {
    out = lua_isinteger(L, -1) ? static_cast<double>(lua_tointeger(L, -1)) : lua_tonumber(L, -1);
  } else if (type != LUA_TNIL) {
    lua::raise(L, std::string("set_rainbow: `") + field + "` must be a number, not " +
                      std::string(lua::type_name(L, -1)));
  }
  lua_pop(L, 1);
  return out;
}

PlayerUuid rainbow_player(lua_State* L, int arg) {
  // lua_tolstring would accept a number and turn it into a string in place, so anything but a
  // string is refused before it is called.
  if (lua_type(L, arg) != LUA_TSTRING) {
    lua::raise(L, "set_rainbow takes a player UUID in hex, as a hook event reports one, not " +
                      std::string(lua::type_name(L, arg)));
  }
  size_t length = 0;
  const char* text = lua_tolstring(L, arg, &length);
  // The view points into the Lua string, which stays alive because the argument remains on the
  // stack during the call.
  return player_uuid_arg(L, "set_rainbow", std::string_view(text, length));
}

// Goes through the keys first and reads the values second, so a misspelt field is reported before
// a missing intensity. An absent or nil argument returns none, which the callback passes on as a
// null pointer.
std::optional<Rainbow> read_rainbow(lua_State* L, int arg) {
  arg = lua_absindex(L, arg);
  const int type = lua_type(L, arg);
  if (type == LUA_TNIL || type == LUA_TNONE) return std::nullopt;
  if (type != LUA_TTABLE) {
    lua::raise(L, "set_rainbow takes { intensity, ease_ticks? }, or nil for none, not " +
                      std::string(lua::type_name(L, arg)));
  }
  // Comes before the loop, since lua_next visits every entry of a table whose size the script
  // decides.
  charge_table_walk(L, arg);
  lua_pushnil(L);
  while (lua_next(L, arg) != 0) {
    // The key must remain unchanged for lua_next to find the following one, and turning a number
    // key into text in place would break that. So { 0.8 }, whose key is the number 1, is refused
    // before any text is made.
    if (lua_type(L, -2) != LUA_TSTRING) {
      lua::raise(L, "set_rainbow takes named fields, `{ intensity = 0.8 }`, not a list");
    }
    const std::string key = lua::error_text(L, -2);
    if (key != "intensity" && key != "ease_ticks") {
      lua::raise(L, "set_rainbow: unknown field `" + key + "`. The fields are " +
                        field_list({"intensity", "ease_ticks"}) + ".");
    }
    // Drops the value and leaves the key, from which lua_next continues.
    lua_pop(L, 1);
  }
  const std::optional<double> intensity = rainbow_number(L, arg, "intensity");
  // Tests whether the field is there, not its size, so an intensity of 0 goes on to from_numbers.
  if (!intensity) lua::raise(L, "set_rainbow needs `intensity`, a number from 0 to 1 (nil for no rainbow)");
  const double ease = rainbow_number(L, arg, "ease_ticks").value_or(0.0);
  return Rainbow::from_numbers(*intensity, ease);
}

Precipitation read_precipitation(lua_State* L, int table) {
  constexpr std::string_view name = "set_precipitation";
  table = lua_absindex(L, table);
  const int top = lua_gettop(L);
  Precipitation out;
  // The particle's fields sit in the same table as the precipitation's own, so both readers get
  // the same index.
  out.particle = ParticleSpec::from_table(L, table, name);
  // Must follow the assignment of out.particle, which would overwrite these defaults. The call
  // serves only to learn whether the field was given; a table it pushes is removed by lua_settop
  // below.
  if (push_opt_table_field(L, table, "velocity", name) == 0) out.particle.velocity = Precipitation::kDefaultVelocity;
  if (push_opt_table_field(L, table, "area", name) == 0) out.particle.area = Precipitation::kDefaultArea;
  out.rate = f32_or(L, table, "rate", name, 0.0f);
  out.above = f32_or(L, table, "above", name, 16.0f);
  out.ease_ticks = opt_u32_field(L, table, "ease_ticks", name).value_or(0);
  lua_settop(L, top);
  return out.clamp();
}

// Reads one grid layer as a flat list and turns each number into a byte. The stack ends as it
// began, so the caller's index for the map stays valid from one layer to the next.
std::vector<uint8_t> cloud_shares(lua_State* L, int map, const char* field, uint8_t size, size_t wanted) {
  constexpr std::string_view name = "set_clouds";
  const int list = push_table_field(L, map, field, name);
  std::vector<uint8_t> out;
  for (lua_Integer i = 1;; ++i) {
    // The first nil ends the list. It is popped here, because the pop further down is reached only
    // for numbers.
    if (lua_rawgeti(L, list, i) == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    int is_number = 0;
    const lua_Number share = lua_tonumberx(L, -1, &is_number);
    if (!is_number) {
      raise_field_error(L, name, std::string("map.") + field + "[" + std::to_string(i) + "]",
                        lua::wrong_type(L, -1, "number"));
    }
    lua_pop(L, 1);
    out.push_back(cloud_share_byte(share));
  }
  lua_pop(L, 1);
  // The count must match exactly: a size of 8 wants 64 values, and a list of 63 is refused with
  // both numbers in the message.
  if (out.size() != wanted) {
    lua::raise(L, "set_clouds: `map." + std::string(field) + "` holds " + std::to_string(out.size()) +
                      " values for a " + std::to_string(size) + " x " + std::to_string(size) +
                      " grid, which wants " + std::to_string(wanted));
  }
  return out;
}

std::vector<uint8_t> optional_cloud_shares(lua_State* L, int map, const char* field, uint8_t size, size_t wanted) {
  // An empty vector stands for a layer not given. A given but empty list still raises for a grid
  // of size 1 or more, since no values are fewer than wanted.
  if (!field_given(L, map, field)) return {};
  return cloud_shares(L, map, field, size, wanted);
}

namespace {

// Checks the names first, then the size, then the layers, because the size fixes how many values
// each layer must hold.
std::optional<CloudMapSpec> read_cloud_map(lua_State* L, int map) {
  constexpr std::string_view name = "set_clouds";
  refuse_unknown_keys(
      L, map, {"origin", "cell", "size", "cover", "darkness", "stratocumulus", "altocumulus", "cumulonimbus"},
      "set_clouds: unknown field `", "` in `map`. The fields are ");
  const int origin = push_table_field(L, map, "origin", name);
  lua_getfield(L, map, "size");
  auto size = lua::to_i64(L, -1);
  // Two messages cover the size: 300 or a table is refused here as not being a whole number
  // 0..255, while 0 or a byte above kMaxSize gets the range message below.
  if (!size.ok() || *size < 0 || *size > 255) {
    raise_field_error(L, name, "map.size", lua::wrong_type(L, -1, "a whole number 0..255"));
  }
  lua_pop(L, 1);
  if (*size == 0 || *size > CloudMapSpec::kMaxSize) {
    lua::raise(L, "set_clouds: `map.size` is 1..=" + std::to_string(CloudMapSpec::kMaxSize) + ", got " +
                      std::to_string(*size));
  }
  CloudMapSpec out;
  out.size = static_cast<uint8_t>(*size);
  out.cell = static_cast<float>(required_number(L, map, "cell", name, "map.cell"));
  // Tested after narrowing to float, so 1e39, which becomes infinite, and 1e-50, which becomes 0,
  // are both refused.
  if (!std::isfinite(out.cell) || !(out.cell > 0.0f)) {
    lua::raise(L, "set_clouds: `map.cell` is how many blocks a cell covers, got " + format_f32(out.cell));
  }
  const size_t wanted = size_t{out.size} * out.size;
  out.origin_x = static_cast<float>(required_number(L, origin, "x", name, "map.origin.x"));
  out.origin_z = static_cast<float>(required_number(L, origin, "z", name, "map.origin.z"));
  out.cover = cloud_shares(L, map, "cover", out.size, wanted);
  out.darkness = cloud_shares(L, map, "darkness", out.size, wanted);
  out.stratocumulus = optional_cloud_shares(L, map, "stratocumulus", out.size, wanted);
  out.altocumulus = optional_cloud_shares(L, map, "altocumulus", out.size, wanted);
  out.cumulonimbus = optional_cloud_shares(L, map, "cumulonimbus", out.size, wanted);
  // The origin table is the only value this function still has on the stack, as the readers above
  // clean up after themselves.
  lua_pop(L, 1);
  return CloudMapSpec::validate(std::move(out));
}

}  // namespace

// Returns the even cloud values together with an optional grid. The map is read first, so a fault
// inside it is reported before an unknown outer field.
CloudsRequest read_clouds(lua_State* L, int table) {
  constexpr std::string_view name = "set_clouds";
  table = lua_absindex(L, table);
  const int top = lua_gettop(L);
  CloudsRequest out;
  if (const int map = push_opt_table_field(L, table, "map", name); map != 0) out.map = read_cloud_map(L, map);
  refuse_unknown_keys(
      L, table, {"cover", "darkness", "base", "ease_ticks", "map", "stratocumulus", "altocumulus", "cumulonimbus"},
      "set_clouds: unknown field `", "`. The fields are ");
  CloudsSpec& clouds = out.clouds;
  clouds.cover = f32_or(L, table, "cover", name, 0.0f);
  clouds.darkness = f32_or(L, table, "darkness", name, 0.0f);
  // With no fallback number here, an absent base leaves what CloudsSpec starts with.
  if (auto base = opt_numeric_field(L, table, "base", name)) clouds.base = static_cast<float>(*base);
  clouds.ease_ticks = opt_u32_field(L, table, "ease_ticks", name).value_or(0);
  clouds.stratocumulus = f32_or(L, table, "stratocumulus", name, 0.0f);
  clouds.altocumulus = f32_or(L, table, "altocumulus", name, 0.0f);
  clouds.cumulonimbus = f32_or(L, table, "cumulonimbus", name, 0.0f);
  // Bounds the outer values only; the grid has already passed through CloudMapSpec::validate.
  clouds = clouds.clamp();
  lua_settop(L, top);
  return out;
}

FlashSpec read_flash(lua_State* L, int table) {
  constexpr std::string_view name = "flash";
  table = lua_absindex(L, table);
  const int top = lua_gettop(L);
  const int pos = push_opt_table_field(L, table, "pos", name);
  if (pos == 0) lua::raise(L, "flash needs a `pos` table");
  FlashSpec out;
  if (const int colour = push_opt_table_field(L, table, "colour", name); colour != 0) {
    // Inside a given colour each missing channel is 1, so { r = 0.2 } gives 0.2, 1, 1. Without a
    // colour table FlashSpec's own colour stays.
    out.colour[0] = static_cast<float>(colour_channel(L, colour, "r", 1, 1.0, name));
    out.colour[1] = static_cast<float>(colour_channel(L, colour, "g", 2, 1.0, name));
    out.colour[2] = static_cast<float>(blue_channel(L, colour, name));
  }
  out.intensity = f32_or(L, table, "intensity", name, 1.0f);
  out.attack_ticks = opt_u32_field(L, table, "attack_ticks", name).value_or(1);
  out.decay_ticks = opt_u32_field(L, table, "decay_ticks", name).value_or(6);
  out.pos = required_point(L, pos, name, "pos");
  // The domain is looked up in the pos table, beside the coordinates, and not in the outer table.
  out.domain = domain_field(L, pos, name);
  out.radius = f32_or(L, table, "radius", name, 256.0f);
  out.player = player_field(L, table, name);
  lua_settop(L, top);
  return out.clamp();
}

// Leaves the table on the stack and returns its index, so the caller must restore the top when
// done.
int bolt_end(lua_State* L, int table, const char* field) {
  const int end = push_opt_table_field(L, table, field, "lightning");
  if (end == 0) lua::raise(L, std::string("lightning needs a `") + field + "` table");
  return end;
}

int64_t bounded_count(lua_State* L, int table, const char* field, int64_t fallback, int64_t max,
                      std::string_view context) {
  // Clamps at 64 bits before the callers narrow the result: 300 branches become the maximum, where
  // a bare cast to uint8_t would give 44. Negative counts become 0.
  return std::clamp<int64_t>(opt_i64_field(L, table, field, context).value_or(fallback), 0, max);
}

// Reads a bolt whose two ends are tables in one shared domain. `counter` is used only for bolts
// without a seed and may be advanced by several calls at once, hence the atomic.
LightningSpec read_lightning(lua_State* L, int table, std::atomic<uint64_t>& counter) {
  constexpr std::string_view name = "lightning";
  table = lua_absindex(L, table);
  const int top = lua_gettop(L);
  const int from = bolt_end(L, table, "from");
  const int to = bolt_end(L, table, "to");
  LightningSpec out;
  out.domain = domain_field(L, from, name);
  const std::optional<std::string> to_domain = opt_string_field(L, to, "domain", name);
  // The domain of `from` decides. `to` may leave its own out or empty, or repeat the same one, but
  // may not name another.
  if (to_domain && !to_domain->empty() && *to_domain != out.domain) {
    lua::raise(L, "lightning: `from` is in `" + out.domain + "` and `to` in `" + *to_domain +
                      "`; a bolt is in one domain");
  }
  if (const int colour = push_opt_table_field(L, table, "colour", name); colour != 0) {
    const char* names[] = {"r", "g", "b"};
    for (int c = 0; c < 3; ++c) {
      out.colour[c] =
          static_cast<float>(colour_channel(L, colour, names[c], c + 1, LightningSpec::kDefaultColour[c], name));
    }
  }
  // Kept optional so that a given seed of 0 differs from no seed.
  std::optional<uint64_t> seed;
  if (lua_getfield(L, table, "seed") != LUA_TNIL) seed = whole_number_arg(L, -1, "a seed");
  lua_pop(L, 1);
  out.from = required_point(L, from, name, "from");
  out.to = required_point(L, to, name, "to");
  out.width = f32_or(L, table, "width", name, LightningSpec::kDefaultWidth);
  out.branches = static_cast<uint8_t>(bounded_count(L, table, "branches", 3, LightningSpec::kMaxBranches, name));
  out.ticks = static_cast<uint16_t>(bounded_count(L, table, "ticks", 8, LightningSpec::kMaxTicks, name));
  out.radius = f32_or(L, table, "radius", name, LightningSpec::kDefaultRadius);
  out.player = player_field(L, table, name);
  // Needs both ends already read, as they go into the seed. fetch_add returns the old value, so
  // the first unseeded bolt uses 0 and the next 1. It runs after the reads that can raise, so a
  // refused table uses up no number, and neither does a seeded bolt.
  out.seed = seed ? *seed : lightning::unseeded_bolt_seed(counter.fetch_add(1), out.from, out.to);
  lua_settop(L, top);
  return out.sanitize();
}

float time_of_day_arg(lua_State* L, int arg) {
  int is_number = 0;
  const lua_Number value = lua_tonumberx(L, arg, &is_number);
  if (!is_number) lua::raise_argument_error(L, arg, lua::wrong_type(L, arg, "number"));
  const auto time = static_cast<float>(value);
  // Tested after narrowing, so infinities and values too large for a float are refused along with
  // NaN. Other values, even outside 0..1, go on to be wrapped.
  if (!std::isfinite(time)) lua::raise(L, "set_time_of_day: the time is 0..1, midnight to midnight, and not a NaN");
  return wrap_day_fraction(time);
}

namespace {

// A per-player setter's two arguments: the player (converted to text and
// parsed under `function`) and whether a table follows at 2 (nil: none).
struct PlayerArgs {
  PlayerUuid player;
  // Only a flag, because each setter has its own reader for the table at index 2.
  bool given = false;
};
PlayerArgs player_and_spec(lua_State* L, std::string_view function) {
  // The view stays valid through the parse below because the string remains at index 1.
  const std::string_view text = lua::check_string(L, 1);
  const bool given = lua::opt_table(L, 2);
  return {player_uuid_arg(L, function, text), given};
}

// Pushes the port's answer to a per-player setter: false when nothing was done.
int push_connected(lua_State* L, const PortAnswer<bool>& answer) {
  // An answer without a value counts as false, so scripts get a boolean either way.
  lua_pushboolean(L, answer.value.value_or(false));
  return 1;
}

// Pushes how many players an effect reached: 0 when nothing was done.
int push_told(lua_State* L, const PortAnswer<uint32_t>& answer) {
  lua_pushinteger(L, static_cast<lua_Integer>(answer.value.value_or(0)));
  return 1;
}

}  // namespace

// Each callback holds its own copy of the slot handle and looks the port up again on every call.
void install_sky_effect_api(lua_State* L, const HostSlotHandle<SkyEffectPort>& slot, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [slot](lua_State* L) {
    const PlayerArgs args = player_and_spec(L, "set_sky_modifier");
    const PlayerUuid& player = args.player;
    const bool given = args.given;
    std::optional<SkyModifier> modifier;
    if (given) modifier = read_sky_modifier(L, 2);
    return push_connected(L, call_port(*slot, [&](SkyEffectPort& port) {
                            // The pointer leads to a local of this callback, so it is valid only
                            // during the call; a port that needs the record later has to copy it.
                            return port.set_sky_modifier(player, modifier ? &*modifier : nullptr);
                          }));
  });
  lua_setfield(L, game, "set_sky_modifier");
  lua::push_function(L, [slot](lua_State* L) {
    lua::check_table(L, 1);
    // Finished before call_port, so a refused table raises without entering the port.
    const FlashSpec flash = read_flash(L, 1);
    return push_told(L, call_port(*slot, [&](SkyEffectPort& port) { return port.flash(flash); }));
  });
  lua_setfield(L, game, "flash");
  lua::push_function(L, [slot](lua_State* L) {
    const PlayerArgs args = player_and_spec(L, "set_precipitation");
    const PlayerUuid& player = args.player;
    const bool given = args.given;
    std::optional<Precipitation> precipitation;
    if (given) precipitation = read_precipitation(L, 2);
    return push_connected(L, call_port(*slot, [&](SkyEffectPort& port) {
                            return port.set_precipitation(player, precipitation ? &*precipitation : nullptr);
                          }));
  });
  lua_setfield(L, game, "set_precipitation");
  lua::push_function(L, [slot](lua_State* L) {
    const PlayerArgs args = player_and_spec(L, "set_clouds");
    const PlayerUuid& player = args.player;
    const bool given = args.given;
    CloudsRequest request;
    if (given) request = read_clouds(L, 2);
    // Both records go under one hold of the slot, so the map and the clouds
    // of one call reach the server back to back.
    return push_connected(L, call_port(*slot, [&](SkyEffectPort& port) {
                            // Sent on every call, so clouds given without a map pass null for it
                            // instead of leaving the map unmentioned. The script's answer comes
                            // from set_clouds alone.
                            port.set_cloud_map(player, given && request.map ? &*request.map : nullptr);
                            return port.set_clouds(player, given ? &request.clouds : nullptr);
                          }));
  });
  lua_setfield(L, game, "set_clouds");
  // Adds the two remaining functions to the same table; game is absolute by now and stays valid.
  install_lightning_api(L, slot, game);
}

void install_lightning_api(lua_State* L, const HostSlotHandle<SkyEffectPort>& slot, int game) {
  game = lua_absindex(L, game);
  // Shared by the copies the binding layer may make of the callback; the
  // counter is this one function's.
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  lua::push_function(L, [slot, counter](lua_State* L) {
    lua::check_table(L, 1);
    // The spec is complete, seed included, before the port is entered.
    const LightningSpec strike = read_lightning(L, 1, *counter);
    return push_told(L, call_port(*slot, [&](SkyEffectPort& port) { return port.lightning(strike); }));
  });
  lua_setfield(L, game, "lightning");
  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = rainbow_player(L, 1);
    // A missing second argument reads as none, so set_rainbow(player) does the same as
    // set_rainbow(player, nil).
    const std::optional<Rainbow> rainbow = read_rainbow(L, 2);
    return push_connected(L, call_port(*slot, [&](SkyEffectPort& port) {
                            return port.set_rainbow(player, rainbow ? &*rainbow : nullptr);
                          }));
  });
  lua_setfield(L, game, "set_rainbow");
}

}  // namespace varnok::script
