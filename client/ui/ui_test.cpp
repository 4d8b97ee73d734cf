// The interface layer without a GPU: colours, nine-slice geometry, picture textures, fonts (also
// hostile ones), measuring, themes read from mod directories, and widgets driven through
// ImGui's input.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "client/texture/testing/png_files.h"
#include "client/ui/context.h"
#include "client/ui/fonts.h"
#include "client/ui/pictures.h"
#include "client/ui/theme.h"
#include "client/ui/widgets.h"

namespace varnok::client::ui {
namespace {

namespace fs = std::filesystem;

// Spreads a packed colour into red, green, blue, alpha order, so that one comparison covers the
// four channels and a failure prints them.
std::array<uint8_t, 4> bytes_of(Colour c) { return {red(c), green(c), blue(c), alpha(c)}; }

// Runs one interface frame of a 640 x 480 screen around `body`.
template <typename F>
FullOutput frame(UiContext& ui, F&& body) {
  // ImGui calls are only valid between these two calls, so `body` runs inside them. Input that a
  // test sets on `io()` beforehand is what this frame sees.
  ui.begin_frame({640, 480});
  body();
  return ui.end_frame();
}

// ---------------------------------------------------------------------------------------------
// Colours

TEST(UiColour, ParsesAndPremultiplies) {
  struct Case {
    const char* text;
    std::optional<std::array<uint8_t, 4>> expected;
  };
  // The expected bytes are already multiplied by alpha: 0x80 under alpha 0x80 is 128 * 128 / 255 =
  // 64.25, stored as 64, and 0xff under 0x80 is exactly 128. Six digits mean opaque. Three digits,
  // a missing hash and a digit outside hexadecimal are refused.
  const Case cases[] = {
      {"#80808080", std::array<uint8_t, 4>{64, 64, 64, 128}},
      {"#00000000", std::array<uint8_t, 4>{0, 0, 0, 0}},
      {"#ffffff00", std::array<uint8_t, 4>{0, 0, 0, 0}},  // alpha 0 clears every channel
      {"#FF000080", std::array<uint8_t, 4>{128, 0, 0, 128}},
      {"#12ab9C", std::array<uint8_t, 4>{0x12, 0xab, 0x9c, 255}},
      {"#abc", std::nullopt},
      {"123456", std::nullopt},
      {"#12345g", std::nullopt},
  };
  for (const Case& c : cases) {
    auto colour = UiTheme::colour(std::string(c.text));
    // An assertion, because the comparison below dereferences both optionals: past this point,
    // either both hold a value or neither does.
    ASSERT_EQ(colour.has_value(), c.expected.has_value()) << c.text;
    if (colour) {
      EXPECT_EQ(bytes_of(*colour), *c.expected) << c.text;
    }
  }
  EXPECT_FALSE(UiTheme::colour(std::nullopt));
}

// Checks the 256 * 256 channel and alpha pairs against floating point. c * a / 255 can never fall
// exactly on a half, since 255 is odd, so the way ties are rounded plays no part in the result.
TEST(UiColour, EveryTableEntryIsTheRoundedProduct) {
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      auto expected = static_cast<int>(std::lround(c * a / 255.0));
      ASSERT_EQ(premultiply_channel(static_cast<uint8_t>(c), static_cast<uint8_t>(a)), expected)
          << "channel " << c << " alpha " << a;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Nine-slice geometry

TEST(NineSlice, CornersKeepTheirSizeAndEdgesStretch) {
  // Corners are a third of the 30-pixel picture, so 10 points at scale 1. That leaves 200 - 20 =
  // 180 points for the middle column and 40 - 20 = 20 for the middle row. Cells run row by row: 0
  // is top left, 4 the centre, 8 bottom right.
  auto cells = nine_slice_cells(ImVec2(0, 0), ImVec2(200, 40), 1.0f, 30, 30);
  ASSERT_EQ(cells.size(), 9u);
  auto size = [](const NineSliceCell& c) { return std::pair(c.max.x - c.min.x, c.max.y - c.min.y); };
  EXPECT_EQ(size(cells[0]), std::pair(10.0f, 10.0f));
  EXPECT_EQ(size(cells[1]), std::pair(180.0f, 10.0f));
  EXPECT_EQ(size(cells[3]), std::pair(10.0f, 20.0f));
  EXPECT_EQ(size(cells[4]), std::pair(180.0f, 20.0f));
  EXPECT_EQ(size(cells[8]), std::pair(10.0f, 10.0f));
  // Texture coordinates are cut at thirds of the picture whatever the size of the rectangle: the
  // centre cell samples from 1/3 to 2/3.
  EXPECT_EQ(cells[4].uv_min.x, 0.33333334f);
  EXPECT_EQ(cells[4].uv_max.y, 0.6666667f);
  EXPECT_EQ(cells[8].uv_max.x, 1.0f);
}

TEST(NineSlice, SmallRectanglesClampCornersAndDropTheMiddle) {
  // The rectangle is 12 points square, too small for two 10-point corners, so each corner shrinks
  // to 12 / 2 = 6. The middle row and column are then empty and get no cells, which leaves 4 of
  // the 9.
  auto cells = nine_slice_cells(ImVec2(5, 5), ImVec2(17, 17), 1.0f, 30, 30);
  ASSERT_EQ(cells.size(), 4u);
  for (const auto& c : cells) {
    EXPECT_EQ(c.max.x - c.min.x, 6.0f);
    EXPECT_EQ(c.max.y - c.min.y, 6.0f);
  }
  // With no width there is nothing to draw, so the result is an empty list and not nine flat
  // cells.
  EXPECT_TRUE(nine_slice_cells(ImVec2(0, 0), ImVec2(0, 40), 1.0f, 30, 30).empty());
  // 18 points of corner from a 48-pixel picture.
  auto scaled = nine_slice_cells(ImVec2(0, 0), ImVec2(100, 100), 18.0f / 16.0f, 48, 48);
  // A third of 48 pixels is 16, and 16 * 18 / 16 = 18 points. The scale argument is thus the
  // wanted corner size divided by the corner's size in pixels.
  EXPECT_FLOAT_EQ(scaled[0].max.x, 18.0f);
  EXPECT_FLOAT_EQ(scaled[0].max.y, 18.0f);
}

TEST(NineSlice, PaintsOneTexturedRectanglePerCell) {
  UiContext ui;
  size_t added = 0;
  frame(ui, [&] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    // Counting from the list's size before the call makes the result independent of what the list
    // already holds. Texture 7 is never created, since only vertices are counted here.
    size_t before = list->VtxBuffer.size();
    paint_nine_slice({list, ImVec2(0, 0), ImVec2(640, 480)}, 7, ImVec2(10, 10), ImVec2(210, 50), 1.0f, 30, 30);
    added = list->VtxBuffer.size() - before;
  });
  EXPECT_EQ(added, 9u * 4u);
}

// ---------------------------------------------------------------------------------------------
// Picture textures

ContentHash hash_of(std::string_view text) { return ContentHash::of(text); }

// Particles draw a picture from its premultiplied copy made straight again: opaque pixels come
// back exactly, translucent ones to within what premultiplying rounded away, clear ones black.
TEST(PictureTextures, PremultipliedPixelsComeBackStraight) {
  struct Case {
    std::array<uint8_t, 4> straight;
    int tolerance;
  };
  // The tolerance follows from alpha. One premultiplied step is worth 255 / alpha straight steps,
  // and rounding loses up to half of that: about 1 at alpha 128, about 8 at alpha 16. For example,
  // 90 under alpha 16 is stored as 6 and comes back as 96. White at alpha 1 is stored as 1 and
  // comes back as 255 exactly.
  const Case cases[] = {
      {{200, 100, 7, 255}, 0}, {{255, 255, 255, 255}, 0}, {{0, 0, 0, 255}, 0},
      {{200, 100, 7, 128}, 1}, {{255, 1, 254, 200}, 1},   {{90, 180, 30, 16}, 8},
      {{255, 255, 255, 1}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> back = straightened(premultiplied(c.straight));
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[3], c.straight[3]);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(back[i], c.straight[i], c.tolerance) << "channel " << i << " alpha " << int{c.straight[3]};
    }
  }
  // A pixel with alpha 0 has no colour to recover and stays zero. Where a channel equals its
  // alpha, as with 9 and 9, the straight value is full intensity.
  EXPECT_EQ(straightened(std::vector<uint8_t>{0, 0, 0, 0, 9, 9, 9, 9}), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 9}));
}

