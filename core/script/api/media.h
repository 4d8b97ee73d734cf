// Sounds, fonts and pictures that a mod ships for clients, and content hashes
// as mods name them.
//
// `game.register_sound{id, file, gain?, pitch_variance?}` files
// {id, mod_id, file, gain, pitch_variance} in "varnok.sounds";
// `game.register_font{id, file}` files {id, mod_id, file} in "varnok.fonts"
// (at most 8); neither opens the file, which the content tables look up among
// the mod's pushed files. `game.register_picture{file, id?}` reads and hashes
// the file now, files {id, mod_id, file} in "varnok.pictures" (at most 512)
// and answers the hash in hex; `game.content_hash(file)` answers the same for
// any pushed mod file at any time, filing nothing. The registrations work
// only in the registration window and append an entry per call, even for an
// id filed before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/content_hash.h"
#include "core/script/host_slots.h"
#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kSoundsKey = "varnok.sounds";
inline constexpr const char* kFontsKey = "varnok.fonts";
inline constexpr const char* kPicturesKey = "varnok.pictures";
inline constexpr size_t kFontLimit = 8;
inline constexpr size_t kPictureLimit = 512;

// The registrations' work on the spec table at `table`; each raises its
// refusals. register_picture answers the picture's content hash.
void register_sound(lua_State* L, std::string_view mod_id, int table);
void register_font(lua_State* L, std::string_view mod_id, int table);
ContentHash register_picture(lua_State* L, std::string_view mod_id, int table);

// A content hash that a spec table names in its field `field`: 64 hex digits
// of either case, or a list of 32 byte values. Anything else, nil included, is
// "`{field}` must be a content hash: 64 hex characters, as game.content_hash
// answers"; a list of another length "`{field}` must be 32 bytes of content
// hash"; an element that is not a byte, its conversion error. Raises.
ContentHash content_hash_arg(lua_State* L, int table, const char* field);

// Stores register_sound, register_font, register_picture and content_hash,
// then play_sound and the cue, clock and loop functions, into the `game` table
// at `game`. The sound and clock functions hold the VM's sound slot.
void install_media_api(lua_State* L, const HostSlotHandle<SoundClockPort>& sound, const std::string& mod_id,
                       int game);

}  // namespace varnok::script
