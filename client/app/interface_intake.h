// What the interface takes from a server: pushed fonts, checked before they
// are queued for the next rebuild of the interface fonts, and the theme.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/ui/fonts.h"
#include "client/ui/theme.h"
#include "core/wire/content_tables.h"

namespace varnok::client {

// Whether the probe characters find a glyph: 'A', 'a', '0' and space in this
// order, the letters also at U+F041 and U+F061 in a symbol-encoded font.
// `loads` answers whether a code point maps to a glyph that loads.
bool probe_glyphs(bool symbol_encoded, const std::function<bool(uint32_t)>& loads);

// A TrueType or OpenType font with a head table (units per em set), a
// Unicode or symbol character map and one of the probe glyphs.
bool font_readable(std::span<const uint8_t> bytes);

// Queues a pushed font for the next font rebuild. False, dropping the bytes,
// for a name refused before or already installed, and for bytes that are not
// a readable font, whose name is then refused for the rest of the session.
bool offer_font(ui::ModFonts& fonts, std::string name, std::vector<uint8_t> bytes);

// The theme record of a server's theme message, colours premultiplied (a
// colour of alpha 0 is transparent black); none gives the empty theme.
ui::UiTheme theme_from_message(const std::optional<wire::ThemeEntry>& theme);

}  // namespace varnok::client