TEST(PictureTextures, MakesOneTexturePerPictureWhenFirstUsed) {
  UiContext ui;
  // Taking the delta empties it, so the counts below see only what the pictures add.
  ui.textures()->take_delta();  // the font atlas
  PictureTextures pictures;
  pictures.register_picture(hash_of("a"), RgbaImage{1, 1, {255, 0, 0, 128}});
  EXPECT_EQ(ui.textures()->take_delta().set.size(), 0u);  // nothing until something draws it

  // A hash that was never registered is left out of the result, and one asked for twice appears
  // once, so three wanted hashes give a single entry.
  std::vector<ContentHash> wanted{hash_of("a"), hash_of("missing"), hash_of("a")};
  auto first = pictures.ensure(ui, wanted);
  auto second = pictures.ensure(ui, wanted);
  ASSERT_EQ(first.size(), 1u);
  // Equal maps mean equal texture ids: the second call finds the texture made by the first. The
  // single entry in the delta below confirms that nothing was uploaded twice.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.at(hash_of("a")), (PictureTexture{first.at(hash_of("a")).texture, 1, 1}));
  EXPECT_FALSE(pictures.texture_for(ui, hash_of("missing")));

  TexturesDelta delta = ui.textures()->take_delta();
  ASSERT_EQ(delta.set.size(), 1u);
  const ImageData& image = delta.set[0].second;
  EXPECT_EQ(image.label, "mod-picture-" + hash_of("a").to_hex());
  // The picture was registered with straight alpha but is uploaded premultiplied: red 255 under
  // alpha 128 becomes 128.
  EXPECT_EQ(image.rgba, (std::vector<uint8_t>{128, 0, 0, 128}));
}

TEST(PictureTextures, ReRegisteringReleasesTheOldTexture) {
  UiContext ui;
  PictureTextures pictures;
  pictures.register_picture(hash_of("a"), RgbaImage{1, 1, {1, 2, 3, 255}});
  TextureId old = *pictures.texture_for(ui, hash_of("a"));
  // Discards the first upload, so that the delta taken below describes the replacement alone.
  ui.textures()->take_delta();
  pictures.register_picture(hash_of("a"), RgbaImage{2, 1, {9, 9, 9, 255, 9, 9, 9, 255}});
  TextureId fresh = *pictures.texture_for(ui, hash_of("a"));
  EXPECT_NE(fresh, old);
  TexturesDelta delta = ui.textures()->take_delta();
  // The old texture has to be released when its picture is replaced, as nothing refers to its id
  // afterwards and it would otherwise stay live.
  EXPECT_EQ(delta.free, std::vector<TextureId>{old});
  ASSERT_EQ(delta.set.size(), 1u);
  EXPECT_EQ(delta.set[0].second.width, 2u);
  size_t live = ui.textures()->live_count();
  pictures = PictureTextures();  // dropping the owner releases every texture
  // The count drops by one and not two, because the first texture already went when its picture
  // was registered again.
  EXPECT_EQ(ui.textures()->live_count(), live - 1);
}

// ---------------------------------------------------------------------------------------------
// Fonts

