/*
 * Turns what the mods registered in the script VM into the wire tables, replacing file paths by
 * content hashes from the ContentIndex. The builders share one pattern: read the entries from the
 * VM, resolve the files through declared_file, log the resulting size. A file that cannot be
 * resolved costs an entry its hash, not its place in the table. The theme comes from the load
 * order instead of the VM, and adds its own files to the font and picture tables, so it has to run
 * after those are built.
 */
#include "server/startup/content_tables.h"

#include "core/content_index.h"
#include "core/log.h"
#include "core/modload/load_order.h"
#include "core/modload/theme.h"
#include "core/script/mod_vm.h"
#include "core/script/registry_readers.h"

namespace varnok::startup {
namespace {

// Shared by fonts and pictures. Output matches input one to one and in order; an entry with an
// unresolved file stays, with an empty hash.
std::vector<wire::AssetEntry> asset_table(const std::vector<script::AssetFileEntry>& assets, const ContentIndex& index,
                                          std::string_view missing, const char* entry_field) {
  std::vector<wire::AssetEntry> out;
  out.reserve(assets.size());
  for (const script::AssetFileEntry& asset : assets) {
    out.push_back({asset.id, asset.mod_id, declared_file(index, asset.mod_id, asset.file, missing, entry_field, asset.id)});
  }
  return out;
}

}  // namespace

std::optional<wire::Bytes32> declared_file(const ContentIndex& index, std::string_view mod_id, std::string_view path,
                                           std::string_view missing, const char* entry_field, std::string_view entry,
                                           bool warn) {
  // A hit returns before anything is logged, so the level and entry arguments matter only for a
  // missing file.
  if (auto hash = index.file_hash(mod_id, path)) return hash->bytes;
  const log::Level level = warn ? log::Level::Warn : log::Level::Error;
  if (entry_field != nullptr) {
    log::emit(level, kLogTarget, missing, {{"mod_id", mod_id}, {"path", path}, {entry_field, entry}});
  } else {
    log::emit(level, kLogTarget, missing, {{"mod_id", mod_id}, {"path", path}});
  }
  return std::nullopt;
}

std::vector<wire::ActionEntry> build_action_table(script::ModVm* vm) {
  std::vector<wire::ActionEntry> actions = vm != nullptr ? vm->read_actions() : std::vector<wire::ActionEntry>{};
  log::info(kLogTarget, "action table built", {{"actions", actions.size()}});
  return actions;
}

std::vector<wire::ModSettingEntry> build_setting_table(script::ModVm* vm) {
  std::vector<wire::ModSettingEntry> settings =
      vm != nullptr ? vm->read_settings() : std::vector<wire::ModSettingEntry>{};
  // With 70 settings the warning reports 70 declared, the last 6 are cut, and the event below
  // reports 64. Exactly 64 passes without a warning.
  if (settings.size() > kMaxModSettings) {
    log::warn(kLogTarget, "more mod settings than a screen holds; the rest are dropped",
              {{"declared", settings.size()}, {"cap", kMaxModSettings}});
    settings.resize(kMaxModSettings);
  }
  log::info(kLogTarget, "mod setting table built", {{"settings", settings.size()}});
  return settings;
}

std::vector<wire::SoundEntry> build_sound_table(script::ModVm* vm, const ContentIndex& index) {
  std::vector<wire::SoundEntry> out;
  if (vm != nullptr) {
    for (script::SoundSpec& sound : vm->read_sounds()) {
      // The lookup must come before the moves below: it takes views of the id and mod id, which a
      // moved-from string would no longer hold for the log.
      auto hash = declared_file(index, sound.mod_id, sound.file,
                                "sound declares a file that is not in the mod directory; clients will play nothing",
                                "sound", sound.id);
      out.push_back({std::move(sound.id), std::move(sound.mod_id), hash, sound.gain, sound.pitch_variance});
    }
  }
  log::info(kLogTarget, "sound table built", {{"sounds", out.size()}});
  return out;
}

std::vector<wire::AssetEntry> build_font_table(script::ModVm* vm, const ContentIndex& index) {
  auto out = vm != nullptr
                 ? asset_table(vm->read_fonts(), index,
                               "font declares a file that is not in the mod directory; clients will draw in their "
                               "own font",
                               "font")
                 : std::vector<wire::AssetEntry>{};
  log::info(kLogTarget, "font table built", {{"fonts", out.size()}});
  return out;
}

std::vector<wire::AssetEntry> build_picture_table(script::ModVm* vm, const ContentIndex& index) {
  auto out = vm != nullptr
                 ? asset_table(vm->read_pictures(), index,
                               "picture declares a file that is not in the mod directory; clients will draw nothing",
                               "picture")
                 : std::vector<wire::AssetEntry>{};
  log::info(kLogTarget, "picture table built", {{"pictures", out.size()}});
  return out;
}

std::vector<wire::ModelEntry> build_model_table(script::ModVm* vm, const ContentIndex& index) {
  std::vector<wire::ModelEntry> out;
  if (vm != nullptr) {
    for (script::ModelSpec& model : vm->read_models()) {
      auto file = declared_file(index, model.mod_id, model.file,
                                "model declares a file that is not in the mod directory; clients will draw nothing "
                                "for entities that name it",
                                "model", model.id);
      // Stays empty in two cases: no texture declared, which is silent, and a declared one the
      // index lacks, which logs a warning rather than an error.
      std::optional<wire::Bytes32> texture;
      if (model.texture) {
        texture = declared_file(index, model.mod_id, *model.texture,
                                "model declares a texture that is not in the mod directory; it will be drawn matte white",
                                "model", model.id, true);
      }
      out.push_back({std::move(model.id), std::move(model.mod_id), file, model.scale, texture});
    }
  }
  log::info(kLogTarget, "model table built", {{"models", out.size()}});
  return out;
}

// Compares ids only. A model whose file is missing still has its entry in the table, so it counts
// as known here and is not reported a second time.
void check_block_models(script::ModVm* vm, std::span<const wire::ModelEntry> models) {
  if (vm == nullptr) return;
  for (const script::BlockRule& rule : vm->read_block_rules()) {
    if (!rule.model) continue;
    bool known = false;
    for (const wire::ModelEntry& model : models) known |= model.id == *rule.model;
    if (!known) {
      log::error(kLogTarget, "block names a model nobody registered; clients will draw nothing for it",
                 {{"block", rule.block}, {"model", *rule.model}});
    }
  }
}

// Part "sheet" gives the id "engine:theme_sheet". Unlike the mod tables, a missing file here
// yields no asset at all, so no entry without a hash is ever appended for a theme.
std::optional<std::pair<std::string, ContentHash>> theme_asset(const ContentIndex& index, std::string_view mod_id,
                                                               const std::optional<std::string>& path,
                                                               std::string_view part) {
  if (!path) return std::nullopt;
  auto hash = declared_file(
      index, mod_id, *path,
      "theme names a file that is not in the mod directory; that part of the look will be the client's own", "what",
      part);
  if (!hash) return std::nullopt;
  return std::pair{"engine:theme_" + std::string(part), ContentHash{*hash}};
}

std::optional<wire::ThemeEntry> choose_theme(std::span<const modload::ResolvedMod> load_order,
                                             const std::set<std::string, std::less<>>& failures,
                                             const ContentIndex& index, std::vector<wire::AssetEntry>& fonts,
                                             std::vector<wire::AssetEntry>& pictures) {
  const modload::ResolvedMod* chosen = nullptr;
  // Walks from the back and stops at the first match. If A and B declare themes and C, loaded
  // last, does not, B is chosen; if B is in `failures`, A is. Themes are not merged: parts the
  // chosen one leaves out are not filled from A.
  for (auto it = load_order.rbegin(); it != load_order.rend() && chosen == nullptr; ++it) {
    if (it->theme && !failures.contains(it->id)) chosen = &*it;
  }
  if (chosen == nullptr) {
    log::info(kLogTarget, "theme chosen", {{"theme", ""}});
    return std::nullopt;
  }
  const modload::Theme& theme = *chosen->theme;
  wire::ThemeEntry out;
  out.mod = chosen->id;
  // Fonts are referred to by asset id, so the theme entry holds the id and the hash travels in the
  // font table. An unresolved path adds nothing and leaves the field empty.
  auto font_part = [&](const std::optional<std::string>& path, std::string_view part) -> std::optional<std::string> {
    auto asset = theme_asset(index, chosen->id, path, part);
    if (!asset) return std::nullopt;
    fonts.push_back({asset->first, chosen->id, asset->second.bytes});
    return asset->first;
  };
  // Pictures differ from fonts: the theme entry holds the hash itself, though the picture table
  // gets an entry too.
  auto picture_part = [&](const std::optional<std::string>& path,
                          std::string_view part) -> std::optional<wire::Bytes32> {
    auto asset = theme_asset(index, chosen->id, path, part);
    if (!asset) return std::nullopt;
    pictures.push_back({asset->first, chosen->id, asset->second.bytes});
    return asset->second.bytes;
  };
  out.font = font_part(theme.font, "font");
  out.text_font = font_part(theme.text_font, "text_font");
  out.sheet = picture_part(theme.sheet, "sheet");
  out.button = picture_part(theme.button, "button");
  // An undeclared colour stays empty; a declared one is whatever parse_hex_colour makes of its
  // text.
  auto colour = [](const std::optional<std::string>& text) -> std::optional<wire::Rgba> {
    if (!text) return std::nullopt;
    return modload::manifest::parse_hex_colour(*text);
  };
  out.text_colour = colour(theme.colours.text);
  out.heading_colour = colour(theme.colours.heading);
  out.background_colour = colour(theme.colours.background);
  out.button_colour = colour(theme.colours.button);
  out.accent_colour = colour(theme.colours.accent);
  log::info(kLogTarget, "theme chosen", {{"theme", out.mod}});
  return out;
}

// Order matters for the last steps. The block check needs the finished model table, and the theme
// must follow fonts and pictures, since assigning those tables later would discard what it
// appended. The logged sizes therefore exclude theme files: two mod fonts plus one theme font log
// 2, while the returned table holds 3.
ContentTables build_content_tables(script::ModVm* vm, const ContentIndex& index,
                                   std::span<const modload::ResolvedMod> load_order,
                                   const std::set<std::string, std::less<>>& failures) {
  ContentTables t;
  t.actions = build_action_table(vm);
  t.settings = build_setting_table(vm);
  t.sounds = build_sound_table(vm, index);
  t.fonts = build_font_table(vm, index);
  t.pictures = build_picture_table(vm, index);
  t.models = build_model_table(vm, index);
  check_block_models(vm, t.models);
  t.theme = choose_theme(load_order, failures, index, t.fonts, t.pictures);
  return t;
}

}  // namespace varnok::startup
