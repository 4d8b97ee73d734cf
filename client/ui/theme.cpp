/*
 * Turns a mod's declared theme into colours, fonts and pictures, and puts them onto the interface.
 * ThemeState::apply picks the mod, reloads its files when the choice has changed, rebuilds fonts
 * if some are pending, and ends in UiTheme::reapply, which sets both styles and gathers the
 * pictures. Pictures travel as content hashes and fonts as registered names, resolved anew on each
 * application. A part that fails to load is left unset, and the rest of the theme still applies.
 */
#include "client/ui/theme.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "client/texture/decode.h"
#include "core/modload/mod_file.h"
#include "core/modload/theme.h"

namespace varnok::client::ui {

namespace fs = std::filesystem;

std::optional<Colour> UiTheme::colour(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = modload::manifest::parse_hex_colour(*text);
  if (!parsed) return std::nullopt;
  return colour_from_rgba(*parsed);
}

Colour UiTheme::colour_from_rgba(const std::array<uint8_t, 4>& c) { return premultiply(c[0], c[1], c[2], c[3]); }

std::optional<std::vector<uint8_t>> UiTheme::read_asset(const ModList::Entry& mod,
                                                        const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  // Inside the mod's directory after links are resolved, and a regular file.
  auto resolved = modload::resolve_mod_file(mod.dir, *file);
  if (!resolved.ok()) return std::nullopt;
  const fs::path& real = *resolved;
  std::error_code ec;
  // The error_code form reports a file that has vanished as an error instead of throwing.
  uintmax_t size = fs::file_size(real, ec);
  if (ec || size > kMaxThemeFileBytes) return std::nullopt;
  std::ifstream in(real, std::ios::binary);
  if (!in) return std::nullopt;
  // Never more than the cap, even when the file grew since its size was read.
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
  // Asking for one byte more than the size makes a normal read stop at end of file with failbit
  // set, so only bad() counts as failure and gcount() tells the length. A 1000-byte file asks for
  // 1001 and keeps 1000.
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  // A file of exactly 16777216 bytes passes; if it has gained a byte since, 16777217 are read and
  // it is refused here.
  if (bytes.size() > kMaxThemeFileBytes) return std::nullopt;
  return bytes;
}

std::optional<ContentHash> UiTheme::load_asset(const ModList::Entry& mod, PictureTextures& pictures,
                                               const std::optional<std::string>& file) {
  auto bytes = read_asset(mod, file);
  if (!bytes) return std::nullopt;
  auto decoded = texture::decode_png_guarded(*bytes);
  if (!decoded) return std::nullopt;
  // The hash covers the encoded file, not the pixels, so identical files share one hash. It is
  // taken only after decoding succeeds, so a bad picture registers nothing.
  ContentHash hash = ContentHash::of(std::span<const uint8_t>(*bytes));
  pictures.register_picture(hash, RgbaImage{decoded->width, decoded->height, std::move(decoded->pixels)});
  return hash;
}

std::optional<std::string> UiTheme::register_font(const ModList::Entry& mod, std::string_view kind, ModFonts& fonts,
                                                  std::vector<uint8_t> bytes) {
  // For a mod with id "forest" and kind "font" this gives "forest:theme_font"; the kind keeps a
  // mod's two fonts apart.
  std::string name = mod.id + ":theme_" + std::string(kind);
  if (!fonts.add(name, std::move(bytes))) return std::nullopt;
  return name;
}

std::vector<ContentHash> UiTheme::picture_hashes(const UiTheme& theme) {
  std::vector<ContentHash> out;
  if (theme.sheet) out.push_back(*theme.sheet);
  if (theme.button_picture) out.push_back(*theme.button_picture);
  return out;
}

// Only assigns fixed values, so repeating it each frame changes nothing further. Slots the theme
// leaves unset keep what the style already holds.
void UiTheme::apply_to_style(const UiTheme& theme, const std::optional<std::string>& heading_family,
                             const std::optional<std::string>& text_family, Style& style) {
  if (theme.background) {
    style.window_fill = *theme.background;
    style.panel_fill = *theme.background;
    style.extreme_bg = *theme.background;
  }
  if (theme.button) {
    // Must follow the background step: with both colours set, extreme_bg, and so input fields and
    // scrollbar tracks, takes the button colour.
    style.extreme_bg = *theme.button;
    style.noninteractive.fill = style.noninteractive.weak_fill = *theme.button;
    style.inactive.fill = style.inactive.weak_fill = *theme.button;
  }
  if (theme.text) style.override_text = *theme.text;
  if (theme.accent) {
    for (WidgetVisuals* v : {&style.noninteractive, &style.inactive}) {
      v->stroke = *theme.accent;
      // The built-in inactive width is 0, so without this the accent would not show as a frame
      // border.
      v->stroke_width = 1.0f;
    }
    style.hovered.fill = style.hovered.weak_fill = *theme.accent;
    style.active.fill = style.active.weak_fill = *theme.accent;
    style.selection = *theme.accent;
  }
  if (heading_family) {
    for (const char* name : {kHeadingText, kButtonText}) {
      // Uses find rather than operator[], which would add a missing style with a default size.
      if (auto it = style.text_styles.find(name); it != style.text_styles.end()) it->second.family = *heading_family;
    }
  }
  if (text_family) {
    for (auto& [name, font] : style.text_styles) {
      // Everything else takes the text family, including the monospace style and any named style.
      if (name != kHeadingText && name != kButtonText) font.family = *text_family;
    }
  }
}

void UiTheme::apply_style(const UiTheme& theme, UiContext& ui, const ModFonts& fonts) {
  if (theme.is_empty()) return;
  std::optional<std::string> heading;
  if (theme.font) heading = fonts.family_for(ui, *theme.font);
  std::optional<std::string> text;
  if (theme.text_font) text = fonts.family_for(ui, *theme.text_font);
  // A theme with only a heading font uses it for all text. One with only a text font leaves
  // headings and buttons as they were.
  if (!text) text = heading;
  apply_to_style(theme, heading, text, ui.dark_style());
  apply_to_style(theme, heading, text, ui.light_style());
}

// A hash with no entry in `pictures` leaves its part of the look empty; sheet_panel then draws
// without a picture.
ThemeLook UiTheme::look(const UiTheme& theme, const std::map<ContentHash, PictureTexture>& pictures) {
  ThemeLook out;
  if (theme.sheet) {
    if (auto it = pictures.find(*theme.sheet); it != pictures.end()) out.sheet = it->second;
  }
  if (theme.button_picture) {
    if (auto it = pictures.find(*theme.button_picture); it != pictures.end()) out.button = it->second;
  }
  out.heading = theme.heading;
  return out;
}

ThemeLook UiTheme::reapply(const UiTheme& theme, UiContext& ui, const ModFonts& fonts, PictureTextures& pictures) {
  apply_style(theme, ui, fonts);
  auto hashes = picture_hashes(theme);
  return look(theme, pictures.ensure(ui, hashes));
}

ThemeLook ThemeState::apply(UiContext& ui, const ModList& mods, const FontBytes& base) {
  const ModList::Entry* chosen = nullptr;
  // Walks backwards so that the last enabled mod with a theme wins.
  for (auto it = mods.mods.rbegin(); it != mods.mods.rend(); ++it) {
    if (it->enabled && it->manifest.theme) {
      chosen = &*it;
      break;
    }
  }
  std::string id = chosen ? chosen->id : std::string();
  // `applied` starts as none, which differs even from the empty id, so the first call always gets
  // in. With no themed mod it then holds an empty id, and later calls skip the block.
  if (!(applied && *applied == id)) {
    applied = id;
    // Everything from the previous mod is dropped before loading, so a part the new theme lacks
    // cannot show the old one's.
    pictures = PictureTextures();
    fonts.clear();
    theme = UiTheme();
    if (chosen) {
      const modload::Theme& declared = *chosen->manifest.theme;
      theme.sheet = UiTheme::load_asset(*chosen, pictures, declared.sheet);
      theme.button_picture = UiTheme::load_asset(*chosen, pictures, declared.button);
      if (auto bytes = UiTheme::read_asset(*chosen, declared.font)) {
        theme.font = UiTheme::register_font(*chosen, "font", fonts, std::move(*bytes));
      }
      if (auto bytes = UiTheme::read_asset(*chosen, declared.text_font)) {
        theme.text_font = UiTheme::register_font(*chosen, "text_font", fonts, std::move(*bytes));
      }
      theme.text = UiTheme::colour(declared.colours.text);
      theme.heading = UiTheme::colour(declared.colours.heading);
      theme.background = UiTheme::colour(declared.colours.background);
      theme.button = UiTheme::colour(declared.colours.button);
      theme.accent = UiTheme::colour(declared.colours.accent);
      theme.mod_id = chosen->id;
    }
  }
  // Fonts that fail here are left out silently: the front screen shows no notice.
  if (!fonts.pending.empty()) rebuild_font_definitions(fonts, ui, base);
  // Runs on every call, not just after a change. It comes after the rebuild because the style step
  // looks up font families that the rebuild installs.
  return UiTheme::reapply(theme, ui, fonts, pictures);
}

}  // namespace varnok::client::ui
