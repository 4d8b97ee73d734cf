/*
 * Reads the spec tables of emit_particles and show_over into ParticleSpec and BadgeSpec records
 * and passes them to the particle port. ParticleSpec::from_table reads just the appearance,
 * without limits; read_emit_particles adds place, count and audience and then clamps the whole.
 * read_badge applies its own limits field by field. Both installed functions finish reading before
 * they call the port, so a bad table raises without anything being sent.
 */
#include "core/script/api/particles.h"

#include <algorithm>
#include <string>

#include "core/clamp.h"
#include "core/script/host_calls.h"
#include "core/script/ports/particle_port.h"
#include "core/script/api/args.h"
#include "core/script/api/sky_args.h"

namespace varnok {

namespace {

// r, g, b, a of the colour table at `colour`; a channel not given is 255.
std::array<uint8_t, 4> colour_bytes(lua_State* L, int colour, std::string_view context) {
  std::array<uint8_t, 4> out{};
  const char* names[] = {"r", "g", "b", "a"};
  for (int c = 0; c < 4; ++c) {
    const std::optional<double> value = script::opt_numeric_field(L, colour, names[c], context);
    // Channels are fractions: 0.5 becomes 127. With {r = 0.5} the other three stay 255, so a
    // partial table is still fully opaque.
    out[c] = value ? channel_byte(*value) : 255;
  }
  return out;
}

float f32_or(lua_State* L, int table, const char* key, std::string_view context, float fallback) {
  const std::optional<double> value = script::opt_numeric_field(L, table, key, context);
  return value ? static_cast<float>(*value) : fallback;
}

double required_axis(lua_State* L, int pos, const char* axis, std::string_view context) {
  const std::optional<double> value = script::opt_numeric_field(L, pos, axis, context);
  // The field is fetched again so that the error can name the type actually found. The raise must
  // not return, because the dereference below needs a value.
  if (!value) {
    lua_getfield(L, pos, axis);
    script::raise_field_error(L, context, std::string("pos.") + axis, lua::wrong_type(L, -1, "number"));
  }
  return *value;
}

}  // namespace

// Values come back unbounded, so a size of 10 stays 10; a caller that needs limits must call
// clamp() afterwards. Fields left out keep the defaults of a fresh ParticleSpec.
ParticleSpec ParticleSpec::from_table(lua_State* L, int table, std::string_view function) {
  table = lua_absindex(L, table);
  const std::string name(function);
  ParticleSpec out;
  const int colour_type = lua_getfield(L, table, "colour");
  if (colour_type != LUA_TNIL) {
    if (colour_type != LUA_TTABLE) lua::raise(L, name + ": `colour` is a table { r, g, b, a }");
    out.colour = colour_bytes(L, lua_gettop(L), name);
  }
  lua_pop(L, 1);
  out.size = f32_or(L, table, "size", name, out.size);
  out.lifetime = f32_or(L, table, "lifetime", name, out.lifetime);
  out.velocity = script::vector_field(L, table, name, "velocity", out.velocity);
  out.spread = f32_or(L, table, "spread", name, out.spread);
  out.area = script::vector_field(L, table, name, "area", out.area);
  out.gravity = f32_or(L, table, "gravity", name, out.gravity);
  lua_getfield(L, table, "collide");
  // A missing field means true, and so does 0, which is truthy in Lua. An explicit false turns
  // collision off.
  out.collide = lua_isnil(L, -1) || lua_toboolean(L, -1);
  lua_pop(L, 1);
  if (lua_getfield(L, table, "texture") != LUA_TNIL) out.texture = script::content_hash_value(L, -1, "texture");
  lua_pop(L, 1);
  return out;
}

namespace script {

ParticleSpec read_emit_particles(lua_State* L, int spec) {
  constexpr std::string_view name = "emit_particles";
  spec = lua_absindex(L, spec);
  const int top = lua_gettop(L);
  if (lua_getfield(L, spec, "pos") != LUA_TTABLE) lua::raise(L, "emit_particles needs a `pos` table");
  const int pos = lua_gettop(L);
  // from_table pops what it pushes, so the `pos` table below it keeps its index for the axis and
  // domain reads that follow.
  ParticleSpec out = ParticleSpec::from_table(L, spec, name);
  for (int a = 0; a < 3; ++a) {
    const char* axes[] = {"x", "y", "z"};
    out.position[a] = required_axis(L, pos, axes[a], name);
  }
  const std::optional<int64_t> count = opt_i64_field(L, spec, "count", name);
  // Clamping happens in 64 bits before the narrowing: cast directly, 70000 would wrap to 4464. The
  // final clamp() then applies the burst's own limit, so 1000 ends as 256.
  out.count = count ? static_cast<uint16_t>(std::clamp<int64_t>(*count, 0, 65535)) : uint16_t{8};
  out.domain = domain_field(L, pos, name);
  out.radius = f32_or(L, spec, "radius", name, ParticleSpec::kDefaultRadius);
  out.player = player_field(L, spec, name);
  lua_settop(L, top);
  return out.clamp();
}

BadgeSpec read_badge(lua_State* L, int entity, int spec) {
  constexpr std::string_view name = "show_over";
  spec = lua_absindex(L, spec);
  const int top = lua_gettop(L);
  BadgeSpec out;
  out.entity = whole_number_arg(L, entity, "an entity id");
  const int colour_type = lua_getfield(L, spec, "colour");
  if (colour_type != LUA_TNIL) {
    if (colour_type != LUA_TTABLE) lua::raise(L, "show_over: `colour` is a table { r, g, b, a }");
    out.colour = colour_bytes(L, lua_gettop(L), name);
  }
  lua_pop(L, 1);
  const std::optional<int64_t> count = opt_i64_field(L, spec, "count", name);
  lua_getfield(L, spec, "picture");
  // The value is read without a nil test, unlike `texture` above, which makes `picture` a required
  // field.
  out.picture = content_hash_value(L, -1, "picture");
  lua_pop(L, 1);
  const float seconds = f32_or(L, spec, "seconds", name, 2.0f);
  const float size = f32_or(L, spec, "size", name, 0.4f);
  const float radius = f32_or(L, spec, "radius", name, 32.0f);
  out.player = player_field(L, spec, name);
  // A given 0 stays 0, and only a missing count becomes 1. With 40, the cap of kMaxCount applies
  // before the narrowing to a byte.
  out.count = count ? static_cast<uint8_t>(std::min<int64_t>(std::clamp<int64_t>(*count, 0, 255), BadgeSpec::kMaxCount))
                    : uint8_t{1};
  // The last argument replaces a value that is not finite: seconds = 100 becomes 30, but NaN
  // becomes 2.
  out.seconds = clamp_finite(seconds, 0.0f, 30.0f, 2.0f);
  out.size = clamp_finite(size, 0.0f, 4.0f, 0.4f);
  out.radius = clamp_finite(radius, 0.0f, 128.0f, 32.0f);
  lua_settop(L, top);
  return out;
}

void install_particle_api(lua_State* L, const HostSlotHandle<ParticlePort>& slot, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [slot](lua_State* L) {
    lua::check_table(L, 1);
    const ParticleSpec burst = read_emit_particles(L, 1);
    const auto told = call_port(*slot, [&](ParticlePort& port) { return port.emit_particles(burst); });
    // With no answer from the port the script gets 0, the same as when no player was told.
    lua_pushinteger(L, static_cast<lua_Integer>(told.value.value_or(0)));
    return 1;
  });
  lua_setfield(L, game, "emit_particles");
  lua::push_function(L, [slot](lua_State* L) {
    lua::check_table(L, 2);
    const BadgeSpec badge = read_badge(L, 1, 2);
    const auto told = call_port(*slot, [&](ParticlePort& port) { return port.show_over(badge); });
    lua_pushinteger(L, static_cast<lua_Integer>(told.value.value_or(0)));
    return 1;
  });
  lua_setfield(L, game, "show_over");
}

}  // namespace script

}  // namespace varnok
