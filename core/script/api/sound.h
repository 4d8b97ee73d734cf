// Sound at run time: the requests a mod's `game` functions hand to the
// server's sound host, how they are read from spec tables and clamped, and the
// cue bindings.
//
//   game.play_sound{sound, pos = {x, y, z}, radius?, gain?, entity?, player?}
//   game.play_loop{id, sound, everywhere?, pos?, radius?, gain?, player?, fade_ticks?}
//   game.stop_loop(id) / game.stop_loop{id, fade_ticks?, player?}
//   game.bind_sound(cue, sound)      -- registration window only
//   game.cue{cue, pos, radius?, gain?, entity?, player?}
//   game.time_of_day(), game.set_time_of_day(t)
//
// Each answers how many players the host told (0 with no host installed, as
// during loading and in generation workers). Numbers out of range, NaN and
// infinities are clamped, never refused, so a careless 0/0 never reaches a
// mixer; only wrong types, missing fields and bad ids are errors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/identity/uuid.h"
#include "core/script/host_slots.h"
#include "core/script/lua.h"

#include "core/script/api/places.h"

namespace varnok {

// Fades longer than a minute at 20 ticks a second are cut to one.
inline constexpr uint32_t kMaxFadeTicks = 1200;

// One play of a sound at a place.
struct PlaySpec {
  std::optional<uint64_t> entity;  // an entity the sound follows
  std::string sound;               // the sound id
  std::array<double, 3> pos{};     // world blocks
  std::string domain = "overworld";  // the domain `pos` is in; only its players hear it
  float radius = 16.0f;            // how far it carries, in blocks
  float gain = 1.0f;               // multiplies the sound's registered gain
  std::optional<PlayerUuid> player;  // the one player it is for

  // Gain not finite 1, else 0..8; radius not finite 16, else 0..512; each
  // coordinate not finite 0.
  PlaySpec clamp() const;
};

// A looping sound under an id of the mod's own.
struct LoopSpec {
  std::string id;  // in the calling mod's namespace
  std::string sound;
  std::array<double, 3> pos{};
  std::string domain = "overworld";  // the domain `pos` is in
  float radius = 16.0f;
  float gain = 1.0f;
  uint32_t fade_ticks = 0;  // to bring it in from silence, or to move it
  bool everywhere = false;  // no position: full gain wherever the listener is
  std::optional<PlayerUuid> player;

  // As PlaySpec's, and fade_ticks at most 1200.
  LoopSpec clamp() const;
};

struct StopLoopSpec {
  std::string id;  // in the calling mod's namespace
  uint32_t fade_ticks = 0;
  std::optional<PlayerUuid> player;
};

}  // namespace varnok

namespace varnok::script {

inline constexpr const char* kBindingsKey = "varnok.bindings";

// The optional `entity` field of the spec table at `table`: nil gives none;
// anything else must pass `whole_number_arg` as "an entity id". Raises.
std::optional<uint64_t> entity_field(lua_State* L, int table);


// What game.play_sound asks for, read from the spec table at `table` and not
// yet clamped: `sound` (a bare name is the mod's own), `pos` with numeric
// x, y, z (required), `radius` (16) and `gain` (1), `entity`, `player`. Raises.
PlaySpec read_play_sound(lua_State* L, std::string_view mod_id, int table);

// The sound bound to the cue last, walking "varnok.bindings" whole; none when
// nothing is bound (or the last match has no readable sound).
std::optional<std::string> bound_sound(lua_State* L, std::string_view cue);

// What game.cue asks for: none for a cue that nothing is bound to (the rest
// of the spec is then not read); otherwise the bound sound with the place
// read as play_sound reads it, not yet clamped. An `engine:` cue is refused:
// "`{cue}` is the engine's to emit; a mod may bind a sound to it but not
// raise it". Raises.
std::optional<PlaySpec> read_cue(lua_State* L, std::string_view mod_id, int table);

// What game.play_loop asks for, not yet clamped: `id` (namespaced: another
// mod's namespace is refused), `sound`, `everywhere` (Lua truth), `pos`
// (optional, 0, 0, 0), `radius`, `gain`, `player`, `fade_ticks` (0). Raises.
LoopSpec read_play_loop(lua_State* L, std::string_view mod_id, int table);

// What game.stop_loop asks for, from the argument at `arg`: a string is the
// id; a table gives `id`, `fade_ticks` (at most 1200) and `player`; anything
// else is "stop_loop takes the loop's id, or a table with `id`, `fade_ticks`
// and `player`". The id is namespaced. Raises.
StopLoopSpec read_stop_loop(lua_State* L, std::string_view mod_id, int arg);

// game.set_time_of_day's argument at single precision; NaN and infinities are
// "set_time_of_day: the time is 0..1, midnight to midnight, and not a NaN".
float read_time_of_day(lua_State* L, int arg);

// game.bind_sound's work: appends {cue, sound, mod_id}, both ids qualified
// with the mod's id when bare. Raises once the registration window is closed.
void bind_sound(lua_State* L, std::string_view mod_id, std::string_view cue, std::string_view sound);

// The installers, in the order the names enter the `game` table: play_sound;
// then bind_sound, time_of_day, set_time_of_day (install_time_api), cue,
// play_loop and stop_loop (install_loop_api).
void install_play_sound(lua_State* L, const HostSlotHandle<SoundClockPort>& slot, const std::string& mod_id,
                        int game);
void install_sound_binding_api(lua_State* L, const HostSlotHandle<SoundClockPort>& slot,
                               const std::string& mod_id, int game);
void install_time_api(lua_State* L, const HostSlotHandle<SoundClockPort>& slot, int game);
void install_loop_api(lua_State* L, const HostSlotHandle<SoundClockPort>& slot, const std::string& mod_id,
                      int game);

}  // namespace varnok::script
