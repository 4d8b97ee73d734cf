/*
 * Pins down how sky keyframes and whole domain skies turn into bytes and back. One builder fills a
 * keyframe with distinct numbers, so a swapped or skipped field shows as a wrong value. The domain
 * tests then write through a writer, read back through a reader, and cover cut input, an absurd
 * list length and equality.
 */
#include "core/sky.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varnok {
namespace {

// Each field gets base plus its place in the stored order, counted from 1, so base 100 gives a
// time of 101 and stars of 119. Whole numbers this small are exact as floats.
SkyKeyframe counting_keyframe(float base) {
  SkyKeyframe k;
  k.time = base + 1;
  k.sky = {base + 2, base + 3, base + 4};
  k.sun = {base + 5, base + 6, base + 7};
  k.intensity = base + 8;
  k.grade.exposure = base + 9;
  k.grade.tint = {base + 10, base + 11, base + 12};
  k.grade.offset = {base + 13, base + 14, base + 15};
  k.grade.contrast = base + 16;
  k.grade.saturation = base + 17;
  k.grade.gamma = base + 18;
  k.stars = base + 19;
  return k;
}

TEST(SkyKeyframe, EncodesNineteenLittleEndianFloatsInStoredOrder) {
  wire::Writer w;
  counting_keyframe(0).encode(w);
  ASSERT_EQ(w.size(), SkyKeyframe::kEncodedSize);
  // Field i of the stored order holds i + 1.
  auto bytes = w.bytes();
  for (size_t i = 0; i < 19; ++i) {
    // The top byte is widened before its shift because a byte of 128 or more, promoted to int,
    // would reach the sign bit.
    uint32_t bits = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | uint32_t{bytes[4 * i + 3]} << 24;
    EXPECT_EQ(std::bit_cast<float>(bits), static_cast<float>(i + 1)) << "field " << i;
  }
}

TEST(SkyKeyframe, DefaultGradeIsTheIdentity) {
  SkyGrade g;
  EXPECT_EQ(g.exposure, 1.0f);
  EXPECT_EQ(g.tint, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(g.offset, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(g.contrast, 1.0f);
  EXPECT_EQ(g.saturation, 1.0f);
  EXPECT_EQ(g.gamma, 1.0f);
}

TEST(DomainSkySpec, RoundTripsAndRefusesEveryTruncation) {
  DomainSkySpec sky;
  sky.keyframes = {counting_keyframe(0), counting_keyframe(100)};
  sky.cave_fog = {0.05f, 0.05f, 0.06f};
  wire::Writer w;
  sky.encode(w);
  std::vector<uint8_t> bytes = w.take();
  // One byte of list length, two keyframes of 19 four-byte floats, then three floats of cave fog:
  // 165 bytes.
  ASSERT_EQ(bytes.size(), 1 + 2 * 76 + 12u);

  auto back = wire::decode_all(bytes, DomainSkySpec::decode);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), sky);

  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    wire::Reader r(std::span<const uint8_t>(bytes).first(cut));
    EXPECT_FALSE(DomainSkySpec::decode(r).ok());
  }

  DomainSkySpec empty;
  wire::Writer we;
  empty.encode(we);
  EXPECT_EQ(wire::decode_all(we.bytes(), DomainSkySpec::decode).value(), empty);
}

TEST(DomainSkySpec, AHugeKeyframeCountFailsWithoutReservingForIt) {
  wire::Writer w;
  w.write_list_len(uint64_t{1} << 60);
  counting_keyframe(0).encode(w);
  wire::Reader r(w.bytes());
  EXPECT_FALSE(DomainSkySpec::decode(r).ok());
}

TEST(DomainSkySpec, EqualityIsFloatByFloat) {
  DomainSkySpec a;
  a.keyframes = {counting_keyframe(0)};
  DomainSkySpec b = a;
  EXPECT_EQ(a, b);
  b.keyframes[0].grade.offset[2] = -0.0f;  // -0 equals 0 as a float
  a.keyframes[0].grade.offset[2] = 0.0f;
  EXPECT_EQ(a, b);
  b.cave_fog[1] = 0.5f;
  EXPECT_NE(a, b);
  a = b;
  // A NaN differs from itself, so even self-comparison fails; comparing raw bytes would call the
  // two equal.
  a.keyframes[0].stars = std::nanf("");
  EXPECT_NE(a, a);
}

}  // namespace
}  // namespace varnok
