/*
 * Turns a mod's Lua sky table into keyframe records by two separate routes. The check functions
 * raise a Lua error that names the calling function, while the readers drop what does not convert
 * or put a default in its place. DomainSkySpec::from_table uses both: it checks the table, builds
 * a smaller one from the accepted parts and hands that to SkySpec::from_table. The checks look
 * less closely at some fields than the readers do, so a table can pass the first and still fail
 * the second. Helpers that return normally leave the Lua stack as they found it.
 */
#include "core/script/api/sky_tables.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/clamp.h"
#include "core/script/api/args.h"
#include "core/script/library_costs.h"
#include "core/text.h"

namespace varnok {

namespace {

using script::check_sky_grade;
using script::check_sky_keyframe;

// A number, or a string Lua reads as one, at single precision.
std::optional<float> f32_on_top(lua_State* L) {
  // The flag is needed because a failed conversion also returns 0, which is a valid field value.
  // The value stays on the stack, so a caller can still name its type in an error.
  int is_number = 0;
  const lua_Number value = lua_tonumberx(L, -1, &is_number);
  if (!is_number) return std::nullopt;
  // Range checks see the rounded value: 1.00000001 becomes exactly 1.0f here and passes a limit of
  // 1.
  return static_cast<float>(value);
}

// An absent field and one that is not a number both come back as none; a caller that must tell
// them apart uses opt_f32_field.
std::optional<float> f32_field(lua_State* L, int table, const char* key) {
  lua_getfield(L, table, key);
  auto value = f32_on_top(L);
  lua_pop(L, 1);
  return value;
}

// An optional number field: none for nil, the conversion error for anything
// that is not a number.
std::optional<float> opt_f32_field(lua_State* L, int table, const char* key, std::string_view context) {
  std::optional<float> out;
  if (lua_getfield(L, table, key) != LUA_TNIL) {
    out = f32_on_top(L);
    // Raised before the pop, because wrong_type looks at the offending value at the top of the
    // stack.
    if (!out) script::raise_field_error(L, context, key, lua::wrong_type(L, -1, "number"));
  }
  lua_pop(L, 1);
  return out;
}

// Both ends are included. Every comparison with a NaN is false, so a NaN is outside any range and
// the checks refuse it without a test of their own.
bool within(float value, float lo, float hi) { return value >= lo && value <= hi; }

// Sorts -0 before +0, as a total order of floats does.
int32_t total_order_key(float value) {
  // The bits of negative floats grow with magnitude, so flipping the low 31 bits reverses their
  // order. +0 has key 0; -0 has bits 0x80000000, which become 0xFFFFFFFF, or -1, and so sorts just
  // before it.
  const auto bits = std::bit_cast<int32_t>(value);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

}  // namespace

// Yields no record: a table that passes simply returns, and read_sky_keyframe reads the grade's
// values separately.
void SkyGrade::from_table(lua_State* L, int table) { check_sky_grade(L, table, "register_sky"); }

void SkyKeyframe::from_table(lua_State* L, int table) { check_sky_keyframe(L, table, "register_sky"); }

std::optional<std::array<float, 3>> SkySpec::parse_cave_fog(lua_State* L, int table) {
  return script::parse_cave_fog(L, table, "register_sky");
}

// Gives none when `keyframes` is not a table, when no keyframe reads, or when the day length does
// not convert. A bad start time or cave fog does not lose the sky, since each has a default.
std::optional<SkySpec> SkySpec::from_table(lua_State* L, int table, std::string_view mod_id,
                                           std::optional<std::string_view> domain) {
  // Made absolute before anything is pushed; a relative index such as -1 would then point at the
  // pushed value.
  table = lua_absindex(L, table);
  const int top = lua_gettop(L);
  if (lua_getfield(L, table, "keyframes") != LUA_TTABLE) {
    lua_settop(L, top);
    return std::nullopt;
  }
  std::vector<SkyKeyframe> keyframes = script::read_sky_keyframes(L, lua_gettop(L));
  lua_settop(L, top);
  // Entries that do not read were left out already, so one readable keyframe is enough to keep the
  // sky.
  if (keyframes.empty()) return std::nullopt;
  // The stable sort keeps list order among keyframes with equal times, so two at 0.5 stay as the
  // mod wrote them.
  std::stable_sort(keyframes.begin(), keyframes.end(), [](const SkyKeyframe& a, const SkyKeyframe& b) {
    return total_order_key(a.time) < total_order_key(b.time);
  });

  lua_getfield(L, table, "day_length_ticks");
  auto day_length = lua::to_u32(L, -1);
  lua_pop(L, 1);
  if (!day_length.ok()) return std::nullopt;

  SkySpec spec;
  spec.mod_id = std::string(mod_id);
  spec.keyframes = std::move(keyframes);
  if (domain) spec.domain = std::string(*domain);
  spec.day_length_ticks = *day_length;
  const float start = f32_field(L, table, "start_time").value_or(kDefaultStartTime);
  // The finite test comes before the wrap, so a NaN or an infinity takes the default. Finite times
  // wrap into the day: 1.25 becomes 0.25 and -0.25 becomes 0.75.
  spec.start_time = std::isfinite(start) ? wrap_day_fraction(start) : kDefaultStartTime;
  // Reads entries 1 to 3 and does not clamp them. The form with r, g and b keys is understood by
  // parse_cave_fog instead.
  spec.cave_fog = script::optional_vec3_field(L, table, "cave_fog").value_or(kDefaultCaveFog);
  return spec;
}

// Checks in a fixed order, which decides the message when several things are wrong: field names,
// then the keyframes, then the cave fog. The stack is restored once at the end, so `list` stays
// valid throughout.
DomainSkySpec DomainSkySpec::from_table(lua_State* L, int table, std::string_view caller) {
  table = lua_absindex(L, table);
  const int top = lua_gettop(L);
  const std::string name(caller);
  script::charge_table_walk(L, table);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    // Keys of other types are let through. The test also keeps number keys away from string
    // conversion, which in Lua can change a key in place and confuse lua_next.
    if (lua_type(L, -2) == LUA_TSTRING) {
      const std::string key = lua::error_text(L, -2);
      if (key == "domain") {
        lua::raise(L, name + ": a sky table here has no `domain`; the domain is the call's own argument");
      }
      // `day_length_ticks` and `start_time` are accepted by name but their values are not looked
      // at or carried over; a day length of 0 passes.
      if (key != "keyframes" && key != "cave_fog" && key != "day_length_ticks" && key != "start_time") {
        lua::raise(L, name + ": unknown field `" + key + "`");
      }
    }
    // Drops the value and leaves the key, which lua_next needs to find the next pair.
    lua_pop(L, 1);
  }
  if (lua_getfield(L, table, "keyframes") != LUA_TTABLE) {
    lua::raise(L, name + ": missing required field `keyframes`");
  }
  const int list = lua_gettop(L);
  lua_Integer count = 0;
  for (lua_Integer i = 1;; ++i) {
    // Raw access up to the first nil matches read_sky_keyframes, so both walk the same entries. A
    // list holding just [2] counts as empty.
    const int type = lua_rawgeti(L, list, i);
    if (type == LUA_TNIL) break;
    if (type != LUA_TTABLE) lua::raise(L, name + ": `keyframes` is a list of keyframe tables");
    check_sky_keyframe(L, lua_gettop(L), caller);
    lua_pop(L, 1);
    ++count;
  }
  if (count == 0) lua::raise(L, name + ": `keyframes` is empty; a sky with no colours has nothing to draw");
  const std::optional<std::array<float, 3>> fog = script::parse_cave_fog(L, table, caller);

