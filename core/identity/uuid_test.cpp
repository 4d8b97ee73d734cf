#include "core/identity/uuid.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/identity/keyset.h"
#include "core/identity/test_keys.h"

namespace varnok {
namespace {

using testing::from_hex;
using testing::key_from_hex;

// The public key of the first RFC 8032 test vector.
constexpr std::string_view kRfcPublicKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

std::string hex(std::span<const uint8_t> bytes) {
  std::ostringstream os;
  for (uint8_t b : bytes) os << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
  return os.str();
}

TEST(PlayerUuid, DigestsMatchB3sumOfTagAndKey) {
  identity::PublicKey key = key_from_hex(kRfcPublicKey);
  // (printf 'varnok:player-uuid:v1'; echo $KEY | xxd -r -p) | b3sum
  EXPECT_EQ(PlayerUuid::from_public_key(key).to_hex(),
            "76c750fe055405c6aa082a13cca213771436f15916403d6bf34333543bd694de");
  // (printf 'varnok:key-commitment:v1'; echo $KEY | xxd -r -p) | b3sum
  EXPECT_EQ(hex(KeyCommitment::of(key).bytes), "bdc7b55d36dc6478d53370c3d3b761996b03833efe4a04d2b951c95a9c8afc4e");
}

TEST(PlayerUuid, OrdersAsItsBytes) {
  // Pairs that differ in one byte, at the ends of every eight-byte word and
  // in the high and low bits: the order is always the bytes' order.
  struct Case {
    size_t at;
    uint8_t low;
    uint8_t high;
  };
  const Case cases[] = {{0, 0x00, 0x01}, {0, 0x7f, 0x80}, {7, 0x00, 0xff}, {8, 0x01, 0x02},
                        {15, 0xfe, 0xff}, {16, 0x00, 0x80}, {24, 0x10, 0x11}, {31, 0x00, 0x01}};
  for (const Case& c : cases) {
    std::array<uint8_t, 32> lower{};
    for (size_t i = 0; i < 32; ++i) lower[i] = static_cast<uint8_t>(0x5a ^ i);
    std::array<uint8_t, 32> higher = lower;
    lower[c.at] = c.low;
    higher[c.at] = c.high;
    // A later byte that would order the other way must not count.
    if (c.at < 31) higher[31] = 0, lower[31] = 0xff;
    const PlayerUuid a(lower), b(higher);
    EXPECT_LT(a, b) << c.at;
    EXPECT_GT(b, a) << c.at;
    EXPECT_NE(a, b) << c.at;
    EXPECT_EQ(a <=> b, lower <=> higher) << c.at;
    EXPECT_EQ(a, PlayerUuid(lower)) << c.at;
    EXPECT_EQ(a <=> PlayerUuid(lower), std::strong_ordering::equal) << c.at;
  }
}

TEST(PlayerUuid, TextForms) {
  PlayerUuid zero;
  EXPECT_EQ(zero.to_hex(), std::string(64, '0'));
  EXPECT_EQ(zero.short_form(), std::string(12, '0'));
  std::ostringstream debug;
  debug << zero;
  EXPECT_EQ(debug.str(), "PlayerUuid(000000000000)");

  std::string upper = "76C750FE055405C6AA082A13CCA213771436F15916403D6BF34333543BD694DE";
  auto parsed = PlayerUuid::parse(upper);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->to_hex(), "76c750fe055405c6aa082a13cca213771436f15916403d6bf34333543bd694de");
  EXPECT_EQ(parsed->short_form(), "76c750fe0554");
  EXPECT_EQ(parsed.value(), PlayerUuid::from_public_key(key_from_hex(kRfcPublicKey)));
}

TEST(PlayerUuid, ParseRefusesAnythingButSixtyFourHexDigits) {
  const std::string good(64, 'a');
  auto with = [&](std::size_t at, std::string_view what) {
    std::string s = good;
    s.replace(at, what.size(), what);
    return s;
  };
  const std::vector<std::string> cases = {
      std::string(63, 'a'), std::string(65, 'a'), "",
      with(10, "g"),        with(0, "+"),         with(63, " "),
      with(20, "\xc3\xa9"),  // a two-byte character in place of two digits
      with(31, std::string(1, '\0')),
  };
  for (const std::string& text : cases) {
    auto parsed = PlayerUuid::parse(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), IdentityError::bad_uuid(text));
    EXPECT_EQ(parsed.error().message(), "`" + text + "` is not a valid player UUID (expected 64 hex characters)");
  }
}

TEST(PublicKey, RefusesWrongLengthsAndPointsOutsideThePrimeOrderGroup) {
  std::vector<uint8_t> good = from_hex(kRfcPublicKey);
  std::vector<uint8_t> order8 = from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  // A valid key plus a point of order 8: not of small order itself, but not in
  // the prime-order subgroup either.
  std::vector<uint8_t> mixed(32);
  ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), good.data(), order8.data()), 0);

  std::vector<uint8_t> neutral(32, 0);
  neutral[0] = 1;
  std::vector<uint8_t> y_equals_p = from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");

  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"31 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"33 bytes", [&] { auto v = good; v.push_back(0); return v; }()},
      {"neutral element", neutral},
      {"all zero (order 4)", std::vector<uint8_t>(32, 0)},
      {"order 8", order8},
      {"mixed order", mixed},
      {"non-canonical y", y_equals_p},
  };
  for (const auto& [name, bytes] : cases) {
    auto key = identity::public_key_from_bytes(bytes);
    ASSERT_FALSE(key.ok()) << name;
    EXPECT_EQ(key.error().message(), "malformed public key") << name;
  }

  auto key = identity::public_key_from_bytes(good);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(std::vector<uint8_t>(key->bytes().begin(), key->bytes().end()), good);
}

}  // namespace
}  // namespace varnok
