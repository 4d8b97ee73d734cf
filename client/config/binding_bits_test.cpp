#include <gtest/gtest.h>

#include "client/config/bindings.h"

namespace varnok::client {
namespace {

TEST(KeyNames, ParseOnlyExactNames) {
  struct Case {
    std::string_view text;
    std::optional<uint32_t> bits;
  };
  const Case cases[] = {
      {"KeyW", 0x0029FFFF}, {"F35", 0x00C1FFFF}, {"Fn", 0x0073FFFF},  {"F1", 0x009FFFFF},
      {"Space", 0x003EFFFF}, {"", std::nullopt},  {"keyw", std::nullopt}, {" KeyW", std::nullopt},
      {"KeyW ", std::nullopt}, {"Left", std::nullopt}, {"NumpadMemorySubtractX", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_key_name(c.text);
    ASSERT_EQ(parsed.has_value(), c.bits.has_value()) << c.text;
    if (parsed) EXPECT_EQ(parsed->bits(), *c.bits) << c.text;
  }
  for (std::size_t i = 0; i < kKeyIdCount; ++i) {
    const auto name = key_name(static_cast<KeyId>(i));
    auto parsed = parse_key_name(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->bits(), (i << 16) | 0xFFFF) << name;
  }
}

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
  for (uint32_t none : {Binding::kUnboundBits, 0x00000006u, 0x00C2FFFFu, 0xFFFFFFFFu}) {
    EXPECT_FALSE(Binding::from_bits(none)) << none;
  }
  // Other buttons are the same input only with the same number.
  EXPECT_NE(Binding::from_bits(0x00070005), Binding::from_bits(0x00080005));
}

}  // namespace
}  // namespace varnok::client
