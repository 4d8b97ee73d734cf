/*
 * Turns the sky and cloud tables a mod passes from Lua into checked entries in two registry
 * tables. install_sky_api puts two callbacks into the game table, each bound to one mod id; a
 * callback checks that its argument is a table and hands over to register_sky or register_clouds.
 * Both first confirm that registration is open and refuse unknown fields, then read and check the
 * rest, and store the finished entry last. A refusal raises a Lua error, so a rejected table
 * leaves no half-built entry behind.
 */
#include "core/script/api/sky.h"

#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/api/sky_args.h"
#include "core/script/api/sky_tables.h"
#include "core/script/registry.h"
#include "core/sky.h"
#include "core/text.h"

namespace varnok {

namespace {

// Decodes one UTF-8 code point at `i`, advancing past it; an ill-formed byte
// reads as U+FFFD and advances by one.
char32_t next_code_point(std::string_view text, size_t& i) {
  // The leading one bits of the first byte give the sequence length: 0xC3 starts two bytes, 0xE2
  // three, 0xF0 four. A stray continuation byte such as 0x80 fits no pattern and gets 0.
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For 0xC3 0xA9 that leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  i += length;
  return c;
}

// Unicode's White_Space characters.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_domain_id(std::string_view id) {
  // The limit counts bytes, not characters: 128 ASCII letters pass, 65 two-byte letters do not.
  if (id.empty() || id.size() > 128) return false;
  // The decoder moves i on by at least one each turn, so the loop ends even on ill-formed bytes.
  for (size_t i = 0; i < id.size();) {
    if (is_white_space(next_code_point(id, i))) return false;
  }
  return true;
}

// A number at single precision, or the conversion error.
std::optional<float> opt_f32(lua_State* L, int table, const char* key, std::string_view context) {
  auto value = script::opt_numeric_field(L, table, key, context);
  if (!value) return std::nullopt;
  return static_cast<float>(*value);
}

// A whole number 0..255, or the conversion error.
std::optional<uint8_t> opt_byte(lua_State* L, int table, const char* key, std::string_view context) {
  std::optional<uint8_t> out;
  if (lua_getfield(L, table, key) != LUA_TNIL) {
    auto value = lua::to_i64(L, -1);
    // The range is tested before the cast, which alone would turn -1 into 255 and 256 into 0.
    if (!value.ok() || *value < 0 || *value > 255) {
      script::raise_field_error(L, context, key, lua::wrong_type(L, -1, "a whole number 0..255"));
    }
    out = static_cast<uint8_t>(*value);
  }
  lua_pop(L, 1);
  return out;
}

}  // namespace

std::array<float, 3> CloudSpec::parse_colours(lua_State* L, int table, const char* field,
                                              const std::array<float, 3>& fallback) {
  const int colour = script::push_opt_table_field(L, table, field, "register_clouds");
  // Zero means the field was not given and nothing was pushed, hence no pop on this path.
  if (colour == 0) return fallback;
  std::array<float, 3> out{};
  const char* names[] = {"r", "g", "b"};
  for (int c = 0; c < 3; ++c) {
    // Each channel falls back on its own: { r = 0.5 } over a fallback of 1, 1, 1 gives 0.5, 1, 1.
    // Lua lists count from 1, so channel c is also looked up at c + 1.
    out[c] = static_cast<float>(script::colour_channel(L, colour, names[c], c + 1, fallback[c], "register_clouds"));
  }
  lua_pop(L, 1);
  return out;
}

