/*
 * Feeds hand-built PNG files to decode_png_guarded and checks the exact texels or the exact
 * refusal that comes back. The inputs come from write_png and gradient_png, so header, rows and
 * colour chunks can each be set apart from the others. The first tests pin the size limits and
 * their order, the next ones the failure texts, and the later ones the conversion to RGBA. The
 * last two tests need no PNG: they check the chequer and the 16x16 resample on pictures held in
 * memory. The tests share no state and can run in any order.
 */
#include "client/texture/decode.h"

#include <gtest/gtest.h>

#include "client/texture/testing/png_files.h"

namespace varnok::client::texture {
namespace {

using testing::RawPng;
using testing::write_png;

// Nothing checks the position, so the picture must really hold texel (x, y). Widening y first
// keeps the row offset out of 32-bit arithmetic.
std::array<uint8_t, 4> texel(const Image& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(DecodePng, SizeIsJudgedFromTheHeaderAlone) {
  // No pixel data at all: the refusals must come before the decoder wants any.
  struct Case {
    uint32_t width, height;
    std::string text;
  };
  // Each row isolates one check. 4096x1 would take only 16384 bytes, so just the side limit can
  // refuse it. 2048x2048 passes the side limit, which is inclusive, and falls to the byte limit.
  // 2048x1025 is a single row too tall: 2048 * 1025 * 4 = 8396800, which is 8192 over.
  const Case cases[] = {
      {4096, 1,
       "texture declares 4096x1, over the 2048px limit. Refused before decoding: a header claiming huge "
       "dimensions costs 40 bytes to send and gigabytes to honour."},
      {1, 100000, "texture declares 1x100000, over the 2048px limit. Refused before decoding: a header claiming "
                  "huge dimensions costs 40 bytes to send and gigabytes to honour."},
      {2048, 2048, "texture would decode to 16777216 bytes, over the 8388608-byte limit"},
      {2048, 1025, "texture would decode to 8396800 bytes, over the 8388608-byte limit"},
  };
  for (const auto& c : cases) {
    // The file holds only two bytes of image data. A decoder that went on to the rows would fail
    // with NotPng, and the text below would not match.
    const auto bytes = write_png(RawPng{c.width, c.height, 8, 6, {}, {}, {}, true});
    auto decoded = decode_png_guarded(bytes);
    ASSERT_FALSE(decoded.ok()) << c.width << "x" << c.height;
    EXPECT_EQ(decoded.error().message(), c.text);
  }
}

TEST(DecodePng, SixteenBitFilesAreJudgedByTheirEightBitSize) {
  // Sixteen-bit channels are cut to eight bits row by row, so the limit is
  // the RGBA8 result's, as for any other file.
  struct Case {
    uint32_t width, height;
    uint8_t colour_type;
    std::string text;
  };
  // At sixteen bits, 2048x1024 RGBA holds 16777216 bytes of samples in the file, yet it must pass
  // the size check because its result is 8388608 bytes.
  const Case cases[] = {
      {2048, 1025, 6, "texture would decode to 8396800 bytes, over the 8388608-byte limit"},
      {4096, 1, 0, "texture declares 4096x1, over the 2048px limit."},
      // Within the limit, the header-only file fails only for its missing data.
      {2048, 1024, 6, "texture is not a decodable PNG: "},
      {2048, 1024, 0, "texture is not a decodable PNG: "},
  };
  for (const auto& c : cases) {
    auto decoded = decode_png_guarded(write_png(RawPng{c.width, c.height, 16, c.colour_type, {}, {}, {}, true}));
    ASSERT_FALSE(decoded.ok()) << c.width << "x" << c.height;
    // Only the beginning is compared, since what follows the NotPng prefix is the decoder's own
    // wording.
    EXPECT_EQ(decoded.error().message().substr(0, c.text.size()), c.text) << c.width << "x" << c.height;
  }
  // The largest sixteen-bit picture decodes whole.
  RawPng grey{2048, 1024, 16, 0, std::vector<uint8_t>(size_t{2048} * 1024 * 2, 0), {}, {}, false};
  // Samples are two bytes, high byte first, so the even index sets the half that survives the cut
  // to eight bits. Texel (301, 700) is checked as well, to catch a row read at the wrong step.
  grey.rows[2 * (700 * 2048 + 300)] = 0xC3;
  auto decoded = decode_png_guarded(write_png(grey));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded.value().pixels.size(), 8388608u);
  EXPECT_EQ(texel(decoded.value(), 300, 700), (std::array<uint8_t, 4>{0xC3, 0xC3, 0xC3, 255}));
  EXPECT_EQ(texel(decoded.value(), 301, 700), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

// 2048 * 1024 * 4 is exactly kMaxDecodedBytes, so this fails if the limit ever turns from
// inclusive to exclusive.
TEST(DecodePng, LargestAllowedPictureDecodes) {
  auto decoded = decode_png_guarded(testing::gradient_png(2048, 1024));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded.value().width, 2048u);
  EXPECT_EQ(decoded.value().height, 1024u);
  EXPECT_EQ(decoded.value().pixels.size(), 8388608u);
  // The gradient wraps at 256, which makes this texel (44, 188, 7, 255).
  EXPECT_EQ(texel(decoded.value(), 300, 700), (std::array<uint8_t, 4>{300 % 256, 700 % 256, 7, 255}));
}

TEST(DecodePng, BrokenFilesAreRefusedWithTheDecodersReason) {
  // Eight bytes are a whole PNG signature's length, so this input is refused for its contents and
  // not for being short.
  const std::vector<uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  auto png = testing::gradient_png(4, 4);
  // The last 30 bytes are the 12-byte IEND chunk, the IDAT checksum (4), the zlib checksum (4) and
  // 10 bytes of the bottom row. The header stays intact, so the failure comes while rows are being
  // read.
  auto truncated = std::vector<uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() - 30));
  for (const auto& bytes : {not_png, truncated, std::vector<uint8_t>{}}) {
    auto decoded = decode_png_guarded(bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, TextureError::Kind::NotPng);
    EXPECT_TRUE(decoded.error().message().starts_with("texture is not a decodable PNG: ")) << decoded.error().message();
    // The prefix is 32 characters long, so a longer message proves that a reason was filled in.
    EXPECT_GT(decoded.error().message().size(), 32u);
  }
}

TEST(DecodePng, EveryColourTypeBecomesRgba) {
  struct Case {
    const char* name;
    RawPng png;
    std::array<uint8_t, 4> first, second;
  };
  // The palette row stores index 1 before index 0, and its one transparency entry covers index 0
  // only; index 1 must come out opaque. In the 16-bit row, 0x12FF must give 0x12: the low byte is
  // cut off, not rounded.
  const Case cases[] = {
      {"grey", RawPng{2, 1, 8, 0, {40, 200}, {}, {}, false}, {40, 40, 40, 255}, {200, 200, 200, 255}},
      {"grey+alpha", RawPng{2, 1, 8, 4, {40, 0, 200, 77}, {}, {}, false}, {40, 40, 40, 0}, {200, 200, 200, 77}},
      {"rgb", RawPng{2, 1, 8, 2, {1, 2, 3, 4, 5, 6}, {}, {}, false}, {1, 2, 3, 255}, {4, 5, 6, 255}},
      {"palette with transparency", RawPng{2, 1, 8, 3, {1, 0}, {10, 20, 30, 40, 50, 60}, {128}, false},
       {40, 50, 60, 255}, {10, 20, 30, 128}},
      {"16-bit rgba",
       RawPng{2, 1, 16, 6, {0xAB, 0x01, 0x12, 0xFF, 0, 0, 0xFF, 0xFF, 0x7F, 0, 0x80, 0, 0xFF, 0xFF, 0x80, 0x00}, {}, {}, false},
       {0xAB, 0x12, 0, 255}, {0x7F, 0x80, 0xFF, 0x80}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_png_guarded(write_png(c.png));
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message();
    EXPECT_EQ(texel(decoded.value(), 0, 0), c.first) << c.name;
    EXPECT_EQ(texel(decoded.value(), 1, 0), c.second) << c.name;
  }
}

TEST(DecodePng, ColourChunksNeverChangeTheTexels) {
  // Texels are the file's own numbers whatever its gamma, sRGB, chromaticity
  // or colour-profile chunks say; a damaged profile is not even read.
  auto be32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  const testing::Chunk srgb{"sRGB", {0}};
  // gAMA stores the gamma times 100000, so this is 1.0 and the next one is about 1/2.2.
  const testing::Chunk linear{"gAMA", be32(100000)};
  const testing::Chunk dark{"gAMA", be32(45455)};
  std::vector<uint8_t> chromaticities;
  // cHRM holds eight numbers, also times 100000: x and y of the white point, then of red, green
  // and blue.
  for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
    const auto b = be32(v);
    chromaticities.insert(chromaticities.end(), b.begin(), b.end());
  }
  const testing::Chunk chrm{"cHRM", chromaticities};
  // A profile header claiming a grey display profile, and one that is not
  // zlib at all.
  std::vector<uint8_t> profile(132, 0);
  // The first four bytes are the profile's length, high byte first: a 128-byte header and a 4-byte
  // tag count, left at zero.
  profile[3] = 132;
  profile[12] = 'm', profile[13] = 'n', profile[14] = 't', profile[15] = 'r';
  profile[16] = 'G', profile[17] = 'R', profile[18] = 'A', profile[19] = 'Y';
  profile[36] = 'a', profile[37] = 'c', profile[38] = 's', profile[39] = 'p';
  // iCCP starts with the profile name, its closing zero and a compression method byte (0 is zlib);
  // the packed profile follows.
  std::vector<uint8_t> iccp = {'g', 'r', 'e', 'y', 0, 0};
  const auto packed = testing::zlib_stored(profile);
  iccp.insert(iccp.end(), packed.begin(), packed.end());
  const testing::Chunk good_profile{"iCCP", iccp};
  const testing::Chunk broken_profile{"iCCP", {'x', 0, 0, 1, 2, 3, 4, 5}};

  struct Case {
    const char* name;
    RawPng png;
    std::vector<testing::Chunk> chunks;
    std::array<uint8_t, 4> first, second;
  };
  // The expected values are the samples as written, so any gamma step shows at once: 128 under
  // gamma 1.0 must stay 128. A transparent texel must keep its colour too, which rules out
  // premultiplied alpha.
  const Case cases[] = {
      {"16-bit grey tagged sRGB", RawPng{2, 1, 16, 0, {0x80, 0x00, 0x40, 0xFF}, {}, {}, false}, {srgb, dark},
       {128, 128, 128, 255}, {64, 64, 64, 255}},
      {"8-bit rgb with gamma 1.0", RawPng{2, 1, 8, 2, {128, 128, 128, 10, 200, 250}, {}, {}, false}, {linear},
       {128, 128, 128, 255}, {10, 200, 250, 255}},
      {"16-bit rgba, fully transparent texel keeps its colour",
       RawPng{2, 1, 16, 6, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x40, 0}, {}, {},
              false},
       {srgb},
       {0x12, 0x56, 0x9A, 0}, {0x80, 0x80, 0x80, 0x40}},
      {"8-bit rgba, half transparent, with a grey profile",
       RawPng{2, 1, 8, 6, {200, 100, 50, 128, 7, 8, 9, 0}, {}, {}, false}, {linear, good_profile},
       {200, 100, 50, 128}, {7, 8, 9, 0}},
      {"palette with gamma 0.45 and chromaticities", RawPng{2, 1, 8, 3, {1, 0}, {10, 20, 30, 40, 50, 60}, {}, false},
       {dark, chrm}, {40, 50, 60, 255}, {10, 20, 30, 255}},
      {"grey+alpha with a broken profile", RawPng{2, 1, 8, 4, {90, 0, 91, 255}, {}, {}, false},
       {broken_profile, linear}, {90, 90, 90, 0},
       {91, 91, 91, 255}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_png_guarded(write_png(c.png, c.chunks));
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message();
    EXPECT_EQ(texel(decoded.value(), 0, 0), c.first) << c.name;
    EXPECT_EQ(texel(decoded.value(), 1, 0), c.second) << c.name;
  }
}

// A square is magenta when x/4 + y/4 is odd. Texel (15, 8) gives 3 + 2 = 5, magenta; (15, 12)
// gives 3 + 3 = 6, black.
TEST(Chequer, BlackTopLeftThenMagentaEveryFourTexels) {
  const Image chequer = missing_texture_chequer();
  ASSERT_EQ(chequer.width, 16u);
  ASSERT_EQ(chequer.height, 16u);
  const std::array<uint8_t, 4> black{0, 0, 0, 255}, magenta{255, 0, 255, 255};
  EXPECT_EQ(texel(chequer, 0, 0), black);
  EXPECT_EQ(texel(chequer, 4, 0), magenta);
  EXPECT_EQ(texel(chequer, 0, 4), magenta);
  EXPECT_EQ(texel(chequer, 4, 4), black);
  EXPECT_EQ(texel(chequer, 15, 8), magenta);
  EXPECT_EQ(texel(chequer, 15, 12), black);
}

TEST(To16x16, ResamplesByNearestTexelFromTheTopLeft) {
  // Red holds the column and green the row, so a resampled texel tells which source texel it was
  // taken from.
  auto numbered = [](uint32_t w, uint32_t h) {
    Image image = new_image(w, h, {0, 0, 0, 255});
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        image.pixels[(y * w + x) * 4] = static_cast<uint8_t>(x);
        image.pixels[(y * w + x) * 4 + 1] = static_cast<uint8_t>(y);
      }
    return image;
  };
  const Image same = numbered(16, 16);
  EXPECT_EQ(to_16x16(same), same);

  const Image big = to_16x16(numbered(32, 32));
  // The source column is 3 * 32 / 16 = 6 and the row 5 * 32 / 16 = 10. The last sample lands on
  // 30, not 31, because positions are measured from the top-left corner.
  EXPECT_EQ(texel(big, 3, 5), (std::array<uint8_t, 4>{6, 10, 0, 255}));
  EXPECT_EQ(texel(big, 15, 15), (std::array<uint8_t, 4>{30, 30, 0, 255}));

  const Image small = to_16x16(numbered(8, 8));
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      EXPECT_EQ(texel(small, x, y), (std::array<uint8_t, 4>{static_cast<uint8_t>(x / 2), static_cast<uint8_t>(y / 2), 0, 255}));

  const Image wide = to_16x16(numbered(3, 1));
  // 15 * 3 / 16 rounds down to column 2, and the only row serves all sixteen.
  EXPECT_EQ(texel(wide, 15, 15), (std::array<uint8_t, 4>{2, 0, 0, 255}));

  const Image empty = to_16x16(Image{});
  EXPECT_EQ(texel(empty, 7, 7), (std::array<uint8_t, 4>{255, 0, 255, 255}));
}

}  // namespace
}  // namespace varnok::client::texture