  // The reader gets a new table, so the mod's own is not altered and the fog arrives in list form,
  // already clamped.
  lua_createtable(L, 0, 3);
  const int sky = lua_gettop(L);
  lua_pushvalue(L, list);
  lua_setfield(L, sky, "keyframes");
  // SkySpec::from_table gives none without a day length, so a 1 is filed to satisfy it; the result
  // below does not carry it.
  lua_pushinteger(L, 1);
  lua_setfield(L, sky, "day_length_ticks");
  if (fog) {
    lua_createtable(L, 3, 0);
    for (int c = 0; c < 3; ++c) {
      lua_pushnumber(L, (*fog)[c]);
      lua_rawseti(L, -2, c + 1);
    }
    lua_setfield(L, sky, "cave_fog");
  }
  std::optional<SkySpec> spec = SkySpec::from_table(L, sky, "", std::nullopt);
  // Reached when the checks pass but no keyframe reads. A `sky` of {'a','b','c'} has three
  // entries, which is all the check asks, yet none is a number.
  if (!spec) lua::raise(L, script::sky_unreadable_error(caller));
  lua_settop(L, top);
  return DomainSkySpec{std::move(spec->keyframes), spec->cave_fog};
}

namespace script {

void check_sky_grade(lua_State* L, int table, std::string_view name) {
  table = lua_absindex(L, table);
  const std::string n(name);
  static constexpr std::string_view kFields[] = {"exposure", "tint", "offset", "contrast", "saturation", "gamma"};
  if (auto unknown = first_unknown_field(L, table, kFields)) {
    lua::raise(L, n + ": unknown `grade` field `" + *unknown + "`");
  }
  auto range_error = [&](std::string_view key, float lo, float hi, float value) {
    lua::raise(L, n + ": `grade." + std::string(key) + "` must be " + format_f32(lo) + "..=" + format_f32(hi) +
                      ", got " + format_f32(value));
  };
  struct Scalar {
    const char* key;
    float lo, hi;
  };
  // Gamma alone has a lower end above zero, so a gamma of 0 is refused with "0.1..=4, got 0".
  for (const Scalar& s : {Scalar{"exposure", 0.0f, 4.0f}, Scalar{"contrast", 0.0f, 4.0f},
                          Scalar{"saturation", 0.0f, 4.0f}, Scalar{"gamma", 0.1f, 4.0f}}) {
    auto value = opt_f32_field(L, table, s.key, n);
    if (value && !within(*value, s.lo, s.hi)) range_error(s.key, s.lo, s.hi, *value);
  }
  for (const Scalar& s : {Scalar{"tint", 0.0f, 4.0f}, Scalar{"offset", -1.0f, 1.0f}}) {
    const int colour = push_opt_table_field(L, table, s.key, n);
    // A result of 0 means that the field is absent and nothing was pushed, so this path must not
    // pop.
    if (colour == 0) continue;
    // Counts list entries, so a colour written with r, g and b keys has length 0 and is refused.
    if (lua_rawlen(L, colour) != 3) {
      lua::raise(L, n + ": `grade." + s.key + "` must be three numbers, {r, g, b}");
    }
    for (lua_Integer i = 1; i <= 3; ++i) {
      lua_geti(L, colour, i);
      auto value = f32_on_top(L);
      if (!value) raise_field_error(L, n, std::string(s.key) + "[" + std::to_string(i) + "]",
                                    lua::wrong_type(L, -1, "number"));
      lua_pop(L, 1);
      if (!within(*value, s.lo, s.hi)) range_error(s.key, s.lo, s.hi, *value);
    }
    lua_pop(L, 1);
  }
}

// An absent `time` and one that is not a number get the same message, as do the two cases for
// `intensity`. `stars` is optional, but a value of the wrong type raises a conversion error.
void check_sky_keyframe(lua_State* L, int table, std::string_view name) {
  table = lua_absindex(L, table);
  const std::string n(name);
  auto time = f32_field(L, table, "time");
  if (!time) lua::raise(L, n + ": every keyframe needs a `time`");
  if (!within(*time, 0.0f, 1.0f)) lua::raise(L, n + ": keyframe time must be 0..=1, got " + format_f32(*time));
  auto intensity = f32_field(L, table, "intensity");
  if (!intensity) lua::raise(L, n + ": every keyframe needs an `intensity`");
  if (!within(*intensity, 0.0f, 1.0f)) {
    lua::raise(L, n + ": keyframe intensity must be 0..=1, got " + format_f32(*intensity));
  }
  // Checks that each colour is a table of length 3 and leaves its entries unread;
  // optional_vec3_field finds out whether they are numbers.
  for (const char* key : {"sky", "sun"}) {
    if (lua_getfield(L, table, key) != LUA_TTABLE) {
      lua::raise(L, n + ": every keyframe needs a `" + key + "` colour");
    }
    if (lua_rawlen(L, -1) != 3) lua::raise(L, n + ": `" + key + "` must be three numbers, {r, g, b}");
    lua_pop(L, 1);
  }
  if (const int grade = push_opt_table_field(L, table, "grade", n); grade != 0) {
    check_sky_grade(L, grade, name);
    lua_pop(L, 1);
  }
  auto stars = opt_f32_field(L, table, "stars", n);
  if (stars && !within(*stars, 0.0f, 1.0f)) {
    lua::raise(L, n + ": keyframe stars must be 0..=1, got " + format_f32(*stars));
  }
}

// Components out of range are clamped, not refused: {2, 0.5, -1} gives {1, 0.5, 0}.
std::optional<std::array<float, 3>> parse_cave_fog(lua_State* L, int table, std::string_view name) {
  table = lua_absindex(L, table);
  const std::string refusal = std::string(name) + ": `cave_fog` must be three numbers, {r, g, b}";
  const int type = lua_getfield(L, table, "cave_fog");
  if (type == LUA_TNIL) {
    lua_pop(L, 1);
    return std::nullopt;
  }
  if (type != LUA_TTABLE) lua::raise(L, refusal);
  const int fog = lua_gettop(L);
  std::array<float, 3> out{};
  const char* names[] = {"r", "g", "b"};
  for (int c = 0; c < 3; ++c) {
    // Each component is looked up by name first and then by its own position. In {r = 0.1, 0.2,
    // 0.3}, r is 0.1, g is entry 2, or 0.3, and b is refused because entry 3 is nil.
    std::optional<float> value = f32_field(L, fog, names[c]);
    if (!value) {
      lua_geti(L, fog, c + 1);
      value = f32_on_top(L);
      lua_pop(L, 1);
    }
    // Must come before the clamp, which would quietly turn a NaN into 0 and an infinity into an
    // end of the range.
    if (!value || !std::isfinite(*value)) {
      lua::raise(L, refusal + "; `" + names[c] + "` is missing or not a number");
    }
    out[c] = std::min(1.0f, std::max(0.0f, *value));
  }
  lua_pop(L, 1);
  return out;
}

std::optional<std::array<float, 3>> optional_vec3_field(lua_State* L, int table, const char* key) {
  table = lua_absindex(L, table);
  std::optional<std::array<float, 3>> out;
  if (lua_getfield(L, table, key) == LUA_TTABLE) {
    std::array<float, 3> v{};
    bool complete = true;
    // Stops at the first entry that is not a number and then gives none, not a partly filled
    // colour. Entries past the third are ignored.
    for (int i = 0; i < 3 && complete; ++i) {
      lua_geti(L, -1, i + 1);
      auto value = f32_on_top(L);
      lua_pop(L, 1);
      complete = value.has_value();
      if (value) v[i] = *value;
    }
    if (complete) out = v;
  }
  lua_pop(L, 1);
  return out;
}

std::array<float, 3> vec3_field_or(lua_State* L, int table, const char* key, const std::array<float, 3>& fallback) {
  return optional_vec3_field(L, table, key).value_or(fallback);
}

std::optional<SkyKeyframe> read_sky_keyframe(lua_State* L, int entry) {
  // read_sky_keyframes passes -1, which would stop meaning this entry as soon as a field is
  // pushed.
  entry = lua_absindex(L, entry);
  if (lua_type(L, entry) != LUA_TTABLE) return std::nullopt;
  auto time = f32_field(L, entry, "time");
  auto sky = optional_vec3_field(L, entry, "sky");
  auto sun = optional_vec3_field(L, entry, "sun");
  auto intensity = f32_field(L, entry, "intensity");
  if (!time || !sky || !sun || !intensity) return std::nullopt;
  SkyKeyframe k;
  k.time = *time;
  k.sky = *sky;
  k.sun = *sun;
  k.intensity = *intensity;
  // Each grade field falls back on its own, so {exposure = 2} leaves the others at identity.
  // Ranges are not applied again here.
  if (lua_getfield(L, entry, "grade") == LUA_TTABLE) {
    const int grade = lua_gettop(L);
    k.grade.exposure = f32_field(L, grade, "exposure").value_or(1.0f);
    k.grade.contrast = f32_field(L, grade, "contrast").value_or(1.0f);
    k.grade.saturation = f32_field(L, grade, "saturation").value_or(1.0f);
    k.grade.gamma = f32_field(L, grade, "gamma").value_or(1.0f);
    k.grade.tint = vec3_field_or(L, grade, "tint", {1.0f, 1.0f, 1.0f});
    k.grade.offset = vec3_field_or(L, grade, "offset", {0.0f, 0.0f, 0.0f});
  }
  lua_pop(L, 1);
  // The list is the mod's own table and may have changed since it was
  // checked; a NaN share of stars reads as none.
  k.stars = clamp_finite(f32_field(L, entry, "stars").value_or(0.0f), 0.0f, 1.0f, 0.0f);
  return k;
}

std::vector<SkyKeyframe> read_sky_keyframes(lua_State* L, int list) {
  list = lua_absindex(L, list);
  std::vector<SkyKeyframe> out;
  for (lua_Integer i = 1;; ++i) {
    // Only a nil ends the walk; an entry that does not read is skipped and the ones after it are
    // still taken.
    if (lua_rawgeti(L, list, i) == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    if (auto k = read_sky_keyframe(L, -1)) out.push_back(*k);
    lua_pop(L, 1);
  }
  return out;
}

std::optional<float> light_floor_field(lua_State* L, int table) {
  std::optional<float> out;
  if (lua_getfield(L, table, "light_floor") != LUA_TNIL) {
    out = f32_on_top(L);
    // A wrong type, a value out of range and a NaN all end in the same message.
    if (!out || !within(*out, 0.0f, 1.0f)) {
      lua::raise(L, "game.set_sky_modifier: `light_floor` is a number from 0 to 1, the least the frame is lit at");
    }
  }
  lua_pop(L, 1);
  return out;
}

std::string sky_unreadable_error(std::string_view caller) {
  return std::string(caller) + ": the sky could not be read";
}

}  // namespace script

}  // namespace varnok
