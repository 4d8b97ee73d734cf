/*
 * Turns a mod's Lua spec into a checked `FluidSpec`, then files it as a new table in the registry.
 * `FluidSpec::read` does the checking and raises at the first fault, and `file_fluid` runs only
 * after it returns, so a refused spec leaves no partial entry. The id is settled first because
 * later messages name it. Both steps note the stack top on entry and restore it at the end, which
 * lets the code between leave values on the stack.
 */
#include "core/script/api/fluids.h"

#include <cmath>
#include <optional>

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/ids.h"
#include "core/text.h"

namespace varnok::script {

namespace {

constexpr uint32_t kCellsPerBlock = 27;
constexpr uint8_t kDarkest = 15;

std::string context_of(std::string_view id) { return "register_fluid(\"" + std::string(id) + "\")"; }

// The field as an unsigned integer of at most `max`, or none when it is absent
// or does not convert to that type.
std::optional<uint32_t> unsigned_field(lua_State* L, int spec, const char* key, uint32_t max) {
  lua_getfield(L, spec, key);
  auto value = lua::to_u32(L, -1);
  lua_pop(L, 1);
  // `max` is the limit of the field's type, not its allowed range. A `light_falloff` of 300
  // exceeds 255 and becomes the default, while 16 is returned and left for the caller to refuse.
  if (!value.ok() || *value > max) return std::nullopt;
  return *value;
}

// A Lua number at single precision, or none for anything else.
std::optional<float> f32_field(lua_State* L, int spec, const char* key) {
  std::optional<float> out;
  // The type is tested because `lua_tonumber` would also convert a numeric string; here "0.5"
  // counts as absent. NaN is a number and passes through to the caller's range check.
  if (lua_getfield(L, spec, key) == LUA_TNUMBER) out = static_cast<float>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return out;
}

}  // namespace

std::array<uint8_t, 3> FluidSpec::parse_colour(lua_State* L, int table, std::string_view id) {
  // Made absolute because the pushes below would shift what a negative index refers to.
  const int spec = lua_absindex(L, table);
  const std::string context = context_of(id);
  std::array<uint8_t, 3> out = {255, 255, 255};
  int color = push_opt_table_field(L, spec, "color", context);
  if (color == 0) return out;
  const char* channels[] = {"r", "g", "b"};
  for (size_t i = 0; i < out.size(); ++i) {
    // A missing channel keeps its 255, but one of the wrong type raises, unlike the optional
    // numbers in `read`. Channels are checked in the order r, g, b, so with r = 256 and b = -1 the
    // message is about r.
    if (lua_getfield(L, color, channels[i]) != LUA_TNIL) {
      // Read as a signed 64-bit value so that -1 and 256 convert and get the range message with
      // their number.
      auto value = lua::to_i64(L, -1);
      if (!value.ok()) raise_field_error(L, context, std::string("color.") + channels[i], value.error());
      if (*value < 0 || *value > 255) {
        lua::raise(L, context + ": color." + channels[i] + " must be 0..=255, got " + std::to_string(*value));
      }
      out[i] = static_cast<uint8_t>(*value);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return out;
}

FluidSpec FluidSpec::read(lua_State* L, std::string_view mod_id, int table) {
  const int spec = lua_absindex(L, table);
  const int top = lua_gettop(L);
  FluidSpec out;
  // Runs ahead of the field checks, so a closed window or an unknown field is reported before a
  // bad value.
  out.id = spec_id(L, mod_id, spec, "register_fluid", kFields);
  const std::string context = context_of(out.id);

  lua_getfield(L, spec, "material");
  auto material = lua::to_string(L, -1);
  lua_pop(L, 1);
  if (!material.ok()) {
    lua::raise(L, context +
                      ": missing required field `material`. A fluid is drawn as a registered block; name the one it "
                      "should look like.");
  }
  // A bare `m` from the mod `dairy` becomes `dairy:m`, and another mod's namespace is refused.
  out.material = check_namespaced_id(L, mod_id, *material);

  // -3 does not convert and gives the default 14, whereas 0 and 28 convert and are refused below.
  out.waterlogs_at = unsigned_field(L, spec, "waterlogs_at", UINT32_MAX).value_or(out.waterlogs_at);
  if (out.waterlogs_at < 1 || out.waterlogs_at > kCellsPerBlock) {
    lua::raise(L, context + ": waterlogs_at must be 1..=" + std::to_string(kCellsPerBlock) + ", got " +
                      std::to_string(out.waterlogs_at) +
                      ". It is how many of a block's 27 cells must be filled before this fluid treats it as floor.");
  }

  // The limit of 255 applies before the cast: 300 becomes the default 1, where a bare cast would
  // give 44. A given 0 gets through and is refused next.
  out.tick_rate = static_cast<uint8_t>(unsigned_field(L, spec, "tick_rate", UINT8_MAX).value_or(out.tick_rate));
  if (out.tick_rate == 0) {
    lua::raise(L, context +
                      ": tick_rate must be at least 1, got 0. A fluid that updates every zeroth tick never moves, "
                      "which reads as the engine ignoring the mod.");
  }

  out.evaporates = unsigned_field(L, spec, "evaporates", UINT32_MAX).value_or(out.evaporates);
  out.color = parse_colour(L, spec, out.id);

  out.opacity = f32_field(L, spec, "opacity").value_or(out.opacity);
  // Written so that NaN fails; negative zero passes.
  if (!(out.opacity >= 0.0f && out.opacity <= 1.0f)) {
    lua::raise(L, context + ": opacity must be 0.0..=1.0, got " + format_f32(out.opacity) +
                      ". It is how much of what is behind a surface of this fluid it hides \u2014 1.0 for lava, " +
                      format_f32(0.72f) + " for water.");
  }

  out.light_falloff =
      static_cast<uint8_t>(unsigned_field(L, spec, "light_falloff", UINT8_MAX).value_or(out.light_falloff));
  if (out.light_falloff > kDarkest) {
    const std::string darkest = std::to_string(kDarkest);
    lua::raise(L, context + ": light_falloff must be 0..=" + darkest + ", got " + std::to_string(out.light_falloff) +
                      ". It is how many levels of light a block of this fluid takes out of what reaches it; 0 is "
                      "like air and " +
                      darkest + " is pitch dark one block down.");
  }

  int fluids = push_registry_table(L, kFluidsKey);
  lua_pushlstring(L, out.id.data(), out.id.size());
  // A raw read, so no metamethod runs. `file_fluid` overwrites without looking, which makes this
  // the check that protects an existing entry.
  if (lua_rawget(L, fluids) != LUA_TNIL) lua::raise(L, "fluid `" + out.id + "` is already registered");

  // Only false turns washing off; anything else, absence included, leaves it on.
  lua_getfield(L, spec, "washes");
  // `lua_toboolean` also gives false for nil, so without the type test a spec that omits `washes`
  // would turn it off.
  out.washes = !(lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1));
  lua_settop(L, top);
  return out;
}

namespace {

// Expects a spec that `read` has accepted and checks nothing itself. The id is pushed before the
// new table, so the final `lua_rawset` finds key and value in the order it needs and pops both.
void file_fluid(lua_State* L, const FluidSpec& fluid) {
  const int top = lua_gettop(L);
  int fluids = push_registry_table(L, kFluidsKey);
  lua_pushlstring(L, fluid.id.data(), fluid.id.size());
  lua_createtable(L, 0, 10);
  lua_pushlstring(L, fluid.material.data(), fluid.material.size());
  lua_setfield(L, -2, "material");
  lua_pushinteger(L, fluid.waterlogs_at);
  lua_setfield(L, -2, "waterlogs_at");
  lua_pushinteger(L, fluid.tick_rate);
  lua_setfield(L, -2, "tick_rate");
  lua_pushinteger(L, fluid.evaporates);
  lua_setfield(L, -2, "evaporates");
  // Widening keeps the single-precision value, so the default is filed as about 0.72000002861 and
  // not as the double 0.72.
  lua_pushnumber(L, static_cast<double>(fluid.opacity));
  lua_setfield(L, -2, "opacity");
  lua_pushinteger(L, fluid.light_falloff);
  lua_setfield(L, -2, "light_falloff");
  lua_pushboolean(L, fluid.washes);
  lua_setfield(L, -2, "washes");
  const char* channels[] = {"color_r", "color_g", "color_b"};
  for (size_t i = 0; i < fluid.color.size(); ++i) {
    lua_pushinteger(L, fluid.color[i]);
    lua_setfield(L, -2, channels[i]);
  }
  lua_rawset(L, fluids);
  lua_settop(L, top);
}

}  // namespace

void install_register_fluid(lua_State* L, const std::string& mod_id, int game) {
  // The function pushed next would move a relative index: -1 would then mean the function and not
  // the `game` table.
  game = lua_absindex(L, game);
  // The mod id is captured by copy because the function outlives this call and its reference
  // parameter.
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    file_fluid(L, FluidSpec::read(L, mod_id, 1));
    return 0;
  });
  lua_setfield(L, game, "register_fluid");
}

}  // namespace varnok::script
