// A mod's look for the menus: colours put onto both styles, a heading and a text font, and the
// sheet and button pictures handed back each frame. On the front screen the last enabled mod of
// the list that declares a theme supplies it; in a world the server sends it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/config/mod_selection.h"
#include "client/ui/context.h"
#include "client/ui/fonts.h"
#include "client/ui/pictures.h"
#include "core/content_hash.h"

namespace varnok::client::ui {

// The largest theme file read from a mod directory.
inline constexpr uint64_t kMaxThemeFileBytes = 16u << 20;

// What a theme step hands the menus for one frame.
struct ThemeLook {
  std::optional<PictureTexture> sheet;
  std::optional<PictureTexture> button;
  std::optional<Colour> heading;
  friend bool operator==(const ThemeLook&, const ThemeLook&) = default;
};

struct UiTheme {
  std::string mod_id;  // empty: no theme
  std::optional<std::string> font;
  std::optional<std::string> text_font;
  std::optional<Colour> text;
  std::optional<Colour> heading;  // handed back in the look, never put on the style
  std::optional<Colour> background;
  std::optional<Colour> button;
  std::optional<Colour> accent;
  std::optional<ContentHash> sheet;
  std::optional<ContentHash> button_picture;

  bool is_empty() const { return *this == UiTheme{}; }
  friend bool operator==(const UiTheme&, const UiTheme&) = default;

  // A "#rrggbb" or "#rrggbbaa" text as a premultiplied colour; none when absent or malformed.
  static std::optional<Colour> colour(const std::optional<std::string>& text);
  // The same conversion of straight-alpha bytes (a server's theme message).
  static Colour colour_from_rgba(const std::array<uint8_t, 4>& rgba);

  // One theme file of the mod: none when absent, outside the mod's directory (also through a
  // link), larger than 16 MiB or unreadable.
  static std::optional<std::vector<uint8_t>> read_asset(const ModList::Entry& mod,
                                                        const std::optional<std::string>& file);
  // Reads, decodes (guarded, size-capped) and registers a theme picture under the hash of its
  // bytes.
  static std::optional<ContentHash> load_asset(const ModList::Entry& mod, PictureTextures& pictures,
                                               const std::optional<std::string>& file);
  // Offers a theme font ("MOD:theme_" + kind) and answers its name when accepted.
  static std::optional<std::string> register_font(const ModList::Entry& mod, std::string_view kind, ModFonts& fonts,
                                                  std::vector<uint8_t> bytes);
  // The sheet hash, then the button picture hash, each when set.
  static std::vector<ContentHash> picture_hashes(const UiTheme& theme);
  // Puts the theme onto the dark and the light style; an empty theme changes nothing.
  static void apply_style(const UiTheme& theme, UiContext& ui, const ModFonts& fonts);
  // One style: only the slots the theme sets (see style.h for the slots).
  static void apply_to_style(const UiTheme& theme, const std::optional<std::string>& heading_family,
                             const std::optional<std::string>& text_family, Style& style);
  static ThemeLook look(const UiTheme& theme, const std::map<ContentHash, PictureTexture>& pictures);
  // The in-world step, once per UI frame: the style and this frame's pictures. The caller has
  // flushed the session's pending fonts (with notices) before.
  static ThemeLook reapply(const UiTheme& theme, UiContext& ui, const ModFonts& fonts, PictureTextures& pictures);
};

// The front screen's theme: the theme last applied with its own fonts and pictures.
struct ThemeState {
  UiTheme theme;
  ModFonts fonts;
  // The mod whose theme was applied last: none before the first application, empty after one
  // that found no themed mod.
  std::optional<std::string> applied;
  PictureTextures pictures;

  // The front screen's theme step, once per frame: files are read only when the themed mod
  // changes.
  ThemeLook apply(UiContext& ui, const ModList& mods, const FontBytes& base);
};

}  // namespace varnok::client::ui
