/*
 * Gives mods their sound and clock functions: playing a sound, raising a cue, running and stopping
 * loops, and reading or setting the time of day. Each call first reads its Lua arguments into a
 * spec, raising on bad input, then passes the spec to the host through a slot. Plays and loops are
 * clamped in between, so odd numbers are corrected and not refused. Cues are joined to sounds by a
 * list of bindings in the Lua registry, which bind_sound extends while registration is open and
 * bound_sound searches.
 */
#include "core/script/api/sound.h"

#include <algorithm>
#include <cmath>

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/host_calls.h"
#include "core/script/ports/sound_clock_port.h"
#include "core/script/ids.h"
#include "core/script/registry.h"
#include "core/text.h"
#include "core/script/api/text_args.h"

namespace varnok {

namespace {

// The finite test must come first, since the limits would otherwise turn a NaN into `low` and an
// infinity into one end. A radius of 900 becomes 512, while an infinite one becomes the fallback
// of 16.
float clamped(float value, float not_finite, float low, float high) {
  if (!std::isfinite(value)) return not_finite;
  return std::min(high, std::max(low, value));
}

// Each axis is repaired alone: (5, NaN, 7) becomes (5, 0, 7). Finite coordinates are not limited,
// however large.
std::array<double, 3> finite_position(const std::array<double, 3>& pos) {
  std::array<double, 3> out = pos;
  for (double& axis : out) {
    if (!std::isfinite(axis)) axis = 0.0;
  }
  return out;
}

}  // namespace

// Returns a corrected copy; fields not named here, such as the sound and the listeners, carry over
// as they are.
PlaySpec PlaySpec::clamp() const {
  PlaySpec out = *this;
  out.pos = finite_position(pos);
  out.radius = clamped(radius, 16.0f, 0.0f, 512.0f);
  out.gain = clamped(gain, 1.0f, 0.0f, 8.0f);
  return out;
}

LoopSpec LoopSpec::clamp() const {
  LoopSpec out = *this;
  out.pos = finite_position(pos);
  out.radius = clamped(radius, 16.0f, 0.0f, 512.0f);
  out.gain = clamped(gain, 1.0f, 0.0f, 8.0f);
  // The readers of loops leave the fade as given, so this is where its upper limit is applied.
  out.fade_ticks = std::min(fade_ticks, kMaxFadeTicks);
  return out;
}

}  // namespace varnok

