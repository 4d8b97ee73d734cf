/*
 * Checks the grade table from the inside out: first its byte order and encoding, then single
 * grading steps through apply, and last the upload through a headless device. The CPU tests need
 * no GPU; the upload test reads the texture back and compares it with a freshly built table.
 */
#include "client/render/grade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "client/gpu/testing/headless.h"

namespace varnok::client::render {
namespace {

TEST(GradeTable, IdentityTableIsTheSrgbRamp) {
  const auto table = grade::build_table(grade::kIdentity);
  ASSERT_EQ(table.size(), 16384u);
  const uint8_t ramp[16] = {0, 73, 102, 124, 141, 156, 170, 182, 193, 203, 213, 222, 231, 239, 247, 255};
  // Each axis is walked with the other two channels at 0, which works because the identity grade
  // does not mix channels. Entry 1 is 1/15, which encodes to 73.
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(table[4 * i], ramp[i]) << i;                      // red runs fastest
    EXPECT_EQ(table[4 * (16 * i) + 1], ramp[i]) << i;           // then green
    EXPECT_EQ(table[4 * (256 * i) + 2], ramp[i]) << i;          // then blue
  }
  for (size_t i = 3; i < table.size(); i += 4) ASSERT_EQ(table[i], 255);
  EXPECT_FALSE(grade::graded(grade::kIdentity));
  grade::Values exposed = grade::kIdentity;
  exposed[0] = 1.5f;
  EXPECT_TRUE(grade::graded(exposed));
}

TEST(GradeTable, GradeSteps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Changes one slot of the identity, so each case exercises a single step of the grade.
  auto with = [](int index, float value) {
    grade::Values g = grade::kIdentity;
    g[index] = value;
    return g;
  };
  struct Case {
    grade::Values grade;
    std::array<float, 3> in, out;
  };
  const Case cases[] = {
      {with(9, 2), {0.25f, 0.25f, 0.25f}, {0.5f, 0.5f, 0.5f}},        // gamma brightens mid tones
      {with(7, 0), {0, 1, 0.2f}, {0.5f, 0.5f, 0.5f}},                 // contrast 0 is mid grey
      {with(8, 0), {1, 0, 0}, {0.2126f, 0.2126f, 0.2126f}},           // saturation 0 is the luma
      {with(1, 3), {0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.5f}},              // tint above 1 clamps
      {with(5, -1), {0.5f, 0.5f, 0.5f}, {0.5f, 0, 0.5f}},             // offset below 0 clamps
      {with(2, nan), {0.5f, 0.5f, 0.5f}, {0.5f, 0, 0.5f}},            // NaN is 0
  };
  for (const Case& c : cases) {
    const auto got = grade::apply(c.grade, c.in);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-6) << i;
  }
  EXPECT_EQ(grade::srgb_byte(std::numeric_limits<float>::infinity()), 0);
  EXPECT_EQ(grade::srgb_byte(2), 255);
  EXPECT_EQ(grade::srgb_byte(-1), 0);
}

TEST(GradeTable, UploadsOnlyWhenTheGradeMoves) {
  const gpu::Device* device = gpu::testing::headless_device();
  // Without a headless device the test ends here and passes.
  if (!device) return;
  GradeLut lut = GradeLut::create(*device);
  grade::Values g = grade::kIdentity;
  g[9] = 2;
  EXPECT_TRUE(lut.update(device->queue(), g));  // the first frame always builds
  auto texels = device->queue().read_texture(lut.texture);
  ASSERT_TRUE(texels);
  // The size has to hold before memcmp, which reads that many bytes from the texels.
  ASSERT_EQ(texels->size(), 16384u);
  const auto want = grade::build_table(g);
  EXPECT_EQ(std::memcmp(texels->data(), want.data(), want.size()), 0);

  grade::Values nudged = g;
  // Each value is judged alone: ten moves of 0.001 all stay under the tolerance of about 0.00196,
  // however many there are.
  for (float& v : nudged) v += 0.001f;
  EXPECT_FALSE(lut.update(device->queue(), nudged));
  // Starts again from g, which is still the last uploaded grade because the refused update left it
  // in place. One value moved by 0.002 is then enough.
  nudged = g;
  nudged[3] += 0.002f;
  EXPECT_TRUE(lut.update(device->queue(), nudged));
  EXPECT_EQ(lut.last, nudged);
  EXPECT_TRUE(gpu::testing::no_gl_errors(*device));
}

}  // namespace
}  // namespace varnok::client::render
