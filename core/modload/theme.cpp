/*
 * Judges a theme purely from its text. `validate` walks the file keys and then the colours, stops
 * at the first broken rule and words the reason through `key_form`. Paths go through a component
 * check and colours through the same parser that yields their RGBA bytes, so a colour that
 * validates also parses later.
 */
#include "core/modload/theme.h"

#include "core/modload/content_kind.h"

namespace varnok::modload {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Needs at least two characters; `parse_hex_colour` checks the length before slicing. "f0" gives
// 15 * 16 + 0 = 240.
std::optional<std::uint8_t> hex_pair(std::string_view two) {
  auto hi = hex_digit(two[0]);
  auto lo = hex_digit(two[1]);
  if (!hi || !lo) return std::nullopt;
  return static_cast<std::uint8_t>(*hi * 16 + *lo);
}

std::optional<std::uint8_t> parse_hex_alpha(std::string_view two) { return hex_pair(two); }

std::string key_form(std::string_view key, std::string_view value) {
  std::string out = "`";
  out += key;
  out += " = \"";
  out += value;
  out += "\"`";
  return out;
}

}  // namespace

bool stays_inside_lexically(std::string_view relative) {
  if (relative.empty()) return false;
  if (relative[0] == '/' || relative[0] == '\\') return false;
  char first = relative[0];
  bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  // Refused even with no slash after the colon, as in "C:art/button.png".
  if (relative.size() >= 2 && relative[1] == ':' && letter) return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t sep = relative.find_first_of("/\\", start);
    std::size_t end = sep == std::string_view::npos ? relative.size() : sep;
    // Compares whole components, so "a..b" passes. "art/../x.png" is refused at its second
    // component although it would resolve to a place inside.
    if (relative.substr(start, end - start) == "..") return false;
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return true;
}

Result<void, std::string> Theme::validate() const {
  // Holds pointers to the members, so no string is copied. The order of the rows decides which
  // fault is reported.
  const std::pair<const char*, const std::optional<std::string>*> files[] = {
      {"font", &font}, {"text_font", &text_font}, {"sheet", &sheet}, {"button", &button}};
  for (const auto& [key, value] : files) {
    if (!*value) continue;
    if (!is_sent_kind(**value)) return key_form(key, **value) + " is not a kind of file clients are sent";
    if (!stays_inside_lexically(**value)) return key_form(key, **value) + " must be inside the mod's own directory";
  }
  const std::pair<const char*, const std::optional<std::string>*> palette[] = {
      {"colours.text", &colours.text},
      {"colours.heading", &colours.heading},
      {"colours.background", &colours.background},
      {"colours.button", &colours.button},
      {"colours.accent", &colours.accent}};
  for (const auto& [key, value] : palette) {
    if (*value && !manifest::parse_hex_colour(**value))
      return key_form(key, **value) + " is not `#rrggbb` or `#rrggbbaa`";
  }
  return {};
}

namespace manifest {

std::optional<std::array<std::uint8_t, 4>> parse_hex_colour(std::string_view text) {
  // The length test comes first, so `text[0]` is not read from an empty view.
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  auto r = hex_pair(text.substr(1, 2));
  auto g = hex_pair(text.substr(3, 2));
  auto b = hex_pair(text.substr(5, 2));
  // Opaque unless two more digits follow. Bad alpha digits turn this into none, which fails the
  // whole colour.
  std::optional<std::uint8_t> a = 255;
  if (text.size() == 9) a = parse_hex_alpha(text.substr(7, 2));
  if (!r || !g || !b || !a) return std::nullopt;
  return std::array<std::uint8_t, 4>{*r, *g, *b, *a};
}

}  // namespace manifest
}  // namespace varnok::modload
