#include "client/texture/atlas.h"

#include <gtest/gtest.h>

namespace varnok::client::texture {
namespace {

using Texel = std::array<uint8_t, 4>;

Texel at(const Image& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// A 16x16 picture whose texel (x, y) is (x * 16, y * 16, 100, alpha(x, y)).
template <typename Alpha>
Image picture(Alpha alpha) {
  Image image = new_image(16, 16, {0, 0, 0, 0});
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      uint8_t* p = &image.pixels[(y * 16 + x) * 4];
      p[0] = static_cast<uint8_t>(x * 16);
      p[1] = static_cast<uint8_t>(y * 16);
      p[2] = 100;
      p[3] = alpha(x, y);
    }
  return image;
}

Image opaque_picture() {
  return picture([](uint32_t, uint32_t) { return uint8_t{255}; });
}

TEST(BuildAtlas, TilesPerRowIsThePowerOfTwoThatHoldsEverySlot) {
  struct Case {
    uint32_t slots, per_row;
  };
  for (const auto& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{4, 2}, Case{5, 4}, Case{16, 4}, Case{17, 8}}) {
    const Atlas atlas = build_atlas({}, c.slots);
    EXPECT_EQ(atlas.tiles_per_row, c.per_row) << c.slots;
    EXPECT_EQ(atlas.image.width, c.per_row * 32) << c.slots;
    EXPECT_EQ(atlas.image.height, c.per_row * 32) << c.slots;
    EXPECT_EQ(atlas.masks.size(), c.slots);
    EXPECT_EQ(atlas.slot_tiles.size(), c.slots);
    EXPECT_EQ(atlas.see_through, std::vector<uint8_t>(c.slots, 0));
  }
  const Atlas empty = build_atlas({}, 0);
  EXPECT_EQ(empty.image.pixels, std::vector<uint8_t>(32 * 32 * 4, 0));
}

TEST(BuildAtlas, TileHoldsThePictureInsetWithItsEdgesRepeated) {
  std::vector<std::optional<Image>> pictures = {std::nullopt, opaque_picture()};
  const Atlas atlas = build_atlas(pictures, 3);
  EXPECT_EQ(atlas.textured_slots, 1u);
  EXPECT_EQ(atlas.slot_tiles, (std::vector<uint32_t>{0, 1, 2}));
  // Slot 1 is tile 1: column 1, row 0.
  const uint32_t ox = 32, oy = 0;
  EXPECT_EQ(at(atlas.image, ox + 8, oy + 8), (Texel{0, 0, 100, 255}));
  EXPECT_EQ(at(atlas.image, ox + 23, oy + 8), (Texel{240, 0, 100, 255}));
  EXPECT_EQ(at(atlas.image, ox + 12, oy + 20), (Texel{64, 192, 100, 255}));
  // Border: nearest edge texel, corners the corner texel.
  EXPECT_EQ(at(atlas.image, ox + 0, oy + 0), (Texel{0, 0, 100, 255}));
  EXPECT_EQ(at(atlas.image, ox + 31, oy + 31), (Texel{240, 240, 100, 255}));
  EXPECT_EQ(at(atlas.image, ox + 12, oy + 2), (Texel{64, 0, 100, 255}));
  EXPECT_EQ(at(atlas.image, ox + 30, oy + 15), (Texel{240, 112, 100, 255}));
  // Slots 0 and 2 have no picture: the chequer, border included.
  EXPECT_EQ(at(atlas.image, 8, 8), (Texel{0, 0, 0, 255}));
  EXPECT_EQ(at(atlas.image, 12, 8), (Texel{255, 0, 255, 255}));
  EXPECT_EQ(at(atlas.image, 0, 31), (Texel{255, 0, 255, 255}));
  EXPECT_EQ(at(atlas.image, 8, 40), (Texel{0, 0, 0, 255}));
  // The unused fourth tile is transparent black.
  EXPECT_EQ(at(atlas.image, 40, 40), (Texel{0, 0, 0, 0}));
  // An odd-sized picture is resampled first.
  const Atlas odd = build_atlas({new_image(5, 3, {9, 8, 7, 6})}, 1);
  EXPECT_EQ(at(odd.image, 20, 20), (Texel{9, 8, 7, 6}));
}

TEST(BuildAtlas, MaskMarksTexelsOfAlphaFromHalf) {
  const Atlas atlas = build_atlas(
      {picture([](uint32_t x, uint32_t y) { return uint8_t(y == 2 ? (x == 0 ? 128 : x == 15 ? 200 : 127) : 0); })}, 1);
  SlotMask expected{};
  expected[2] = 0x8001;
  EXPECT_EQ(atlas.masks[0], expected);
}

TEST(AtlasMips, LevelsHalveDownToOneTexelPerTile) {
  for (uint32_t slots : {1u, 4u}) {
    const auto levels = atlas_mips(build_atlas({}, slots));
    std::vector<uint32_t> sides;
    for (const auto& level : levels) {
      EXPECT_EQ(level.width, level.height);
      sides.push_back(level.width);
    }
    if (slots == 1) {
      EXPECT_EQ(sides, (std::vector<uint32_t>{32, 16, 8, 4, 2, 1}));
    } else if (slots == 4) {
      EXPECT_EQ(sides, (std::vector<uint32_t>{64, 32, 16, 8, 4, 2}));
    }
  }
}

TEST(AtlasMips, ColoursAreAveragedByAlpha) {
  Atlas atlas = build_atlas({picture([](uint32_t x, uint32_t) { return uint8_t(x % 2 == 0 ? 255 : 0); })}, 1);
  const auto levels = atlas_mips(atlas);
  // Inside the picture, a 2x2 square of one opaque and one clear column: the
  // clear texels' colour does not count.
  const Texel level1 = at(levels[1], 6, 6);  // level-0 texels (12..13, 12..13): picture columns 4, 5
  EXPECT_EQ(level1, (Texel{64, 72, 100, 127}));
}

TEST(AtlasMips, SeeThroughTilesBleedAndKeepTheirCoverage) {
  // Opaque only in the picture's top-left 4x4 texels.
  Atlas atlas = build_atlas({picture([](uint32_t x, uint32_t y) { return uint8_t(x < 4 && y < 4 ? 255 : 0); })}, 1);
  atlas.see_through[0] = 1;
  const auto levels = atlas_mips(atlas);
  // Bleeding: the clear texel right of the opaque square takes its neighbour's colour.
  EXPECT_EQ(at(levels[0], 12, 8), (Texel{48, 0, 100, 0}));
  // Far from the opaque square too, within 64 passes.
  EXPECT_EQ(at(levels[0], 31, 31)[2], 100);
  // The atlas itself is untouched.
  EXPECT_EQ(at(atlas.image, 12, 8), (Texel{64, 0, 100, 0}));
  // Coverage: level 0 has 12x12 opaque texels of 1024 (border included); every
  // level keeps at least that share at alpha 128 or more.
  for (size_t k = 1; k < levels.size(); ++k) {
    const uint32_t side = levels[k].width;
    uint32_t solid = 0;
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) solid += at(levels[k], x, y)[3] >= 128;
    EXPECT_GE(static_cast<float>(solid) / float(side * side), 144.0f / 1024.0f) << "level " << k;
  }

