// Fonts of the interface: the client's own monospaced font (DejaVu Sans Mono, built into the
// program), the FreeType check every font passes before the atlas builder may see it, the mod
// fonts of one owner (`ModFonts`) and how they become installed font definitions, and the
// measuring of a widget's text.
//
// Fonts come from mods and servers: each is size-checked and opened with FreeType, and every
// glyph the atlas would bake is loaded, before it is installed. Their glyphs are rasterized by
// FreeType and handed to the atlas as ready pictures; Dear ImGui's own rasterizer (stb_truetype,
// which asserts or reads out of bounds on damaged outlines) only ever reads the built-in font.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/ui/context.h"

namespace varnok::client::ui {

// Name of the built-in font in the base definitions, and of its copy behind every mod font.
inline constexpr std::string_view kBuiltinFontName = "dejavu-sans-mono";
inline constexpr std::string_view kFallbackFontName = "varnok-fallback";
inline constexpr std::string_view kModFontPrefix = "mod-font-";

// The largest font file accepted from a mod or a server.
inline constexpr size_t kMaxFontBytes = 16u << 20;
// Pixel height at which families are baked into the atlas; text of other sizes is scaled.
inline constexpr float kBakePixels = 16.0f;

// The bytes of the built-in font, embedded from fonts-dejavu-core at build time.
const FontBytes& builtin_font();

// Code point ranges baked for every family (pairs, zero-terminated, as ImGui wants them).
const ImWchar* baked_glyph_ranges();

// Whether the bytes read as a font: at most kMaxFontBytes, an sfnt (TrueType or OpenType) with
// the main tables and a Unicode character map, opened by FreeType.
bool font_opens(std::span<const uint8_t> bytes);
// Whether the bytes are a font the atlas can bake: at most kMaxFontBytes, an sfnt (TrueType or
// OpenType) with the tables the builder reads and a Unicode character map, opened by FreeType
// with every baked glyph it maps loading.
bool font_loads(std::span<const uint8_t> bytes);

// One glyph of a mod font, rasterized by FreeType and waiting for its place in the atlas.
struct RasterGlyph {
  int rect = -1;  // the atlas's custom rectangle
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> alpha;
};

// Where ImGui's builder puts the built-in font's baseline, in pixels below the line's top.
float builtin_baseline(float pixels);
// Adds every baked glyph the font has to `font` (drawn over the glyphs it already has), sized
// as ImGui sizes fonts; glyphs FreeType cannot render, or absurdly large ones, are left out.
std::vector<RasterGlyph> add_rasterized_glyphs(ImFontAtlas& atlas, ImFont* font, std::span<const uint8_t> bytes,
                                               float pixels, float baseline);
// Once the atlas is built: copies the glyphs' pixels into their places.
void copy_rasterized_glyphs(ImFontAtlas& atlas, const std::vector<RasterGlyph>& glyphs);

// The mod fonts of one owner (the front screen's theme state or the session).
struct ModFonts {
  // Offered and not yet installed, in the order offered.
  std::vector<std::pair<std::string, FontBytes>> pending;
  // Names that broke an installation; never accepted again.
  std::vector<std::string> failed;
  // Every font of the installed definitions, by name.
  std::map<std::string, FontBytes> accepted;
  // For each accepted font, the pass in which it was first installed.
  std::map<std::string, uint64_t> registered;
  // For each accepted font, the family of its file: names that share a file
  // share the family of the first of them, so the atlas bakes each file once.
  std::map<std::string, std::string> families;

  // Accepts a font into `pending` unless its name already failed or is accepted, or the bytes
  // do not read as a font (`font_opens`); its glyphs are loaded only when it is installed.
  bool add(std::string name, std::vector<uint8_t> bytes);
  bool empty() const { return pending.empty() && accepted.empty(); }
  void clear();

  // The family of the name's file ("mod-font-" + the first name accepted with that file), once
  // the font was installed in an earlier pass than the current one.
  std::optional<std::string> family_for(const UiContext& ui, std::string_view name) const;

  // Installs the built-in font as "varnok-fallback" (the whole proportional and monospace
  // families) and every accepted font's family = [its file, fallback], one family a file.
  // False when the context refused the definitions.
  static bool register_fonts(UiContext& ui, const FontBytes& base, const ModFonts& fonts);
};

// The bytes as the owner keeps them: the copy it already holds of the same file, when it has
// one, so that a file offered under many names is held once.
FontBytes shared_font_bytes(const ModFonts& fonts, std::vector<uint8_t> bytes);

std::string mod_font_family(std::string_view name);

// Installs the pending fonts; answers the names that could not be loaded (which are then left
// out, and the rest installed again without them).
std::vector<std::string> rebuild_font_definitions(ModFonts& fonts, UiContext& ui, const FontBytes& base);

// The base definitions: the built-in font as the proportional and the monospace family.
void install_ui_fonts(UiContext& ui);
// Small text = 0.85 x body text (10.625 without a body style), in the dark and the light style.
void set_small_text_size(UiContext& ui);

// The session's per-frame font flush: installs waiting fonts and answers one notice per font
// that could not be loaded, for the caller to post.
std::vector<std::string> report_unloadable_fonts(ModFonts& fonts, UiContext& ui, const FontBytes& base);

struct TextSize {
  int32_t width = 0, height = 0;
  friend bool operator==(const TextSize&, const TextSize&) = default;
};

// A widget's text in its font (when installed, else the proportional family) at its size (14
// without one, clamped to 8..48), laid out in one block; whole units rounded up.
TextSize measure_text(const UiContext& ui, const ModFonts& fonts, std::string_view text,
                      const std::optional<std::string>& font, std::optional<uint16_t> size);

}  // namespace varnok::client::ui
