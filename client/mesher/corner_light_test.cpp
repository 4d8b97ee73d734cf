/*
 * Checks where corners lie between block centres, how four lights blend there, and how occlusion
 * is counted. The blend of a single corner is first held against hand-worked values, then serves
 * as the reference for the nine-corner version, which must agree with it bit for bit.
 */
#include "client/mesher/corner_light.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnok::client::mesher {
namespace {

// Lattice 5 gives 4 x 5 - 6 = 14 twelfths: block 1 and 2 left over. Lattice 0 gives -6, which
// needs floor division to become block -1 and 6; truncation would give block 0 and -6.
TEST(CornerSpan, PlacesLatticePointsBetweenBlockCentres) {
  struct Case {
    int32_t lattice;
    CornerSpan want;
  };
  const Case cases[] = {
      {0, {-1, 6}},   // the chunk's edge: halfway between block -1 and block 0
      {3, {0, 6}},    // a block boundary takes both blocks' mean
      {4, {0, 10}},   // 3 x 1 + 1: block 1 weighs 10/12, block 0 2/12
      {5, {1, 2}},    // 3 x 1 + 2: block 1 weighs 10/12, block 2 2/12
      {48, {15, 6}},  // the far edge: block 15 and block 16
  };
  for (const Case& c : cases) EXPECT_EQ(corner_span(c.lattice), c.want) << "lattice " << c.lattice;
}

TEST(BlendCornerLight, KeepsQuarterLevelsOfTheWeightedMean) {
  constexpr Light kSun15 = 0xF000;
  constexpr Light kSun14 = 0xE000;
  // In the last case each channel has one 15 and one 0 at weight 72: (4 x 1080 + 72) / 144 = 30
  // quarters, so level 7 and 2/4 in all four, hence 0x7777 and 0xAA.
  struct Case {
    const char* name;
    std::array<Light, 4> l;  // l00, l01, l10, l11
    int32_t ru, rv;
    CornerLight want;
  };
  const Case cases[] = {
      // 72 x 15 + 72 x 14 = 2088; (4 x 2088 + 72) / 144 = 58 quarters: 14 and 2/4.
      {"sun 15 | 14 across a boundary", {kSun15, kSun15, kSun14, kSun14}, 6, 3, {0xE000, 0x80}},
      {"equal lights ignore weights", {0x5A3C, 0x5A3C, 0x5A3C, 0x5A3C}, 11, 1, {0x5A3C, 0}},
      // Red 15 weighed 2/12 against 0: (4 x 2 x 12 x 15 + 72) / 144 = 10 quarters.
      {"one channel at 2/12", {0x0000, 0x0000, 0x0F00, 0x0F00}, 2, 0, {0x0200, 0x20}},
      {"full weight on one block", {0x000F, 0x0000, 0x0000, 0x0000}, 0, 0, {0x000F, 0}},
      {"channels stay apart", {0xF0F0, 0x0F0F, 0xF0F0, 0x0F0F}, 0, 6, {0x7777, 0xAA}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blend_corner_light(c.l[0], c.l[1], c.l[2], c.l[3], c.ru, c.rv), c.want) << c.name;
  }
}

// Each crowding cell takes one from 3, but two sides give 0 at once, where counting alone would
// leave 1 with the diagonal open.
TEST(CornerOcclusion, BothSidesBoxInTheCorner) {
  EXPECT_EQ(corner_occlusion(false, false, false), 3);
  EXPECT_EQ(corner_occlusion(false, false, true), 2);
  EXPECT_EQ(corner_occlusion(true, false, true), 1);
  EXPECT_EQ(corner_occlusion(false, true, false), 2);
  EXPECT_EQ(corner_occlusion(true, true, false), 0) << "even with the diagonal open";
  EXPECT_EQ(corner_occlusion(true, true, true), 0);
}

TEST(BlendCornerBlock, GivesEachOfItsNineCornersTheirOwnBlend) {
  std::vector<std::array<Light, 4>> quads = {
      {0, 0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0, 0}, {0, 0, 0, 0xFFFF},
      {0xF000, 0xE000, 0xF000, 0xE000}, {0x1234, 0x1234, 0x1234, 0x1235}, {0x0F0F, 0xF0F0, 0x00FF, 0xFF00},
  };
  // A fixed seed repeats the same lights on every run; the high half is used because the low bits
  // of such a generator repeat after short cycles.
  uint32_t seed = 12345;
  for (int n = 0; n < 2000; ++n) {
    std::array<Light, 4> l{};
    for (Light& v : l) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<Light>(seed >> 16);
    }
    quads.push_back(l);
  }
  for (const auto& l : quads) {
    const std::array<uint32_t, 9> block = blend_corner_block(l[0], l[1], l[2], l[3]);
    for (int32_t a = 0; a < 3; ++a) {
      for (int32_t c = 0; c < 3; ++c) {
        // Entry 6 is a = 2, c = 0, so it must match the blend at 10 and 2 twelfths.
        const CornerLight want = blend_corner_light(l[0], l[1], l[2], l[3], 2 + 4 * a, 2 + 4 * c);
        ASSERT_EQ(block[static_cast<size_t>(3 * a + c)], uint32_t{want.light} | uint32_t{want.fine} << 16)
            << std::hex << l[0] << " " << l[1] << " " << l[2] << " " << l[3] << std::dec << " corner " << a << ", "
            << c;
      }
    }
  }
}

}  // namespace
}  // namespace varnok::client::mesher