std::vector<uint8_t> builtin_copy() { return *builtin_font(); }

// Font files store numbers with the high byte first, whatever the machine. The size of the buffer
// is not checked, so the caller must make sure that `at + 3` lies inside it.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The built-in font with the body of one of its tables overwritten: its headers still read,
// its glyphs do not.
std::vector<uint8_t> with_table_garbled(std::string_view tag) {
  std::vector<uint8_t> font = builtin_copy();
  uint32_t tables = uint32_t{font[4]} << 8 | font[5];
  for (uint32_t i = 0; i < tables; ++i) {
    // The table directory follows a 12-byte header in records of 16 bytes: tag, checksum, offset,
    // length. Record 0 starts at byte 12, so its offset is at byte 20 and its length at byte 24. A
    // tag that no record carries leaves the copy unchanged.
    size_t record = 12 + 16 * size_t{i};
    if (std::string_view(reinterpret_cast<const char*>(&font[record]), 4) != tag) continue;
    uint32_t offset = be32(font, record + 8), length = be32(font, record + 12);
    // The fixed seed yields the same noise on every run. Setting the top bit of each byte makes
    // any signed 16-bit number read from the table negative, contour counts included.
    std::mt19937 noise(7);
    for (uint32_t k = 0; k < length; ++k) font[offset + k] = static_cast<uint8_t>(noise() | 0x80);
  }
  return font;
}

TEST(UiFonts, RefusesWhatIsNotAFontBeforeTheAtlasSeesIt) {
  ModFonts fonts;
  std::vector<uint8_t> truncated = builtin_copy();
  truncated.resize(4000);
  // In order: no bytes, a blank header, one repeated byte, a real header whose tables run past the
  // cut, and one byte more than the size limit.
  const std::vector<uint8_t> refused[] = {
      {}, std::vector<uint8_t>(12, 0), std::vector<uint8_t>(5000, 0xab), truncated,
      std::vector<uint8_t>(kMaxFontBytes + 1, 0),
  };
  for (const auto& bytes : refused) EXPECT_FALSE(fonts.add("m:bad", bytes)) << bytes.size();
  // A refused font must leave nothing queued, or the next installation would pick it up.
  EXPECT_TRUE(fonts.pending.empty());
  EXPECT_TRUE(font_loads(builtin_copy()));
  // The two checks differ in depth. With damaged outlines the font still opens, as its headers are
  // intact, but it does not load, so opening a font is no proof that its glyphs can be used.
  EXPECT_TRUE(font_opens(with_table_garbled("glyf")));
  EXPECT_FALSE(font_loads(with_table_garbled("glyf")));
}

// The built-in font with every simple outline squeezed to zero width: some of
// its glyphs then render with rows but not a single column, and no buffer.
std::vector<uint8_t> with_zero_width_outlines() {
  std::vector<uint8_t> font = builtin_copy();
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(font[at] << 8 | font[at + 1]); };
  std::map<std::string, uint32_t> offsets;
  for (uint32_t i = 0, tables = u16(4); i < tables; ++i) {
    const size_t record = 12 + 16 * size_t{i};
    offsets[std::string(reinterpret_cast<const char*>(&font[record]), 4)] = be32(font, record + 8);
  }
  // This field of the `head` table gives the width of the entries in `loca`: 0 means 16-bit,
  // anything else 32-bit.
  const bool long_offsets = u16(offsets["head"] + 50) != 0;
  const uint32_t glyphs = u16(offsets["maxp"] + 4);
  auto location = [&](uint32_t glyph) -> size_t {
    const size_t loca = offsets["loca"];
    // Short entries store half the real offset, so an entry of 100 means 200 bytes into `glyf`.
    // Long entries hold the offset itself.
    return offsets["glyf"] + (long_offsets ? be32(font, loca + 4 * size_t{glyph}) : 2 * u16(loca + 2 * size_t{glyph}));
  };
  for (uint32_t glyph = 0; glyph < glyphs; ++glyph) {
    const size_t start = location(glyph);
    // `loca` has one entry more than there are glyphs, so reading `glyph + 1` is valid for the
    // last one too. A glyph without an outline starts where the next one does, and less than 10
    // bytes cannot hold a glyph header.
    if (location(glyph + 1) < start + 10) continue;
    const uint32_t contours = u16(start);
    // The count is signed in the format, so 0x8000 and above is negative and marks a composite. A
    // composite has no points of its own, and the simple glyphs it is built from are squeezed on
    // their own turn.
    if (contours == 0 || contours >= 0x8000) continue;  // empty or composite
    // Only the horizontal bounds are cleared. The vertical ones at bytes 4 and 8 stay, which is
    // why such a glyph still has rows.
    font[start + 2] = font[start + 3] = font[start + 6] = font[start + 7] = 0;  // x bounds
    size_t at = start + 10;
    // After the header comes the last point index of each contour, in rising order. The final one
    // plus 1 is the number of points: contours ending at 3 and 7 make 8 points.
    const uint32_t points = u16(at + 2 * (contours - 1)) + 1;
    at += 2 * contours;
    at += 2 + u16(at);  // instructions
    std::vector<uint8_t> flags;
    while (flags.size() < points) {
      const uint8_t flag = font[at++];
      flags.push_back(flag);
      // Bit 8 says that the next byte counts further copies of this flag. A count of 3 stands for
      // 4 points in all, so the flags take fewer bytes than there are points, and the x steps
      // start only after the last of them.
      if (flag & 8) flags.insert(flags.end(), font[at++], flag);
    }
    // Every x step becomes 0: short steps and long steps alike.
    for (uint32_t p = 0; p < points; ++p) {
      // Bit 2 marks a step of one byte. Without it, bit 0x10 means the same x as before, with no
      // bytes stored, and otherwise the step takes two bytes. Steps are overwritten in place, so
      // no length changes and the offsets in `loca` stay right.
      if (flags[p] & 2) {
        font[at++] = 0;
      } else if (!(flags[p] & 0x10)) {
        font[at++] = 0;
        font[at++] = 0;
      }
    }
  }
  return font;
}

