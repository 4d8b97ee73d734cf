/*
 * Files a mod's sounds, fonts and pictures in registry lists and reads content hashes back from
 * Lua arguments. Each register function checks that registration is open, reads its fields,
 * appends one entry and restores the stack height it found. Pictures also pass through
 * register_mod_file, whose hash goes back to the script as hex; content_hash_arg is the way in
 * again, turning such hex or a list of bytes into a ContentHash. install_media_api binds these
 * functions to one mod's id and adds the script and sound groups to the same game table.
 */
#include "core/script/api/media.h"

#include "core/script/api/hud_scripts.h"

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/api/mod_paths.h"
#include "core/script/api/sound.h"
#include "core/script/ids.h"
#include "core/script/registry.h"
#include "core/text.h"
#include "core/script/api/text_args.h"

namespace varnok::script {

namespace {

// `table` must be an absolute index: the push moves the stack top, and a negative index would then
// mean another slot.
void set_string(lua_State* L, int table, const char* key, std::string_view value) {
  lua_pushlstring(L, value.data(), value.size());
  lua_setfield(L, table, key);
}

// The {id, mod_id, file} entry of fonts and pictures, left on the stack.
void push_file_entry(lua_State* L, std::string_view id, std::string_view mod_id, std::string_view file) {
  lua_createtable(L, 0, 3);
  const int entry = lua_gettop(L);
  set_string(L, entry, "id", id);
  set_string(L, entry, "mod_id", mod_id);
  set_string(L, entry, "file", file);
}

// Answers -1 for a character that is no hex digit, which the caller must test before shifting.
// Both letter cases are accepted.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void register_sound(lua_State* L, std::string_view mod_id, int table) {
  constexpr std::string_view kCaller = "register_sound";
  const int spec = lua_absindex(L, table);
  const int top = lua_gettop(L);
  check_registration_open(L, mod_id);
  // The namespace check returns the id that is stored, so the entry holds its result and not the
  // text the mod wrote.
  const std::string id = check_namespaced_id(L, mod_id, string_field(L, spec, "id", kCaller));
  const std::string file = string_field(L, spec, "file", kCaller);
  // Stored as given: the server's sound table decides what it makes of them.
  const auto gain = static_cast<float>(opt_number_field(L, spec, "gain", kCaller).value_or(1.0));
  const auto variance = static_cast<float>(opt_number_field(L, spec, "pitch_variance", kCaller).value_or(0.0));

