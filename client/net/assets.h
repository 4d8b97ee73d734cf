// Turning pushed assets into what the game installs. Fonts and HUD scripts
// are only judged (size, and being text) on the session's own thread;
// pictures, models, model textures and sounds are decoded off it (see
// pushed_decodes.h) with the decoders below. Every result, and every failure
// as a notice, is one event on the game's channel. A loader whose bytes are
// not in the cache yet does nothing: it is offered the entry again when the
// asset arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/audio/decode.h"
#include "client/cache/content_cache.h"
#include "client/net/content_slice.h"
#include "client/net/content_total.h"
#include "client/net/events.h"
#include "core/content_hash.h"
#include "core/model/model.h"
#include "core/sync.h"
#include "core/wire/content_tables.h"

namespace varnok::client::net {

using EventSender = mpsc::Sender<NetEvent>;

inline constexpr uint64_t kMaxFontBytes = 2097152;
inline constexpr uint64_t kMaxHudScriptBytes = 65536;
// A server's fonts over a session: ids it may name, distinct files and their
// bytes. Each distinct file becomes one family the interface bakes again with
// every new font, so the files are few; ids naming a file already taken cost
// no more than their name.
inline constexpr std::size_t kMaxPushedFonts = 64;
inline constexpr std::size_t kMaxPushedFontFiles = 8;
inline constexpr uint64_t kMaxPushedFontBytes = 4 * kMaxFontBytes;
// The HUD scripts a session hands the game, each a mod and the file it names.
// The game runs at most eight and compiles and runs every one it is given, so
// what it is given is few: each pair once, however many tables repeat it.
inline constexpr std::size_t kMaxPushedHudScripts = 16;
// What a kept text costs beyond its bytes, so that many empty ones add up too.
inline constexpr uint64_t kHeldEntryBytes = 64;

// What the session has handed the game of a server's fonts and HUD scripts,
// each font id judged once and each file charged to the total once.
struct TextIntake {
  explicit TextIntake(std::shared_ptr<ContentTotal> t) : total(std::move(t)) {}
  std::shared_ptr<ContentTotal> total;
  std::set<std::string> font_ids;
  std::set<ContentHash> font_files;
  uint64_t font_bytes = 0;
  bool told_font_ids = false;
  std::set<ContentHash> scripts;
  // The HUD script entries judged so far, by mod and file.
  std::set<std::pair<std::string, ContentHash>> script_entries;
  bool told_script_entries = false;
};

// What a pushed model may cost; the importer refuses anything beyond.
model::ModelLimits pushed_model_limits();
// What a pushed sound may cost; the decoder refuses anything beyond.
audio::DecodeLimits pushed_sound_limits();

// Waits while the game's channel is full; an event the game is no longer there to take is dropped.
void post(EventSender& events, NetEvent event);
void post_notice(EventSender& events, std::string text);

void load_font(const wire::AssetEntry& entry, const cache::ContentCache& cache, TextIntake& intake,
               EventSender& events);
void load_hud_script(const wire::HudScriptEntry& entry, const cache::ContentCache& cache, TextIntake& intake,
                     EventSender& events);

// The decoders under the pushed limits, each giving its result or the text of
// its failure; a decoder that panics gives its own sentence, as if it had
// refused the file.
Result<audio::DecodedSound, std::string> decode_pushed_sound(std::span<const uint8_t> bytes,
                                                             audio::SoundDecoder decode = audio::decode_sound);
Result<texture::Image, std::string> decode_pushed_picture(std::span<const uint8_t> bytes);
Result<model::Model, std::string> import_pushed_model(std::span<const uint8_t> bytes);

// The player's notice when a pushed asset fails, `why` its decoder's text.
std::string sound_failed_text(const std::string& sound, const std::string& why);
std::string picture_failed_text(const std::string& why);
std::string model_failed_text(const std::string& mod, const std::string& model, const std::string& why);
std::string model_texture_failed_text(const std::string& mod, const std::string& model, const std::string& why);

// A sound's volume within 0..4 (1 when it is not a number) and its pitch
// variation within 0..0.5 (0 when it is not a number).
float bounded_volume(float volume);
float bounded_pitch_variation(float variation);

// A block texture as the atlas keeps it: decoded and brought to 16x16, or the
// decoder's reason it is unusable.
Result<texture::Image, std::string> decode_block_texture(std::span<const uint8_t> bytes);

// Sends the material entries and their decoded textures (the chequer, with a
// notice, for one that would not decode) as one event, and empties what
// `assets` holds for the join. The decoded textures stay for later tables.
void build_material_textures(ContentAssets& assets, EventSender& events);

}  // namespace varnok::client::net