TEST(UiFonts, AGlyphOfZeroWidthDrawsNothing) {
  UiContext ui;
  ModFonts fonts;
  ASSERT_TRUE(fonts.add("m:thin", with_zero_width_outlines()));
  EXPECT_TRUE(report_unloadable_fonts(fonts, ui, builtin_font()).empty());
  // A new font takes effect when the next frame begins, so a frame has to run before the family
  // can be looked up.
  frame(ui, [] {});
  EXPECT_TRUE(ui.has_family("mod-font-m:thin"));
}

TEST(UiFonts, AFontThatFailsToLoadIsNamedAndTheOthersInstall) {
  UiContext ui;
  ModFonts fonts;
  EXPECT_TRUE(report_unloadable_fonts(fonts, ui, builtin_font()).empty());  // nothing at all
  // `m:early`, `m:good` and `m:other` all carry the same bytes, which is what the check on shared
  // families at the end relies on.
  ASSERT_TRUE(fonts.add("m:early", builtin_copy()));
  EXPECT_TRUE(report_unloadable_fonts(fonts, ui, builtin_font()).empty());
  ASSERT_TRUE(fonts.add("m:good", builtin_copy()));
  // Adding succeeds because the headers still read. The damage to the outlines only shows when the
  // fonts are installed.
  ASSERT_TRUE(fonts.add("m:broken", with_table_garbled("glyf")));
  auto notices = report_unloadable_fonts(fonts, ui, builtin_font());
  // Both fonts of the failed installation are named, as the installation breaks as a whole.
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "font `m:good` could not be loaded and its text will draw in the client's own",
                         "font `m:broken` could not be loaded and its text will draw in the client's own"}));
  // The bytes offered here are good, so the refusal comes from the name alone.
  EXPECT_FALSE(fonts.add("m:broken", builtin_copy()));  // a failed name never comes back
  ASSERT_TRUE(fonts.add("m:other", builtin_copy()));
  EXPECT_TRUE(report_unloadable_fonts(fonts, ui, builtin_font()).empty());
  EXPECT_EQ(fonts.accepted.count("m:other"), 1u);
  EXPECT_EQ(fonts.accepted.count("m:early"), 1u);  // installed before the failure, still in use
  frame(ui, [] {});
  // The same file under two names is one family, named after the first.
  EXPECT_TRUE(ui.has_family("mod-font-m:early"));
  EXPECT_FALSE(ui.has_family("mod-font-m:other"));
  EXPECT_EQ(fonts.family_for(ui, "m:other"), "mod-font-m:early");
  EXPECT_FALSE(ui.has_family("mod-font-m:broken"));
}

// Damaged copies of a real font, damaged where the readers look (table directory, character
// map, glyph locations, metrics, outlines): each either fails with a notice or installs and
// draws, and nothing reads out of bounds.
TEST(UiFonts, DamagedFontsNeverReachTheAtlasBrokenEnoughToCrashIt) {
  const std::vector<uint8_t> font = builtin_copy();
  // Finds a table's offset and length. A missing table gives length 0, which the assertion in the
  // loop catches before the length is used as a divisor.
  auto table = [&](std::string_view tag) -> std::pair<uint32_t, uint32_t> {
    uint32_t tables = uint32_t{font[4]} << 8 | font[5];
    for (uint32_t i = 0; i < tables; ++i) {
      size_t record = 12 + 16 * size_t{i};
      if (std::string_view(reinterpret_cast<const char*>(&font[record]), 4) == tag) {
        return {be32(font, record + 8), be32(font, record + 12)};
      }
    }
    return {0, 0};
  };
  // The seed is fixed, so each run damages the same bytes and a failure can be repeated.
  std::mt19937 random(2024);
  int installed = 0, failed = 0;
  for (std::string_view tag : {"\0\0\0\0", "cmap", "loca", "hmtx", "hhea", "head", "maxp", "glyf"}) {
    // The case that names no table aims at the first 12 + 16 * 20 = 332 bytes, the header and the
    // directory records after it.
    auto [offset, length] = tag[0] == 0 ? std::pair<uint32_t, uint32_t>{0, 12 + 16 * 20} : table(tag);
    ASSERT_GT(length, 0u) << tag;
    for (int round = 0; round < 4; ++round) {
      std::vector<uint8_t> damaged = font;
      for (int k = 0; k < 24; ++k) damaged[offset + random() % length] = static_cast<uint8_t>(random());
      UiContext ui;
      ModFonts fonts;
      // Being refused at once is a valid outcome too, and counts neither as installed nor as
      // failed.
      if (!fonts.add("m:damaged", damaged)) continue;
      auto notices = report_unloadable_fonts(fonts, ui, builtin_font());
      notices.empty() ? ++installed : ++failed;
      frame(ui, [&] {
        ImGui::Begin("w");
        // This runs after a failed installation as well: a family that is not installed resolves
        // to a fallback font, so there is something to draw with. The text ends in two characters
        // outside ASCII, which takes the character map lookup beyond the basic range.
        ImGui::PushFont(ui.font_for("mod-font-m:damaged"));
        ImGui::TextUnformatted("The quick brown fox \xc3\xa9\xe2\x82\xac");
        ImGui::PopFont();
        ImGui::End();
      });
    }
  }
  // Both outcomes have to occur. If every font failed, or none did, the damage would leave one of
  // the two paths untested.
  EXPECT_GT(installed, 0);
  EXPECT_GT(failed, 0);
}