  const int sounds = push_registry_table(L, kSoundsKey);
  lua_createtable(L, 0, 5);
  const int entry = lua_gettop(L);
  set_string(L, entry, "id", id);
  set_string(L, entry, "mod_id", mod_id);
  set_string(L, entry, "file", file);
  // The value was narrowed to 32 bits above and is widened again here, so a gain of 0.1 is stored
  // as 0.10000000149011612.
  lua_pushnumber(L, static_cast<lua_Number>(gain));
  lua_setfield(L, entry, "gain");
  lua_pushnumber(L, static_cast<lua_Number>(variance));
  lua_setfield(L, entry, "pitch_variance");
  lua::append(L, sounds);
  lua_settop(L, top);
}

void register_font(lua_State* L, std::string_view mod_id, int table) {
  constexpr std::string_view kCaller = "register_font";
  const int spec = lua_absindex(L, table);
  const int top = lua_gettop(L);
  check_registration_open(L, mod_id);
  const std::string id = check_namespaced_id(L, mod_id, string_field(L, spec, "id", kCaller));
  const std::string file = string_field(L, spec, "file", kCaller);

  const int fonts = push_registry_table(L, kFontsKey);
  // Tested before the append, so the list stops at exactly kFontLimit entries.
  if (lua_rawlen(L, fonts) >= kFontLimit) {
    lua::raise(L, "mod `" + std::string(mod_id) + "`: a server may push at most " + std::to_string(kFontLimit) +
                      " fonts");
  }
  push_file_entry(L, id, mod_id, file);
  lua::append(L, fonts);
  lua_settop(L, top);
}

// Returns the hash of the picture's file, the one game.content_hash gives for the same path.
ContentHash register_picture(lua_State* L, std::string_view mod_id, int table) {
  constexpr std::string_view kCaller = "register_picture";
  const int spec = lua_absindex(L, table);
  const int top = lua_gettop(L);
  check_registration_open(L, mod_id);
  const std::string file = string_field(L, spec, "file", kCaller);
  const ContentHash hash = register_mod_file(L, mod_id, kCaller, file);
  // A picture without an id is known by its file path, which goes through the same namespace
  // check.
  const std::string id = check_namespaced_id(L, mod_id, opt_string_field(L, spec, "id", kCaller).value_or(file));

  const int pictures = push_registry_table(L, kPicturesKey);
  if (lua_rawlen(L, pictures) >= kPictureLimit) {
    lua::raise(L, "mod `" + std::string(mod_id) + "`: a server may push at most " +
                      std::to_string(kPictureLimit) + " pictures");
  }
  push_file_entry(L, id, mod_id, file);
  lua::append(L, pictures);
  lua_settop(L, top);
  return hash;
}

// Reads a hash from `field` of the table, as 64 hex characters or as a list of 32 integers in
// 0..255, and raises for anything else, a missing field included. The messages name the field, so
// a mod can tell which argument was wrong.
ContentHash content_hash_arg(lua_State* L, int table, const char* field) {
  const std::string name(field);
  ContentHash hash;
  lua_getfield(L, table, field);
  const int value = lua_gettop(L);
  const std::string not_hex =
      "`" + name + "` must be a content hash: 64 hex characters, as game.content_hash answers";
  // The type is tested first because lua_tolstring would also turn a number into a string.
  if (lua_type(L, value) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, value, &length);
    if (!is_valid_text(L, std::string_view(text, length))) {
      lua::raise(L, "`" + name + "`: expected text, got a string that is not valid UTF-8");
    }
    // The loop below reads text[0] to text[63], so the length has to be settled before it.
    if (length != 64) lua::raise(L, not_hex);
    for (size_t i = 0; i < 32; ++i) {
      int high = hex_digit(text[2 * i]);
      int low = hex_digit(text[2 * i + 1]);
      if (high < 0 || low < 0) lua::raise(L, not_hex);
      // Two digits make one byte, the high one first: "a7" is 10 << 4 | 7 = 167.
      hash.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
  } else if (lua_type(L, value) == LUA_TTABLE) {
    size_t count = 0;
    // Walks the list up to its first nil, so a gap ends it: a list whose fifth element is nil
    // counts as 4 and is refused below.
    for (lua_Integer i = 1;; ++i) {
      if (lua_rawgeti(L, value, i) == LUA_TNIL) break;
      constexpr std::string_view kByte = "an unsigned 8-bit integer";
      if (lua_type(L, -1) != LUA_TNUMBER) lua::raise(L, "`" + name + "`: " + lua::wrong_type(L, -1, kByte).message);
      auto byte = lua::to_i64(L, -1);
      // 256 or -1 is refused here, since the cast below would wrap them to 0 and 255.
      if (!byte.ok() || *byte < 0 || *byte > 255) {
        lua::raise(L, "`" + name + "`: " + std::string(lua::type_name(L, -1)) + " " + lua::error_text(L, -1) +
                          " is not " + std::string(kByte));
      }
      // A 33rd element is counted but not stored, as there is no room for it in the hash.
      if (count < hash.bytes.size()) hash.bytes[count] = static_cast<uint8_t>(*byte);
      ++count;
      lua_pop(L, 1);
      // Past 32 the answer is known; a huge list is not walked to its end.
      if (count > hash.bytes.size()) break;
    }
    // An empty list arrives here with 0, and one longer than 32 with 33, where the walk stopped.
    if (count != hash.bytes.size()) lua::raise(L, "`" + name + "` must be 32 bytes of content hash");
  } else {
    lua::raise(L, not_hex);
  }
  // Drops the field's value together with the nil that ended the list walk.
  lua_settop(L, value - 1);
  return hash;
}

void install_media_api(lua_State* L, const HostSlotHandle<SoundClockPort>& sound, const std::string& mod_id,
                       int game) {
  // Made absolute because each push_function below moves the stack top before lua_setfield uses
  // the index.
  game = lua_absindex(L, game);
  // The closure keeps its own copy of mod_id, since it is called long after this function has
  // returned.
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    register_sound(L, mod_id, 1);
    return 0;
  });
  lua_setfield(L, game, "register_sound");
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    register_font(L, mod_id, 1);
    return 0;
  });
  lua_setfield(L, game, "register_font");
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    std::string hex = register_picture(L, mod_id, 1).to_hex();
    lua_pushlstring(L, hex.data(), hex.size());
    return 1;
  });
  lua_setfield(L, game, "register_picture");
  lua::push_function(L, [mod_id](lua_State* L) {
    // Copied out of Lua before the file is looked up, so the path no longer depends on the
    // argument's place on the stack.
    std::string file(lua::check_string(L, 1));
    std::string hex = register_mod_file(L, mod_id, "content_hash", file).to_hex();
    lua_pushlstring(L, hex.data(), hex.size());
    return 1;
  });
  lua_setfield(L, game, "content_hash");
  install_hud_script_api(L, mod_id, game);
  install_play_sound(L, sound, mod_id, game);
  install_sound_binding_api(L, sound, mod_id, game);
}

}  // namespace varnok::script