namespace varnok::script {

namespace {

constexpr std::string_view kEngineNamespace = "engine:";

std::array<double, 3> read_position(lua_State* L, int pos, std::string_view caller) {
  std::array<double, 3> out{};
  const char* axes[] = {"x", "y", "z"};
  for (size_t i = 0; i < 3; ++i) {
    lua_getfield(L, pos, axes[i]);
    // Tests the type itself and does not convert, so the string "5" is refused here although the
    // sky readers would take it.
    if (lua_type(L, -1) != LUA_TNUMBER) {
      raise_field_error(L, caller, "pos." + std::string(axes[i]), lua::wrong_type(L, -1, "number"));
    }
    out[i] = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  return out;
}

float single(std::optional<double> value, float absent) {
  return value ? static_cast<float>(*value) : absent;
}

// The place, loudness and listeners of a play: what play_sound and cue share.
void read_play_place(lua_State* L, int spec, std::string_view caller, PlaySpec& out) {
  // The domain is a field of `pos`, not of the spec, so the table must stay on the stack until
  // both reads are done.
  const int pos = push_table_field(L, spec, "pos", caller);
  out.pos = read_position(L, pos, caller);
  out.domain = domain_field(L, pos, caller);
  lua_pop(L, 1);
  // These defaults equal the fallbacks in PlaySpec::clamp, so an absent radius and a NaN one both
  // end as 16.
  out.radius = single(opt_number_field(L, spec, "radius", caller), 16.0f);
  out.gain = single(opt_number_field(L, spec, "gain", caller), 1.0f);
  out.entity = entity_field(L, spec);
  out.player = player_field(L, spec, caller);
}

}  // namespace

std::optional<uint64_t> entity_field(lua_State* L, int table) {
  std::optional<uint64_t> entity;
  // An absent entity is none, but a present value that does not convert raises, so a wrong id is
  // not mistaken for no entity.
  if (lua_getfield(L, table, "entity") != LUA_TNIL) entity = whole_number_arg(L, -1, "an entity id");
  lua_pop(L, 1);
  return entity;
}

PlaySpec read_play_sound(lua_State* L, std::string_view mod_id, int table) {
  constexpr std::string_view kCaller = "play_sound";
  const int spec = lua_absindex(L, table);
  PlaySpec out;
  out.sound = qualified_id(mod_id, string_field(L, spec, "sound", kCaller));
  read_play_place(L, spec, kCaller, out);
  return out;
}

// Walks the whole list without stopping at a match, because a later binding overrides an earlier
// one. With a cue bound to `a` and then to `b`, the answer is `b`. None means that the cue is
// unbound or that its last binding has no readable sound.
std::optional<std::string> bound_sound(lua_State* L, std::string_view cue) {
  const int top = lua_gettop(L);
  const int bindings = push_registry_table(L, kBindingsKey);
  std::optional<std::string> chosen;
  const auto count = static_cast<lua_Integer>(lua_rawlen(L, bindings));
  for (lua_Integer i = 1; i <= count; ++i) {
    // Entries that are not tables are passed over; the pop at the end of the loop body removes the
    // entry in either case.
    if (lua_rawgeti(L, bindings, i) == LUA_TTABLE) {
      lua_getfield(L, -1, "cue");
      auto bound = lua::to_string(L, -1);
      lua_pop(L, 1);
      if (bound.ok() && *bound == cue) {
        // The last binding decides, even one whose sound cannot be read.
        lua_getfield(L, -1, "sound");
        auto sound = lua::to_string(L, -1);
        chosen = sound.ok() ? std::optional(std::move(sound).value()) : std::nullopt;
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  return chosen;
}

// None means that no sound is bound to the cue, which is not an error.
std::optional<PlaySpec> read_cue(lua_State* L, std::string_view mod_id, int table) {
  constexpr std::string_view kCaller = "cue";
  const int spec = lua_absindex(L, table);
  const std::string cue = qualified_id(mod_id, string_field(L, spec, "cue", kCaller));
  // Tested on the qualified id, the same form in which bindings are stored and compared.
  if (cue.starts_with(kEngineNamespace)) {
    lua::raise(L, "`" + cue + "` is the engine's to emit; a mod may bind a sound to it but not raise it");
  }
  auto sound = bound_sound(L, cue);
  // Returns before the position and the other fields are read, so mistakes in those raise only
  // once the cue has a sound.
  if (!sound) return std::nullopt;
  PlaySpec out;
  out.sound = std::move(*sound);
  read_play_place(L, spec, kCaller, out);
  return out;
}

LoopSpec read_play_loop(lua_State* L, std::string_view mod_id, int table) {
  constexpr std::string_view kCaller = "play_loop";
  const int spec = lua_absindex(L, table);
  LoopSpec out;
  out.id = check_namespaced_id(L, mod_id, string_field(L, spec, "id", kCaller));
  out.sound = qualified_id(mod_id, string_field(L, spec, "sound", kCaller));
  out.everywhere = flag_field(L, spec, "everywhere").value_or(false);
  // Unlike a play, a loop may leave out `pos`; the spec then keeps its initial position and
  // domain. A result of 0 means that nothing was pushed, so the pop belongs inside the branch.
  if (int pos = push_opt_table_field(L, spec, "pos", kCaller); pos != 0) {
    out.pos = read_position(L, pos, kCaller);
    out.domain = domain_field(L, pos, kCaller);
    lua_pop(L, 1);
  }
  out.radius = single(opt_number_field(L, spec, "radius", kCaller), 16.0f);
  out.gain = single(opt_number_field(L, spec, "gain", kCaller), 1.0f);
  out.player = player_field(L, spec, kCaller);
  out.fade_ticks = opt_u32_field(L, spec, "fade_ticks", kCaller).value_or(0);
  return out;
}

// Takes either the bare id or a table. The bare form leaves fade and player at the spec's initial
// values, and both forms end in the same id check.
StopLoopSpec read_stop_loop(lua_State* L, std::string_view mod_id, int arg) {
  constexpr std::string_view kCaller = "stop_loop";
  arg = lua_absindex(L, arg);
  StopLoopSpec out;
  std::string id;
  // The exact type test keeps numbers out, which lua_tolstring would otherwise turn into strings
  // in place.
  if (lua_type(L, arg) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, arg, &length);
    if (!is_valid_text(L, std::string_view(text, length))) {
      lua::raise_argument_error(L, arg, lua::ConversionError{"expected text, got a string that is not valid UTF-8"});
    }
    // Copied by length, so a zero byte inside the string does not cut the id short.
    id.assign(text, length);
  } else if (lua_type(L, arg) == LUA_TTABLE) {
    id = string_field(L, arg, "id", kCaller);
    // Limited here because stop specs go to the host without a clamp step like the one plays and
    // loops have.
    out.fade_ticks = std::min(opt_u32_field(L, arg, "fade_ticks", kCaller).value_or(0), kMaxFadeTicks);
    out.player = player_field(L, arg, kCaller);
  } else {
    lua::raise(L, "stop_loop takes the loop's id, or a table with `id`, `fade_ticks` and `player`");
  }
  out.id = check_namespaced_id(L, mod_id, id);
  return out;
}

float read_time_of_day(lua_State* L, int arg) {
  int is_number = 0;
  lua_Number value = lua_tonumberx(L, arg, &is_number);
  if (!is_number) lua::raise_argument_error(L, arg, lua::wrong_type(L, arg, "number"));
  auto time = static_cast<float>(value);
  // Refuses infinities as well as NaN. Finite times outside 0..1 are passed on unchanged.
  if (!std::isfinite(time)) lua::raise(L, "set_time_of_day: the time is 0..1, midnight to midnight, and not a NaN");
  return time;
}

void bind_sound(lua_State* L, std::string_view mod_id, std::string_view cue, std::string_view sound) {
  const int top = lua_gettop(L);
  // Comes before anything is pushed or filed, so a call after registration has closed adds no
  // binding.
  check_registration_open(L, mod_id);
  const std::string qualified_cue = qualified_id(mod_id, cue);
  const std::string qualified_sound = qualified_id(mod_id, sound);
  const int bindings = push_registry_table(L, kBindingsKey);
  lua_createtable(L, 0, 3);
  lua_pushlstring(L, qualified_cue.data(), qualified_cue.size());
  lua_setfield(L, -2, "cue");
  lua_pushlstring(L, qualified_sound.data(), qualified_sound.size());
  lua_setfield(L, -2, "sound");
  lua_pushlstring(L, mod_id.data(), mod_id.size());
  lua_setfield(L, -2, "mod_id");
  // Appends and does not look for an older binding of the same cue; bound_sound lets the last one
  // decide, so the newest takes effect.
  lua::append(L, bindings);
  lua_settop(L, top);
}

namespace {

// Delivery: the slot is locked for the one port call, after every argument
// was read; an empty or poisoned slot tells nobody.
uint32_t deliver_play(const HostSlotHandle<SoundClockPort>& slot, const PlaySpec& spec) {
  // With no answer from the host the count is 0, so Lua gets a number in every case.
  return call_port(*slot, [&](SoundClockPort& port) { return port.play_sound(spec); }).value.value_or(0);
}
uint32_t deliver_loop(const HostSlotHandle<SoundClockPort>& slot, const LoopSpec& spec) {
  return call_port(*slot, [&](SoundClockPort& port) { return port.play_loop(spec); }).value.value_or(0);
}
uint32_t deliver_stop(const HostSlotHandle<SoundClockPort>& slot, const StopLoopSpec& spec) {
  return call_port(*slot, [&](SoundClockPort& port) { return port.stop_loop(spec); }).value.value_or(0);
}
// A fraction of the day at single precision; 0 with no host, and in a world
// without a day.
float clock_time(const HostSlotHandle<SoundClockPort>& slot) {
  auto answer = call_port(*slot, [](SoundClockPort& port) { return port.time_of_day(); });
  // The answer is doubly optional: the outer layer is empty when no host replied, the inner one
  // when the host has no time of day. Both become 0.
  return static_cast<float>(answer.value.value_or(std::nullopt).value_or(0.0));
}
bool set_clock(const HostSlotHandle<SoundClockPort>& slot, float time) {
  return call_port(*slot, [&](SoundClockPort& port) { return port.set_time_of_day(time); }).value.value_or(false);
}

}  // namespace

void install_play_sound(lua_State* L, const HostSlotHandle<SoundClockPort>& slot, const std::string& mod_id,
                        int game) {
  // Fixed as an absolute index, because the function is pushed before the field is set and would
  // shift a relative one.
  game = lua_absindex(L, game);
  // The slot handle and the mod id are captured by value, since the function outlives this call
  // and its reference parameters.
  lua::push_function(L, [slot, mod_id](lua_State* L) {
    lua::check_table(L, 1);
    // Reading and clamping finish before deliver_play is entered, so an argument error is raised
    // while the slot is not locked.
    lua_pushinteger(L, deliver_play(slot, read_play_sound(L, mod_id, 1).clamp()));
    return 1;
  });
  lua_setfield(L, game, "play_sound");
}

void install_sound_binding_api(lua_State* L, const HostSlotHandle<SoundClockPort>& slot,
                               const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [mod_id](lua_State* L) {
    // The two names are copied into owned strings before bind_sound starts to work on the Lua
    // stack.
    std::string cue(lua::check_string(L, 1));
    std::string sound(lua::check_string(L, 2));
    bind_sound(L, mod_id, cue, sound);
    return 0;
  });
  lua_setfield(L, game, "bind_sound");
  lua::push_function(L, [slot](lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(clock_time(slot)));
    return 1;
  });
  lua_setfield(L, game, "time_of_day");
  install_time_api(L, slot, game);
  lua::push_function(L, [slot, mod_id](lua_State* L) {
    lua::check_table(L, 1);
    auto play = read_cue(L, mod_id, 1);
    // An unbound cue returns 0 without calling the host, the same number a play gives when the
    // host does not answer.
    lua_pushinteger(L, play ? deliver_play(slot, play->clamp()) : 0);
    return 1;
  });
  lua_setfield(L, game, "cue");
  install_loop_api(L, slot, mod_id, game);
}

void install_time_api(lua_State* L, const HostSlotHandle<SoundClockPort>& slot, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [slot](lua_State* L) {
    // Lua gets the host's own yes or no, and false when there is no host to ask.
    lua_pushboolean(L, set_clock(slot, read_time_of_day(L, 1)));
    return 1;
  });
  lua_setfield(L, game, "set_time_of_day");
}

void install_loop_api(lua_State* L, const HostSlotHandle<SoundClockPort>& slot, const std::string& mod_id,
                      int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [slot, mod_id](lua_State* L) {
    lua::check_table(L, 1);
    lua_pushinteger(L, deliver_loop(slot, read_play_loop(L, mod_id, 1).clamp()));
    return 1;
  });
  lua_setfield(L, game, "play_loop");
  lua::push_function(L, [slot, mod_id](lua_State* L) {
    // No table check comes first, unlike in the neighbouring functions, because read_stop_loop
    // also accepts a plain id string and refuses other types itself.
    lua_pushinteger(L, deliver_stop(slot, read_stop_loop(L, mod_id, 1)));
    return 1;
  });
  lua_setfield(L, game, "stop_loop");
}

}  // namespace varnok::script