// Two flushes: the second of a pass, offering another font, leaves both for the next pass; a
// flush with nothing waiting installs nothing again, so the fonts in use stay as they are.
TEST(UiFonts, TwoFlushesInAPassAndAFlushWithNothingWaiting) {
  UiContext ui;
  ModFonts fonts;
  frame(ui, [] {});
  ASSERT_TRUE(fonts.add("m:first", builtin_copy()));
  ASSERT_TRUE(fonts.add("m:second", with_zero_width_outlines()));
  // The frame is opened by hand and not through `frame`, because the test looks at the fonts
  // between the flushes of one pass and again early in the next.
  ui.begin_frame({640, 480});
  EXPECT_TRUE(report_unloadable_fonts(fonts, ui, builtin_font()).empty());
  EXPECT_TRUE(fonts.add("m:third", with_zero_width_outlines()));
  EXPECT_TRUE(report_unloadable_fonts(fonts, ui, builtin_font()).empty());
  // Neither a font of the first flush nor one of the second is usable while the pass that offered
  // them is still running.
  for (const char* name : {"m:first", "m:third"}) EXPECT_FALSE(fonts.family_for(ui, name)) << name;
  ui.end_frame();
  ui.begin_frame({640, 480});
  for (const char* name : {"m:first", "m:second", "m:third"}) EXPECT_TRUE(fonts.family_for(ui, name)) << name;
  ImFont* first = ui.font_for("mod-font-m:first");
  // The recorded value and the font pointer are both kept, since a repeated installation could
  // change either of them.
  const uint64_t registered = fonts.registered.at("m:first");
  EXPECT_TRUE(report_unloadable_fonts(fonts, ui, builtin_font()).empty());
  EXPECT_EQ(ui.font_for("mod-font-m:first"), first) << "nothing was waiting: nothing installed again";
  EXPECT_EQ(fonts.registered.at("m:first"), registered);
  ui.end_frame();
}

TEST(UiFonts, ANewFontIsUsedFromTheNextPass) {
  UiContext ui;
  ModFonts fonts;
  frame(ui, [] {});
  ImFont* fallback = ui.font_for(kProportionalFamily);
  ASSERT_TRUE(fonts.add("m:theme_font", builtin_copy()));
  ui.begin_frame({640, 480});
  EXPECT_TRUE(rebuild_font_definitions(fonts, ui, builtin_font()).empty());
  EXPECT_FALSE(fonts.family_for(ui, "m:theme_font"));  // the pass it was offered in
  // Asking for a family that is not there yet yields the proportional font, so text set in a new
  // font can be drawn during the pass that offers it.
  EXPECT_EQ(ui.font_for("mod-font-m:theme_font"), fallback);
  ui.end_frame();
  ui.begin_frame({640, 480});
  EXPECT_EQ(fonts.family_for(ui, "m:theme_font"), "mod-font-m:theme_font");
  // The proportional font is looked up again here, as `fallback` was fetched before the new font
  // went in.
  EXPECT_NE(ui.font_for("mod-font-m:theme_font"), ui.font_for(kProportionalFamily));
  ui.end_frame();
  EXPECT_FALSE(fonts.family_for(ui, "m:never"));
}

TEST(UiFonts, SmallTextFollowsBodyText) {
  UiContext ui;
  ui.dark_style().text_styles[kBodyText].size = 12.5f;
  ui.light_style().text_styles[kBodyText].size = 20.0f;
  set_small_text_size(ui);
  // Small text is 0.85 of body text: 12.5 * 0.85 = 10.625 and 20 * 0.85 = 17, worked out for each
  // style on its own.
  EXPECT_FLOAT_EQ(ui.dark_style().text_styles[kSmallText].size, 10.625f);
  EXPECT_FLOAT_EQ(ui.light_style().text_styles[kSmallText].size, 17.0f);
  ui.light_style().text_styles.erase(kBodyText);
  set_small_text_size(ui);
  // With no body style to follow, the light style's small text does not keep its 17 but goes to
  // 0.85 * 12.5 = 10.625.
  EXPECT_FLOAT_EQ(ui.light_style().text_styles[kSmallText].size, 10.625f);
}

TEST(UiFonts, MeasuresAtTheClampedSize) {
  UiContext ui;
  ModFonts fonts;
  frame(ui, [] {});
  struct Case {
    std::optional<uint16_t> size;
    int32_t height;
  };
  // Sizes are held between 8 and 48, so 4 measures as 8 and 100 as 48. With no size given, 14 is
  // used.
  const Case cases[] = {{4, 8}, {100, 48}, {std::nullopt, 14}, {20, 20}};
  // The built-in font is monospaced: ten glyphs are ten advances.
  ImFont* font = ui.font_for(kProportionalFamily);
  // The advance per unit of font size, which can then be scaled to whatever height a case expects.
  float advance = font->GetCharAdvance('M') / font->FontSize;
  for (const Case& c : cases) {
    TextSize size = measure_text(ui, fonts, "MMMMMMMMMM", std::nullopt, c.size);
    EXPECT_EQ(size.height, c.height);
    // The width is rounded up, so a box of the measured size is never narrower than its text.
    EXPECT_EQ(size.width, static_cast<int32_t>(std::ceil(advance * 10.0f * static_cast<float>(c.height))));
  }
  EXPECT_EQ(measure_text(ui, fonts, "", std::nullopt, 14).width, 0);
  // A font that is not installed measures in the proportional family.
  EXPECT_EQ(measure_text(ui, fonts, "abc", std::string("m:none"), 14), measure_text(ui, fonts, "abc", std::nullopt, 14));
}

// ---------------------------------------------------------------------------------------------
// Themes from mod directories

class ThemeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test works in a directory named after itself, so tests running at the same time do not
    // touch each other's files. Clearing it first removes what an interrupted run left behind.
    root_ = fs::temp_directory_path() /
            ("varnok-ui-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes a mod with a sheet, a heading font and two colours. The other theme settings stay
  // unset, which several tests depend on, such as the one where every text style takes the heading
  // font.
  ModList::Entry themed_mod(const std::string& id, std::array<uint8_t, 4> sheet_colour) {
    fs::path dir = root_ / id;
    fs::create_directories(dir);
    texture::testing::RawPng png;
    png.width = png.height = 3;
    // Nine pixels of four bytes each fill the 3 x 3 sheet with one colour, so the first pixel is
    // enough to tell which mod a texture came from.
    for (int i = 0; i < 9; ++i) png.rows.insert(png.rows.end(), sheet_colour.begin(), sheet_colour.end());
    write(dir / "sheet.png", texture::testing::write_png(png));
    write(dir / "heading.ttf", builtin_copy());
    ModList::Entry entry;
    entry.id = id;
    entry.dir = dir;
    entry.manifest.id = id;
    modload::Theme theme;
    theme.sheet = "sheet.png";
    theme.font = "heading.ttf";
    theme.colours.background = "#102030";
    theme.colours.heading = "#ff000080";
    entry.manifest.theme = theme;
    return entry;
  }

  static void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // Binary mode keeps the bytes of pictures and fonts as they are; text mode may translate line
    // endings on some platforms.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path root_;
};

TEST_F(ThemeFiles, TheLastEnabledThemedModWinsAndSwitchingItOffAppliesTheOther) {
  UiContext ui;
  ModList mods;
  mods.mods = {themed_mod("first", {0, 0, 255, 255}), themed_mod("second", {0, 255, 0, 255})};
  ThemeState state;
  ThemeLook look = state.apply(ui, mods, builtin_font());
  EXPECT_EQ(state.theme.mod_id, "second");
  ASSERT_TRUE(look.sheet);
  // The manifest says `#ff000080`, and the look holds it premultiplied: 255 under alpha 128 is
  // 128.
  EXPECT_EQ(look.heading, rgba(128, 0, 0, 128));
  EXPECT_EQ(ui.dark_style().window_fill, rgba(16, 32, 48, 255));
  EXPECT_EQ(ui.light_style().window_fill, rgba(16, 32, 48, 255));
  // A theme's font is registered under the mod's id, so two mods that both bring a heading font do
  // not collide.
  EXPECT_EQ(state.theme.font, "second:theme_font");

  mods.mods[1].enabled = false;
  look = state.apply(ui, mods, builtin_font());
  EXPECT_EQ(state.theme.mod_id, "first");
  ASSERT_TRUE(look.sheet);
  // The delta has not been taken since the context was made, so it covers both calls to `apply`.
  // The latest upload is therefore the last entry.
  TexturesDelta delta = ui.textures()->take_delta();
  ASSERT_FALSE(delta.set.empty());
  EXPECT_EQ(delta.set.back().second.rgba[2], 255);  // the first mod's blue sheet
  EXPECT_EQ(delta.free.size(), 1u);                  // the second's is released

  mods.mods[0].enabled = false;
  look = state.apply(ui, mods, builtin_font());
  EXPECT_EQ(look, ThemeLook{});
  EXPECT_EQ(state.applied, "");
  EXPECT_EQ(ui.dark_style().window_fill, rgba(16, 32, 48, 255));  // theme colours stay on the styles
}

TEST_F(ThemeFiles, AnUnchangedListReadsNoFileAgain) {
  UiContext ui;
  ModList mods;
  mods.mods = {themed_mod("only", {1, 2, 3, 255})};
  ThemeState state;
  ThemeLook first = state.apply(ui, mods, builtin_font());
  ASSERT_TRUE(first.sheet);
  // With the files gone, an equal look, sheet included, can only come from what `state`
  // remembered.
  fs::remove_all(root_ / "only");
  EXPECT_EQ(state.apply(ui, mods, builtin_font()), first);
}

TEST_F(ThemeFiles, HeadingFontReachesTheStylesOnTheNextPass) {
  UiContext ui;
  ModList mods;
  mods.mods = {themed_mod("look", {1, 2, 3, 255})};
  ThemeState state;
  ui.begin_frame({640, 480});
  // The first call only offers the font, so the styles keep the proportional family. A second call
  // in the next pass, when the family exists, puts it on the styles.
  state.apply(ui, mods, builtin_font());
  EXPECT_EQ(ui.dark_style().text_styles[kHeadingText].family, kProportionalFamily);
  ui.end_frame();
  ui.begin_frame({640, 480});
  state.apply(ui, mods, builtin_font());
  // Without a text font, every text style takes the heading font.
  EXPECT_EQ(ui.dark_style().text_styles[kHeadingText].family, "mod-font-look:theme_font");
  EXPECT_EQ(ui.light_style().text_styles[kBodyText].family, "mod-font-look:theme_font");
  EXPECT_EQ(ui.dark_style().text_styles[kMonospaceText].family, "mod-font-look:theme_font");
  ui.end_frame();
}

