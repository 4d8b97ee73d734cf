/*
 * Decides whether font bytes pushed by a server can be used, and turns a theme message into
 * interface values. offer_font turns away known names first, then has font_readable open the bytes
 * in FreeType, which ends by handing a glyph loader to probe_glyphs. Readable bytes join the
 * pending list in ModFonts; a failed check records the name there instead, so later offers of it
 * stop before any parsing. theme_from_message stands apart and keeps no state.
 */
#include "client/app/interface_intake.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <memory>

namespace varnok::client {

namespace {

// The smallest sfnt table directory, and the size of a whole head table.
constexpr size_t kMinFontBytes = 12;
constexpr FT_ULong kHeadBytes = 54;

struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The face must go first, since closing the library destroys its faces too. The null checks
  // cover returns taken before either was opened.
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

}  // namespace

bool probe_glyphs(bool symbol_encoded, const std::function<bool(uint32_t)>& loads) {
  for (uint32_t code : {uint32_t{'A'}, uint32_t{'a'}, uint32_t{'0'}, uint32_t{' '}}) {
    if (loads(code)) return true;
    // Symbol fonts keep their letters in the private use area.
    if (symbol_encoded && (code == 'A' || code == 'a') && loads(0xF000 + code)) return true;
  }
  return false;
}

bool font_readable(std::span<const uint8_t> bytes) {
  // The lower bound also keeps the four version bytes read next within the span.
  if (bytes.size() < kMinFontBytes || bytes.size() > ui::kMaxFontBytes) return false;
  const uint32_t version = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  // FreeType also opens Type 1, WOFF and bitmap fonts, which the interface cannot.
  if (version != 0x00010000u && version != 0x74727565u /* true */ && version != 0x4F54544Fu /* OTTO */) {
    return false;
  }
  // FreeType reads a memory face straight from the caller's bytes, so they must outlive this
  // object.
  Face f;
  if (FT_Init_FreeType(&f.library) != 0) return false;
  if (FT_New_Memory_Face(f.library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &f.face) != 0) return false;
  FT_ULong head_length = 0;
  // With no buffer and a length of zero, FreeType only reports the table's size.
  if (FT_Load_Sfnt_Table(f.face, TTAG_head, 0, nullptr, &head_length) != 0 || head_length < kHeadBytes) return false;
  const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_HEAD));
  if (head == nullptr || head->Units_Per_EM == 0) return false;
  bool symbol = false;
  if (FT_Select_Charmap(f.face, FT_ENCODING_UNICODE) != 0) {
    if (FT_Select_Charmap(f.face, FT_ENCODING_MS_SYMBOL) != 0) return false;
    symbol = true;
  }
  // No pixel size was set on the face, so glyphs load unscaled in font units. Index 0 means the
  // character is missing.
  return probe_glyphs(symbol, [&](uint32_t code) {
    const FT_UInt glyph = FT_Get_Char_Index(f.face, code);
    return glyph != 0 && FT_Load_Glyph(f.face, glyph, FT_LOAD_NO_SCALE) == 0;
  });
}

bool offer_font(ui::ModFonts& fonts, std::string name, std::vector<uint8_t> bytes) {
  if (std::find(fonts.failed.begin(), fonts.failed.end(), name) != fonts.failed.end()) return false;
  if (fonts.accepted.contains(name) || fonts.registered.contains(name)) return false;
  if (!font_readable(bytes)) {
    fonts.failed.push_back(std::move(name));
    return false;
  }
  ui::FontBytes kept = ui::shared_font_bytes(fonts, std::move(bytes));
  fonts.pending.emplace_back(std::move(name), std::move(kept));
  return true;
}

ui::UiTheme theme_from_message(const std::optional<wire::ThemeEntry>& entry) {
  ui::UiTheme theme;
  if (!entry) return theme;
  auto colour = [](const std::optional<wire::Rgba>& rgba) -> std::optional<ui::Colour> {
    // An absent colour stays unset, distinct from one sent with alpha 0.
    if (!rgba) return std::nullopt;
    return ui::UiTheme::colour_from_rgba(*rgba);
  };
  theme.mod_id = entry->mod;
  theme.font = entry->font;
  theme.text_font = entry->text_font;
  if (entry->sheet) theme.sheet = ContentHash{*entry->sheet};
  if (entry->button) theme.button_picture = ContentHash{*entry->button};
  theme.text = colour(entry->text_colour);
  theme.heading = colour(entry->heading_colour);
  theme.background = colour(entry->background_colour);
  theme.button = colour(entry->button_colour);
  theme.accent = colour(entry->accent_colour);
  return theme;
}

}  // namespace varnok::client
