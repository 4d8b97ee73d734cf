/*
 * Judges and decodes the assets a server pushes and posts the outcome to the game as events. Fonts
 * and HUD scripts are looked up in the content cache, checked against the counts and sizes
 * recorded in TextIntake, then posted or refused with a notice. The decoders turn bytes into a
 * sound, image or model, or into an error text that the failure sentences wrap. Block textures
 * decoded earlier are collected from ContentAssets and leave with the material table in one event.
 */
#include "client/net/assets.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "client/texture/decode.h"
#include "core/model/ingest.h"
#include "core/panic.h"
#include "core/text.h"

namespace varnok::client::net {

model::ModelLimits pushed_model_limits() {
  // The values are positional and must keep the order in which ModelLimits takes them.
  return model::ModelLimits{2'097'152, 65'536, 196'608, 64, 1'024, 32, 512, 4'096};
}

audio::DecodeLimits pushed_sound_limits() { return audio::DecodeLimits{4'194'304, 2'880'000, 192'000, 8}; }

void post(EventSender& events, NetEvent event) { (void)events.send(std::move(event)); }

void post_notice(EventSender& events, std::string text) { post(events, NetEvent{NetEvent::Notice{std::move(text)}}); }

// An id is recorded only once its bytes are in the cache. Returning earlier leaves no trace, so
// the same entry can be offered again later.
void load_font(const wire::AssetEntry& entry, const cache::ContentCache& cache, TextIntake& intake,
               EventSender& events) {
  if (!entry.file || intake.font_ids.contains(entry.id)) return;
  const ContentHash hash{*entry.file};
  auto bytes = cache.get(hash);
  if (!bytes) return;
  // Ids past the limit are not recorded, so each would arrive here again; the flag keeps that to a
  // single notice per session.
  if (intake.font_ids.size() >= kMaxPushedFonts) {
    if (!intake.told_font_ids) {
      post_notice(events, "this server names more than " + std::to_string(kMaxPushedFonts) + " fonts; font `" +
                              entry.id + "` and any after it will not be loaded");
      intake.told_font_ids = true;
    }
    return;
  }
  // Recorded before the checks below, so a refused font is neither judged nor reported again when
  // the table is resent.
  intake.font_ids.insert(entry.id);
  if (bytes->size() > kMaxFontBytes) {
    post_notice(events, "font `" + entry.id + "` is " + std::to_string(bytes->size()) + " bytes, over the " +
                            std::to_string(kMaxFontBytes) + " a font may be, and will not be loaded");
    return;
  }
  // A second id for a file already taken skips the file and byte limits, because that file has
  // been counted.
  if (!intake.font_files.contains(hash)) {
    // Four fonts of the largest size fill the byte limit exactly; a fifth is refused although the
    // file count would still allow it.
    if (intake.font_files.size() >= kMaxPushedFontFiles || intake.font_bytes + bytes->size() > kMaxPushedFontBytes) {
      post_notice(events, "font `" + entry.id + "` would take this server's fonts past " +
                              std::to_string(kMaxPushedFontFiles) + " files or " +
                              std::to_string(kMaxPushedFontBytes) + " bytes, and will not be loaded");
      return;
    }
    // Read into the session's account, the file is counted where the game keeps it.
    if (intake.total->over()) {
      post_notice(events, "font `" + entry.id + "` will not be loaded: " + content_total_text(intake.total->limit()));
      return;
    }
    intake.font_files.insert(hash);
    intake.font_bytes += bytes->size();
  }
  // Sent for each accepted id, even when another id already delivered the same file.
  post(events, NetEvent{NetEvent::Font{entry.id, std::move(*bytes)}});
}

// Follows the same order as load_font, but the key is the mod together with the file, so two mods
// naming one script are judged and delivered separately.
void load_hud_script(const wire::HudScriptEntry& entry, const cache::ContentCache& cache, TextIntake& intake,
                     EventSender& events) {
  if (!entry.script) return;
  const ContentHash hash{*entry.script};
  std::pair<std::string, ContentHash> key{entry.mod, hash};
  // A table sent again, or an entry repeated in it, is the script already judged.
  if (intake.script_entries.contains(key)) return;
  auto bytes = cache.get(hash);
  if (!bytes) return;
  if (intake.script_entries.size() >= kMaxPushedHudScripts) {
    if (!intake.told_script_entries) {
      post_notice(events, "this server names more than " + std::to_string(kMaxPushedHudScripts) + " HUD scripts; `" +
                              entry.mod + "`'s and any after it will not be loaded");
      intake.told_script_entries = true;
    }
    return;
  }
  // From here on the pair counts as judged whatever the outcome, so a disabled script gives one
  // notice and uses up one of the places.
  intake.script_entries.insert(std::move(key));
  if (bytes->size() > kMaxHudScriptBytes) {
    post_notice(events, "`" + entry.mod + "`'s HUD script is " + std::to_string(bytes->size()) + " bytes, over the " +
                            std::to_string(kMaxHudScriptBytes) + " a client will run; it is disabled");
    return;
  }
  if (!is_valid_utf8(std::span<const uint8_t>(*bytes))) {
    post_notice(events, "`" + entry.mod + "`'s HUD script is not text and is disabled");
    return;
  }
  // A script sent again is the same text: charged once. The script runtime keeps what it
  // makes of it in a heap of its own, which the session's account does not see.
  if (!intake.scripts.contains(hash)) {
    // The charge includes a fixed cost per script: a 100-byte script takes 100 + 64 = 164. When it
    // fails, the hash is not recorded, so another mod naming the same file attempts the charge
    // again.
    if (!intake.total->charge(bytes->size() + kHeldEntryBytes)) {
      post_notice(events, "`" + entry.mod + "`'s HUD script is disabled: " + content_total_text(intake.total->limit()));
      return;
    }
    intake.scripts.insert(hash);
  }
  post(events, NetEvent{NetEvent::HudScript{entry.mod, std::string(bytes->begin(), bytes->end())}});
}

Result<audio::DecodedSound, std::string> decode_pushed_sound(std::span<const uint8_t> bytes,
                                                             audio::SoundDecoder decode) {
  auto decoded = audio::decode_sound_task(bytes, pushed_sound_limits(), decode);
  if (!decoded.ok()) return Err{decoded.error().message()};
  return std::move(decoded).value();
}

Result<texture::Image, std::string> decode_pushed_picture(std::span<const uint8_t> bytes) {
  auto image = texture::decode_png_guarded(bytes);
  if (!image.ok()) return Err{image.error().message()};
  return std::move(image).value();
}

Result<model::Model, std::string> import_pushed_model(std::span<const uint8_t> bytes) {
  std::optional<Result<model::Model, model::ModelError>> imported;
  // The result is stored outside the lambda so that it outlives the guarded call. After a panic it
  // may never have been filled, and the optional must not be read.
  if (catch_panic([&] { imported.emplace(model::ingest::load_glb(bytes, pushed_model_limits())); }) || !imported) {
    return Err{std::string("the model parser panicked")};
  }
  if (!imported->ok()) return Err{imported->error().to_string()};
  return std::move(*imported).value();
}

std::string sound_failed_text(const std::string& sound, const std::string& why) {
  return "sound `" + sound + "` could not be decoded and is disabled: " + why;
}

std::string picture_failed_text(const std::string& why) {
  return "a dialog's picture could not be decoded and will not be drawn: " + why;
}

std::string model_failed_text(const std::string& mod, const std::string& model, const std::string& why) {
  return "`" + mod + "`'s model `" + model + "` would not load and nothing will be drawn for it: " + why;
}

std::string model_texture_failed_text(const std::string& mod, const std::string& model, const std::string& why) {
  return "`" + mod + "`'s model `" + model + "` has a texture that would not decode; it will be drawn matte white: " +
         why;
}

// Finiteness is tested first because clamping would let a NaN through. Infinity also falls back to
// 1 rather than 4, while 7 becomes 4 and -1 becomes 0.
float bounded_volume(float volume) { return std::isfinite(volume) ? std::clamp(volume, 0.0f, 4.0f) : 1.0f; }

float bounded_pitch_variation(float variation) {
  // A value that is not finite means no variation, so the sound plays at its plain pitch.
  return std::isfinite(variation) ? std::clamp(variation, 0.0f, 0.5f) : 0.0f;
}

Result<texture::Image, std::string> decode_block_texture(std::span<const uint8_t> bytes) {
  auto image = texture::decode_png_guarded(bytes);
  if (!image.ok()) return Err{image.error().message()};
  // Scaling happens only after a successful decode, so a failure here always carries the decoder's
  // reason.
  return texture::to_16x16(image.value());
}

void build_material_textures(ContentAssets& assets, EventSender& events) {
  std::map<uint16_t, texture::Image> textures;
  for (const auto& entry : assets.materials) {
    if (!entry.texture) continue;
    auto image = assets.textures.find(ContentHash{*entry.texture});
    // A texture not decoded yet is left out without a notice, but its material entry still goes to
    // the game.
    if (image == assets.textures.end()) continue;
    if (image->second.ok()) {
      // Copies the image, since the decoded original stays in assets. If two entries name one
      // material, the later one wins.
      textures.insert_or_assign(entry.material, image->second.value());
    } else {
      post_notice(events, "`" + entry.id + "` has an unusable texture and will draw as a magenta checker: " +
                              image->second.error());
      textures.insert_or_assign(entry.material, texture::missing_texture_chequer());
    }
  }
  std::vector<wire::MaterialEntry> materials = std::move(assets.materials);
  // A moved-from vector has an unspecified content, so it is cleared explicitly before anyone uses
  // it again.
  assets.materials.clear();
  post(events, NetEvent{NetEvent::MaterialTextures{std::move(materials), std::move(textures)}});
  // Only the join's own bookkeeping is dropped; assets.textures is left alone so a later table can
  // find its images.
  assets.arrived.clear();
  assets.partial.clear();
}

}  // namespace varnok::client::net