TEST_F(ThemeFiles, ReadsFilesUpToSixteenMebibytesInsideTheModOnly) {
  ModList::Entry mod = themed_mod("big", {1, 2, 3, 255});
  // Resizing pads the file with zeros, so it is no longer a valid PNG. That does not matter to
  // `read_asset`, which hands over the bytes without decoding them.
  fs::resize_file(mod.dir / "sheet.png", kMaxThemeFileBytes);
  auto exact = UiTheme::read_asset(mod, std::string("sheet.png"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kMaxThemeFileBytes);
  fs::resize_file(mod.dir / "sheet.png", kMaxThemeFileBytes + 1);
  EXPECT_FALSE(UiTheme::read_asset(mod, std::string("sheet.png")));
  PictureTextures pictures;
  EXPECT_FALSE(UiTheme::load_asset(mod, pictures, std::string("sheet.png")));
  EXPECT_FALSE(UiTheme::load_asset(mod, pictures, std::string("heading.ttf")));  // not a PNG
  // Neither failed load may leave a picture registered.
  EXPECT_TRUE(pictures.empty());

  // The target exists and is small, so the refusals of the link and of the `..` path come from
  // where the file lies and not from its absence or its size.
  write(root_ / "secret.png", {1, 2, 3});
  fs::create_symlink(root_ / "secret.png", mod.dir / "link.png");
  EXPECT_FALSE(UiTheme::read_asset(mod, std::string("link.png")));
  EXPECT_FALSE(UiTheme::read_asset(mod, std::string("../secret.png")));
  EXPECT_FALSE(UiTheme::read_asset(mod, std::string("missing.png")));
  EXPECT_FALSE(UiTheme::read_asset(mod, std::nullopt));
}

TEST(UiThemeStyle, SetsOnlyWhatTheThemeSets) {
  Style style = Style::dark();
  const Style before = style;
  UiTheme theme;
  theme.mod_id = "m";
  theme.accent = rgba(10, 20, 30, 255);
  UiTheme::apply_to_style(theme, std::nullopt, std::nullopt, style);
  EXPECT_EQ(style.text_styles, before.text_styles);
  EXPECT_EQ(style.window_fill, before.window_fill);
  // The accent colour alone reaches several places: the hovered fill, the weak fill of pressed
  // widgets, the outline of idle ones and the selection.
  EXPECT_EQ(style.hovered.fill, rgba(10, 20, 30, 255));
  EXPECT_EQ(style.active.weak_fill, rgba(10, 20, 30, 255));
  EXPECT_EQ(style.inactive.stroke, rgba(10, 20, 30, 255));
  EXPECT_EQ(style.inactive.stroke_width, 1.0f);
  EXPECT_EQ(style.selection, rgba(10, 20, 30, 255));

  theme.background = rgba(1, 1, 1, 255);
  theme.button = rgba(2, 2, 2, 255);
  theme.text = rgba(3, 3, 3, 255);
  UiTheme::apply_to_style(theme, std::string("h"), std::string("t"), style);
  EXPECT_EQ(style.extreme_bg, rgba(2, 2, 2, 255));  // the button colour wins over the background's
  EXPECT_EQ(style.panel_fill, rgba(1, 1, 1, 255));
  EXPECT_EQ(style.override_text, rgba(3, 3, 3, 255));
  // With two fonts given, buttons take the heading font and small text the text font. Only the
  // family changes, and the size stays what it was.
  EXPECT_EQ(style.text_styles[kButtonText].family, "h");
  EXPECT_EQ(style.text_styles[kSmallText].family, "t");
  EXPECT_EQ(style.text_styles[kSmallText].size, before.text_styles.at(kSmallText).size);

  // The empty theme touches nothing.
  UiContext ui;
  Style dark = ui.dark_style();
  UiTheme::apply_style(UiTheme{}, ui, ModFonts{});
  EXPECT_EQ(ui.dark_style(), dark);
}

// ---------------------------------------------------------------------------------------------
// Widgets driven through ImGui's input

TEST(UiWidgets, ThemedButtonAnswersLikeAPlainOne) {
  for (bool themed : {false, true}) {
    UiContext ui;
    std::optional<PictureTexture> picture;
    // Texture 42 is never created. The test only looks for its number in the draw commands.
    if (themed) picture = PictureTexture{42, 9, 9};
    Response response;
    auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
      response = nine_slice_button(ui, picture, "Go");
      ImGui::End();
    };
    // A window that sizes itself to its contents shows from its second frame.
    frame(ui, draw);
    frame(ui, draw);
    // The position comes from the button's own response, so the test holds whatever padding and
    // font decide its size.
    ImVec2 centre((response.min.x + response.max.x) / 2, (response.min.y + response.max.y) / 2);
    ui.io().MousePos = centre;
    frame(ui, draw);
    EXPECT_TRUE(response.hovered) << themed;
    ui.io().MouseDown[0] = true;
    frame(ui, draw);
    // The left button answers on release: pressing alone is no click yet.
    EXPECT_FALSE(response.clicked);
    ui.io().MouseDown[0] = false;
    FullOutput out = frame(ui, draw);
    EXPECT_TRUE(response.clicked) << themed;
    // With a picture, it lies under the button: its draw comes before the label's.
    bool uses_picture = false;
    for (const auto& cmd : out.shapes.commands) uses_picture |= cmd.texture == 42;
    EXPECT_EQ(uses_picture, themed);
    ui.io().MouseDown[1] = true;
    frame(ui, draw);
    // The state changes without another frame, so the response checked below is from the frame of
    // the press. The right button thus answers when pressed, unlike the left.
    ui.io().MouseDown[1] = false;
    EXPECT_TRUE(response.secondary_clicked) << themed;
  }
}

TEST(UiWidgets, DoubleClicksAndDragEnds) {
  UiContext ui;
  Response response;
  bool double_clicked = false, drag_stopped = false;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    response = nine_slice_button(ui, std::nullopt, "Go");
    // Such a flag may be set for a single frame, so the results are gathered over the frames
    // instead of being read from the last one.
    double_clicked |= response.double_clicked;
    drag_stopped |= response.drag_stopped;
    ImGui::End();
  };
  frame(ui, draw);
  frame(ui, draw);
  ImVec2 centre((response.min.x + response.max.x) / 2, (response.min.y + response.max.y) / 2);
  ui.io().MousePos = centre;
  for (bool down : {true, false, true, false}) {
    ui.io().MouseDown[0] = down;
    frame(ui, draw);
  }
  EXPECT_TRUE(double_clicked);
  EXPECT_FALSE(drag_stopped);  // clicks in place are no drag
  double_clicked = false;
  ui.io().MouseDown[0] = true;
  frame(ui, draw);
  // Moving 40 points sideways with the button held makes this a drag, which is reported as ended
  // on release and not while it is under way.
  ui.io().MousePos = ImVec2(centre.x + 40, centre.y);
  frame(ui, draw);
  EXPECT_FALSE(drag_stopped);
  ui.io().MouseDown[0] = false;
  frame(ui, draw);
  EXPECT_TRUE(drag_stopped);
}