namespace script {

namespace {

constexpr std::string_view kSkyFields[] = {"domain", "cave_fog", "keyframes", "start_time", "day_length_ticks"};
constexpr std::string_view kCloudFields[] = {"base",   "cell",   "drift",  "shade",     "octaves",  "detail",
                                             "towers", "evolve", "colour", "thickness", "frequency"};

void register_sky(lua_State* L, const std::string& mod_id) {
  constexpr int spec = 1;
  check_registration_open(L, mod_id);
  if (auto unknown = first_unknown_field(L, spec, kSkyFields)) {
    lua::raise(L, "register_sky: unknown field `" + *unknown + "`");
  }
  lua_getfield(L, spec, "day_length_ticks");
  auto day_length = lua::to_u32(L, -1);
  lua_pop(L, 1);
  if (!day_length.ok()) lua::raise(L, "register_sky: missing required field `day_length_ticks`");
  if (*day_length == 0) {
    lua::raise(L, "register_sky: day_length_ticks must be at least 1; a day of no ticks never advances");
  }
  if (lua_getfield(L, spec, "keyframes") != LUA_TTABLE) {
    lua::raise(L, "register_sky: missing required field `keyframes`");
  }
  const int keyframes = lua_gettop(L);
  lua_Integer count = 0;
  // The list runs from position 1 to its first nil, read without metamethods. A string in second
  // place is reported as keyframes[2].
  for (lua_Integer i = 1;; ++i) {
    const int type = lua_rawgeti(L, keyframes, i);
    if (type == LUA_TNIL) break;
    if (type != LUA_TTABLE) {
      raise_field_error(L, "register_sky", "keyframes[" + std::to_string(i) + "]", lua::wrong_type(L, -1, "table"));
    }
    // The result is not kept: the call is there so that a malformed keyframe raises now, since the
    // entry stores the mod's own table.
    SkyKeyframe::from_table(L, lua_gettop(L));
    lua_pop(L, 1);
    ++count;
  }
  // Drops the nil that ended the loop; the keyframes table itself stays on the stack until the
  // callback returns.
  lua_pop(L, 1);
  if (count == 0) lua::raise(L, "register_sky: `keyframes` is empty; a sky with no colours has nothing to draw");

  const std::optional<std::string> domain = opt_string_field(L, spec, "domain", "register_sky");
  // An empty string is refused here too, so it cannot take the key of the mod's default sky.
  if (domain && !is_domain_id(*domain)) {
    lua::raise(L, "register_sky: `domain` must be a domain id, got " + debug_quoted(*domain));
  }

  const int skies = push_registry_table(L, kSkiesKey);
  lua_createtable(L, 0, 6);
  const int entry = lua_gettop(L);
  lua_pushlstring(L, mod_id.data(), mod_id.size());
  lua_setfield(L, entry, "mod_id");
  if (domain) {
    lua_pushlstring(L, domain->data(), domain->size());
    lua_setfield(L, entry, "domain");
  }
  lua_pushinteger(L, *day_length);
  lua_setfield(L, entry, "day_length_ticks");
  lua_getfield(L, spec, "keyframes");
  lua_setfield(L, entry, "keyframes");
  // Finiteness is tested after the narrowing, so 1e39, finite as a double but infinite as a float,
  // is refused as well.
  if (auto start = opt_f32(L, spec, "start_time", "register_sky")) {
    if (!std::isfinite(*start)) lua::raise(L, "register_sky: start_time must be a number, 0..1");
    lua_pushnumber(L, *start);
    lua_setfield(L, entry, "start_time");
  }
  if (auto fog = SkySpec::parse_cave_fog(L, spec)) {
    lua_createtable(L, 3, 0);
    for (int c = 0; c < 3; ++c) {
      lua_pushnumber(L, (*fog)[c]);
      // The pushed number is on top, so the new table is at -2; channels 0..2 become Lua positions
      // 1..3.
      lua_rawseti(L, -2, c + 1);
    }
    lua_setfield(L, entry, "cave_fog");
  }
  // One entry per mod and domain: mod `a` with domain `b` is filed as `a|b`. Storing under a key
  // already in use replaces the entry there.
  const std::string key = mod_id + "|" + domain.value_or("");
  lua_pushlstring(L, key.data(), key.size());
  lua_pushvalue(L, entry);
  lua_rawset(L, skies);
}

void register_clouds(lua_State* L, const std::string& mod_id) {
  constexpr int spec = 1;
  constexpr std::string_view context = "register_clouds";
  check_registration_open(L, mod_id);
  if (auto unknown = first_unknown_field(L, spec, kCloudFields)) {
    lua::raise(L, "register_clouds: unknown field `" + *unknown + "`");
  }
  // Starts from CloudSpec's own defaults, which each value_or below keeps when its field is not
  // given.
  CloudSpec clouds;
  if (const int drift = push_opt_table_field(L, spec, "drift", context); drift != 0) {
    // Once a drift table is given, an axis left out is 0 and not the default: { x = 2 } gives x 2
    // and z 0. By position, { 3, 5 } gives x 3 and z 5.
    clouds.drift_x = static_cast<float>(colour_channel(L, drift, "x", 1, 0.0, context));
    clouds.drift_z = static_cast<float>(colour_channel(L, drift, "z", 2, 0.0, context));
    lua_pop(L, 1);
  }
  clouds.base = opt_f32(L, spec, "base", context).value_or(clouds.base);
  clouds.thickness = opt_f32(L, spec, "thickness", context).value_or(clouds.thickness);
  clouds.cell = opt_f32(L, spec, "cell", context).value_or(clouds.cell);
  clouds.detail = opt_byte(L, spec, "detail", context).value_or(clouds.detail);
  clouds.frequency = opt_f32(L, spec, "frequency", context).value_or(clouds.frequency);
  clouds.octaves = opt_byte(L, spec, "octaves", context).value_or(clouds.octaves);
  clouds.towers = opt_f32(L, spec, "towers", context).value_or(clouds.towers);
  clouds.evolve = opt_f32(L, spec, "evolve", context).value_or(clouds.evolve);
  clouds.colour = CloudSpec::parse_colours(L, spec, "colour", clouds.colour);
  clouds.shade = CloudSpec::parse_colours(L, spec, "shade", clouds.shade);
  // Clamping comes after the last read and before the first write, so the entry holds only bounded
  // values.
  clouds = clouds.clamp();

  const int registry = push_registry_table(L, kCloudsKey);
  lua_createtable(L, 0, 16);
  const int entry = lua_gettop(L);
  // Relies on entry being an absolute index, since the number pushed first would shift a relative
  // one.
  auto set_number = [&](const char* key, float value) {
    lua_pushnumber(L, value);
    lua_setfield(L, entry, key);
  };
  set_number("base", clouds.base);
  set_number("thickness", clouds.thickness);
  set_number("cell", clouds.cell);
  lua_pushinteger(L, clouds.detail);
  lua_setfield(L, entry, "detail");
  set_number("frequency", clouds.frequency);
  lua_pushinteger(L, clouds.octaves);
  lua_setfield(L, entry, "octaves");
  set_number("towers", clouds.towers);
  set_number("drift_x", clouds.drift_x);
  set_number("drift_z", clouds.drift_z);
  set_number("evolve", clouds.evolve);
  const char* colour_keys[] = {"colour0", "colour1", "colour2"};
  const char* shade_keys[] = {"shade0", "shade1", "shade2"};
  for (int c = 0; c < 3; ++c) set_number(colour_keys[c], clouds.colour[c]);
  for (int c = 0; c < 3; ++c) set_number(shade_keys[c], clouds.shade[c]);
  // The key is the mod id alone, so a mod has one deck and a second registration replaces the
  // first.
  lua_pushlstring(L, mod_id.data(), mod_id.size());
  lua_pushvalue(L, entry);
  lua_rawset(L, registry);
}

}  // namespace

void install_sky_api(lua_State* L, const std::string& mod_id, int game) {
  // Made absolute before anything is pushed: with -1, lua_setfield would otherwise aim at the
  // function just pushed.
  game = lua_absindex(L, game);
  // The id is captured by value, so the callback keeps its own copy after this function returns.
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    register_sky(L, mod_id);
    return 0;
  });
  lua_setfield(L, game, "register_sky");
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    register_clouds(L, mod_id);
    return 0;
  });
  lua_setfield(L, game, "register_clouds");
}

}  // namespace script

}  // namespace varnok
