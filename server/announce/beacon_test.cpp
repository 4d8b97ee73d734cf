/*
 * Pins down the beacon's byte layout, the rules for names and the datagrams that decoding must
 * refuse. The refusal cases start from one well-formed beacon or are built around its header,
 * apart from a sample of foreign traffic.
 */
#include "server/announce/beacon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnok {
namespace {

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(LanBeacon, EncodesTheDocumentedLayout) {
  const LanBeacon home{"Home", kBeaconProtocolVersion, 47811, 1, 16};
  // Eight bytes of magic, version 92 (0x5C), port 47811 (C3 BA), 1 player, a limit of 16, the
  // length 4 and "Home". The version is spelled out, so raising the protocol version fails this
  // test until the byte is changed as well.
  const std::vector<uint8_t> expected = {0x56, 0x41, 0x52, 0x4E, 0x4F, 0x4B, 0x64, 0x01, 0x5C, 0x00, 0x00, 0x00,
                                         0xC3, 0xBA, 0x01, 0x00, 0x10, 0x00, 0x04, 0x48, 0x6F, 0x6D, 0x65};
  auto encoded = home.encode();
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, expected);
  EXPECT_EQ(LanBeacon::decode(*encoded), home);
}

TEST(LanBeacon, CleansTheNameItEncodes) {
  auto encoded = LanBeacon{"  x  ", kBeaconProtocolVersion, 1, 0, 2}.encode();
  ASSERT_TRUE(encoded.ok());
  // 19 header bytes and the single "x" left after trimming.
  EXPECT_EQ(encoded->size(), 20u);
  EXPECT_EQ(LanBeacon::decode(*encoded)->name, "x");

  auto refused = LanBeacon{std::string(49, 'a'), kBeaconProtocolVersion, 1, 0, 2}.encode();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "a server name must be 1 to 48 printable characters");
}

TEST(CleanServerName, KeepsPrintableNamesOfOneTo48Bytes) {
  struct Case {
    std::string name;
    std::optional<std::string> cleaned;
  };
  const Case cases[] = {
      {std::string(48, 'a'), std::string(48, 'a')},
      {std::string(49, 'a'), std::nullopt},
      {"  x  ", "x"},
      {"\u3000x\u2003", "x"},  // trimming knows Unicode white space
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {"a\x7f", std::nullopt},
      {"a\u0085b", std::nullopt},
      {"a\u200Fb", std::nullopt},
      {"a\u202Eb", std::nullopt},
      {"a\u2068b", std::nullopt},
      {"my\u00A0world", "my\u00A0world"},  // a non-breaking space inside stays
      {"Caf\u00E9 d\u00E9j\u00E0", "Caf\u00E9 d\u00E9j\u00E0"},
      {repeat("\u20AC", 16), repeat("\u20AC", 16)},  // 48 bytes of three-byte characters
      {repeat("\u20AC", 17), std::nullopt},
      {"bad\xC3", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    const auto cleaned = clean_server_name(c.name);
    // The returned view is copied into a string so that both sides of the comparison have the same
    // type; `c.name` is still alive behind it.
    EXPECT_EQ(cleaned ? std::optional<std::string>(*cleaned) : std::nullopt, c.cleaned) << c.name;
  }
}

TEST(LanBeacon, DecodeRefusesWhatNoAnnouncerSends) {
  const auto good = *LanBeacon{"Home", kBeaconProtocolVersion, 47811, 1, 16}.encode();
  // Keeps the 18 bytes before the length and appends a length that agrees with the given name, so
  // that for the short names below the name itself is the cause of the refusal.
  auto with_name = [&](std::string_view name) {
    auto b = std::vector<uint8_t>(good.begin(), good.begin() + 18);
    b.push_back(static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    return b;
  };
  std::vector<uint8_t> wrong_magic = good;
  // Changes the last byte of the magic, which shows that all eight are compared.
  wrong_magic[7] = 0x02;
  std::vector<uint8_t> long_by_one = good;
  // The length byte still says 4 while 5 bytes now follow it.
  long_by_one.push_back('!');
  // 19 + 255 bytes make 274; the resize then fills the datagram up to 513, one more than
  // `kMaxBeaconBytes`.
  std::vector<uint8_t> oversized = with_name(std::string(255, 'a'));
  oversized.resize(513, 'a');
  const struct {
    const char* what;
    std::vector<uint8_t> datagram;
  } cases[] = {
      {"18 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 18)},
      {"513 bytes", oversized},
      {"wrong magic", wrong_magic},
      {"length disagrees with the name", long_by_one},
      {"name not UTF-8", with_name("Ho\xFFme")},
      {"trailing space", with_name("Home ")},
      {"leading space", with_name(" Home")},
      {"control character", with_name("Ho\x01me")},
      {"foreign traffic", bytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n")},
  };
  for (const auto& c : cases) EXPECT_FALSE(LanBeacon::decode(c.datagram).has_value()) << c.what;
}

TEST(LanBeacon, DecodeCarriesAnotherProtocolVersion) {
  // Version 91 is not this build's 92, yet the beacon must decode. 65535 is the largest value its
  // 2-byte fields can hold.
  const LanBeacon other{"Elsewhere", 91, 5000, 65535, 65535};
  EXPECT_EQ(LanBeacon::decode(*other.encode()), other);
}

}  // namespace
}  // namespace varnok