TEST(UiWidgets, KeyboardActivationClicks) {
  UiContext ui;
  bool clicked = false;
  auto draw = [&] {
    ImGui::Begin("w");
    clicked |= nine_slice_button(ui, std::nullopt, "Go").clicked;
    ImGui::End();
  };
  frame(ui, draw);
  frame(ui, draw);
  // An arrow key brings keyboard navigation to the button, Space activates it.
  for (int key : {ImGuiKey_DownArrow, ImGuiKey_Space}) {
    // `KeysDown` is indexed by key code here, which works because the context maps ImGui's keys to
    // their own numbers, as the test of contexts side by side checks for Enter.
    ui.io().KeysDown[key] = true;
    frame(ui, draw);
    ui.io().KeysDown[key] = false;
    frame(ui, draw);
    // `clicked` never goes back to false, so this also shows that the arrow key alone moved the
    // focus without pressing the button.
    EXPECT_EQ(clicked, key == ImGuiKey_Space);
  }
}

TEST(UiWidgets, ChatBoxSitsAtTheBottomLeftAndReportsItsFlags) {
  UiContext ui;
  ChatResponse chat;
  for (int i = 0; i < 3; ++i) {
    frame(ui, [&] {
      // The callback sets only its first flag, so the checks below show that each flag arrives in
      // its own field.
      chat = chat_overlay(ui, [](bool& submitted, bool&) {
        ImGui::TextUnformatted("hello");
        submitted = true;
      });
    });
  }
  EXPECT_TRUE(chat.submitted);
  EXPECT_FALSE(chat.escaped);
  // The box keeps 8 points from the left and bottom edges, so on a screen 480 points high it ends
  // at 472.
  EXPECT_FLOAT_EQ(chat.area.min.x, 8.0f);
  EXPECT_FLOAT_EQ(chat.area.max.y, 480.0f - 8.0f);
}

TEST(UiWidgets, EveryVertexColourStaysPremultiplied) {
  UiContext ui;
  UiTheme theme;
  theme.mod_id = "glass";
  // The theme colours are translucent on purpose: for opaque ones the premultiplied and the
  // straight form are the same, and a mistake would not show. This one becomes 32, 48, 64 under
  // alpha 128.
  theme.background = UiTheme::colour("#40608080");
  theme.button = UiTheme::colour("#a0a0ff60");
  theme.accent = UiTheme::colour("#ffd00090");
  theme.text = UiTheme::colour("#ffffffc0");
  UiTheme::apply_style(theme, ui, ModFonts{});
  bool check = true, clicked = false;
  float value = 0.5f;
  char text[32] = "edit";
  FullOutput out;
  for (int i = 0; i < 3; ++i) {
    ui.io().MousePos = ImVec2(30, 60);
    out = frame(ui, [&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::Begin("glass");
      label(ui, "heading", kHeadingText);
      ImGui::Checkbox("check", &check);
      ImGui::SliderFloat("slide", &value, 0, 1);
      ImGui::InputText("text", text, sizeof text);
      ImGui::Separator();
      ImGui::ProgressBar(0.3f);
      if (ImGui::CollapsingHeader("header")) ImGui::TextUnformatted("inside");
      {
        // The braces end the disabled scope right after the button, so the tooltip is drawn in the
        // normal state again.
        DisabledScope disabled(ui, true);
        clicked |= nine_slice_button(ui, std::nullopt, "disabled").clicked;
      }
      ImGui::SetTooltip("tip");
      ImGui::End();
    });
  }
  EXPECT_FALSE(clicked);
  // Without any vertices the loop below would find nothing wrong and the test would pass for no
  // reason.
  ASSERT_FALSE(out.shapes.vertices.empty());
  size_t bad = 0;
  for (const ImDrawVert& v : out.shapes.vertices) {
    uint8_t a = alpha(v.col);
    // Alpha 0 edges are cleared by the shader; everything else must hold its channels under alpha.
    if (a != 0 && (red(v.col) > a || green(v.col) > a || blue(v.col) > a)) ++bad;
  }
  EXPECT_EQ(bad, 0u);
}

TEST(UiContextFrames, ContextsSideBySideKeepTheirOwnState) {
  UiContext first;
  UiContext second;
  for (UiContext* ui : {&first, &second}) {
    // Without a file name ImGui saves no window layout, so no test finds positions left by an
    // earlier one.
    EXPECT_EQ(ui->io().IniFilename, nullptr);
    EXPECT_EQ(ui->io().KeyMap[ImGuiKey_Enter], ImGuiKey_Enter);
  }
  frame(first, [] {});
  frame(first, [] {});
  frame(second, [] {});
  // Two frames against one: a counter shared by both contexts would give equal numbers.
  EXPECT_EQ(first.pass_number(), second.pass_number() + 1);
}

TEST(UiContextFrames, PassNumberCountsFramesAndPixelsPerPointScaleTheScreen) {
  UiContext ui;
  uint64_t start = ui.pass_number();
  ui.zoom_factor = 1.25f;
  ui.window_scale = 1.5f;
  // Zoom and window scale multiply, 1.25 * 1.5 = 1.875. The frame is given its size in pixels, and
  // ImGui sees points: 1875 / 1.875 = 1000.
  EXPECT_FLOAT_EQ(ui.pixels_per_point(), 1.875f);
  ui.begin_frame({1875, 375});
  EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.x, 1000.0f);
  ui.end_frame();
  EXPECT_EQ(ui.pass_number(), start + 1);
}

}  // namespace
}  // namespace varnok::client::ui
