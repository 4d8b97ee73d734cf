// A mod's look for the client's own screens: two fonts, two nine-slice frames and
// five colours, all optional, all data from `[theme]` in mod.toml.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnok::modload {

struct ThemeColours {
  std::optional<std::string> text = {};
  std::optional<std::string> heading = {};
  std::optional<std::string> background = {};
  std::optional<std::string> button = {};
  std::optional<std::string> accent = {};

  friend bool operator==(const ThemeColours&, const ThemeColours&) = default;
};

struct Theme {
  std::optional<std::string> font = {};       // face for headings and buttons
  std::optional<std::string> text_font = {};  // face for text read as sentences
  std::optional<std::string> sheet = {};      // nine-slice frame around sheets
  std::optional<std::string> button = {};     // nine-slice frame behind buttons
  ThemeColours colours = {};

  // Success, or the reason the first key in a fixed order breaks a rule: the file
  // keys must name a kind of file clients are sent and stay (lexically) inside the
  // mod's directory; set colours must parse. Opens no file: links are judged when
  // the files are read (`read_mod_file`).
  Result<void, std::string> validate() const;

  friend bool operator==(const Theme&, const Theme&) = default;
};

// True unless the relative path is empty, starts with `/` or `\`, starts with a
// drive ("C:"), or has a component (split at `/` and `\`) that is exactly "..".
bool stays_inside_lexically(std::string_view relative);

namespace manifest {

// "#rrggbb" or "#rrggbbaa", hexadecimal digits of either case, to red, green, blue,
// alpha (255 when not given). None for anything else.
std::optional<std::array<std::uint8_t, 4>> parse_hex_colour(std::string_view text);

}  // namespace manifest
}  // namespace varnok::modload
