/*
 * Checks that sample numbers unpack to a binding, pack back to the same number and show the right
 * text, and that numbers standing for no binding are refused.
 */
#include <gtest/gtest.h>

#include "client/config/bindings.h"

namespace varnok::client {
namespace {

TEST(KeyNames, BitsRoundTripAndDisplay) {
  struct Case {
    uint32_t bits;
    std::string text;
  };
  const Case cases[] = {
      {0x00000000, "Left mouse"},    {0x00000001, "Right mouse"},   {0x00000002, "Middle mouse"},
      {0x00000003, "Mouse Back"},    {0x00000004, "Mouse Forward"}, {0x00070005, "Mouse Other(7)"},
      {0x00000005, "Mouse Other(0)"}, {0x0029FFFF, "KeyW"},          {0x009FFFFF, "F1"},
  };
  for (const Case& c : cases) {
    auto b = Binding::from_bits(c.bits);
    ASSERT_TRUE(b) << c.bits;
    EXPECT_EQ(b->bits(), c.bits);
    EXPECT_EQ(b->display_text(), c.text);
  }
  // 6 lies just past the low value of an Other button, and 0x00C2FFFF asks for key index 194,
  // which is past the last key.
  for (uint32_t none : {Binding::kUnboundBits, 0x00000006u, 0x00C2FFFFu, 0xFFFFFFFFu}) {
    EXPECT_FALSE(Binding::from_bits(none)) << none;
  }
  // Other buttons are the same input only with the same number.
  EXPECT_NE(Binding::from_bits(0x00070005), Binding::from_bits(0x00080005));
}

}  // namespace
}  // namespace varnok::client