  // Without the mark nothing is raised: level 5's single texel stays thin.
  atlas.see_through[0] = 0;
  EXPECT_LT(at(atlas_mips(atlas)[5], 0, 0)[3], 128);
}

TEST(AtlasMips, ClearAndOpaqueSeeThroughTilesAreLeftAlone) {
  Atlas atlas = build_atlas({picture([](uint32_t, uint32_t) { return uint8_t{0}; }), opaque_picture()}, 2);
  atlas.see_through = {1, 1};
  Atlas plain = atlas;
  plain.see_through = {0, 0};
  const auto marked = atlas_mips(atlas);
  const auto unmarked = atlas_mips(plain);
  EXPECT_EQ(marked, unmarked);
  for (const auto& level : marked) {
    const uint32_t s = level.width / 2;  // tile 1 is column 1
    for (uint32_t y = 0; y < s; ++y)
      for (uint32_t x = s; x < 2 * s; ++x) ASSERT_EQ(at(level, x, y)[3], 255);
  }
}

TEST(OpaquePixelCells, OneInsetCellPerSetBit) {
  SlotMask mask{};
  mask[0] = 1;
  const auto cells = opaque_pixel_cells(mask);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_FLOAT_EQ(cells[0].left, 0.00125f);
  EXPECT_FLOAT_EQ(cells[0].top, 0.00125f);
  EXPECT_FLOAT_EQ(cells[0].right, 0.06125f);
  EXPECT_FLOAT_EQ(cells[0].bottom, 0.06125f);
  EXPECT_FLOAT_EQ(cells[0].centre_x, -0.9375f);
  EXPECT_FLOAT_EQ(cells[0].centre_y, 0.9375f);

  mask = {};
  mask[3] = 0x8002;
  mask[15] = 1;
  const auto more = opaque_pixel_cells(mask);
  ASSERT_EQ(more.size(), 3u);
  EXPECT_FLOAT_EQ(more[0].centre_x, 1.5f / 8 - 1);
  EXPECT_FLOAT_EQ(more[1].centre_x, 15.5f / 8 - 1);
  EXPECT_FLOAT_EQ(more[2].centre_y, -0.9375f);
}

}  // namespace
}  // namespace varnok::client::texture
