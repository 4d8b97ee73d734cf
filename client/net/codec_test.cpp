// The message codec as the client uses it: the bytes of what it sends, and
// what it makes of the bytes a server sends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/wire/client_message.h"
#include "core/wire/protocol.h"
#include "core/wire/server_message.h"

namespace varnok::client {
namespace {

using C = wire::ClientMessage;
using S = wire::ServerMessage;
using Bytes = std::vector<uint8_t>;

// buf holds two digits, the space and the terminator. The last space is dropped, and the check for
// no bytes matters because pop_back on an empty string is undefined.
std::string hex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Takes two digits at every third character, so the bytes must be parted by exactly one space: "15
// 0C" is read at 0 and 3. Empty text gives no bytes.
Bytes unhex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 3)
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// Coordinates are zigzag mapped, then written seven bits a byte, low bits first: 0, -1 and 1
// become 0, 1 and 2, and INT32_MIN becomes 4294967295, or FF FF FF FF 0F. Slots skip the zigzag:
// 300 is 2 * 128 + 44, so 44 with the continuation bit (AC), then 02. The optional cell of Use has
// a marker byte, 00 or 01, in front.
TEST(ClientCodec, EncodesEachMessageToItsBytes) {
  struct Case {
    const char* what;
    C message;
    const char* body;
  };
  const Case cases[] = {
      {"join", C::JoinWorld{}, "03"},
      {"disconnect", C::Disconnect{}, "09"},
      {"cancel dig", C::CancelDig{}, "0B"},
      {"dig", C::StartDig{{0, -1, 1}}, "0A 00 01 02"},
      {"dig at the lowest coordinate", C::StartDig{{INT32_MIN, 0, 0}}, "0A FF FF FF FF 0F 00 00"},
      {"dig at the highest coordinate", C::StartDig{{INT32_MAX, 0, 0}}, "0A FE FF FF FF 0F 00 00"},
      {"use at nothing", C::Use{}, "15 00"},
      {"use at a cell", C::Use{BlockPos{2, 0, 0}}, "15 01 04 00 00"},
      {"view distance", C::ViewDistance{12, 8}, "0E 0C 08"},
      {"slot 300", C::SelectSlot{300}, "13 AC 02"},
      {"slot 65535", C::SelectSlot{65535}, "13 FF FF 03"},
      {"empty chat", C::Chat{""}, "06 00"},
      {"empty content request", C::ContentRequest{}, "02 00"},
  };
  for (const Case& c : cases) {
    auto body = wire::encode_client_message(c.message);
    ASSERT_TRUE(body.ok()) << c.what;
    EXPECT_EQ(hex(body.value()), c.body) << c.what;
  }

  // Hello: the version as one byte, then the key's 32 bytes with no length.
  wire::Bytes32 key{};
  key.fill(0xAB);
  auto hello = wire::encode_client_message(C::Hello{wire::PROTOCOL_VERSION, key, "ada"}).value();
  ASSERT_GE(hello.size(), 34u);
  // 00 is the tag, 5C the version and AB the first byte of the key, which fills offsets 2 to 33.
  // The name's length follows at 34.
  EXPECT_EQ(hex(Bytes(hello.begin(), hello.begin() + 3)), "00 5C AB");
  EXPECT_EQ(hello[33], 0xAB);
  EXPECT_EQ(hello[34], 3);
}

TEST(ClientCodec, RefusesAMessageOverTheFrameLimit) {
  // Tag, a 3-byte length and the text: 1,048,576 bytes in all is the limit.
  auto at_limit = wire::encode_client_message(C::Chat{std::string(1048572, 'a')});
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit.value().size(), 1048576u);

  // The length still fits in three bytes, so one more character makes the body exactly one byte
  // too long.
  auto over = wire::encode_client_message(C::Chat{std::string(1048573, 'a')});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, wire::WireError::Kind::TooLarge);
  EXPECT_EQ(over.error().message(), "message is 1048577 bytes, over the 1048576-byte limit");
}

TEST(ClientCodec, DecodesServerBodiesByTheReadingRules) {
  struct Case {
    const char* what;
    const char* body;
    const char* result;  // the value read, or the error's text
  };
  // std::get throws for another message type, so a row in this table may decode successfully only
  // if it is a SelectSlot, tag 28.
  auto slot = [](const S& m) { return std::to_string(std::get<S::SelectSlot>(m.value).slot); };
  // 28 FF FF 04 would be 4 * 16384 + 16383 = 81919, too wide for 16 bits, while the needlessly
  // long 80 00 is accepted as 0. C0 84 3D spells a count of 1,000,000, far more than the ten bytes
  // after it can hold. Leftover bytes have an error of their own, which gives their number.
  const Case cases[] = {
      {"u16 at its widest", "28 FF FF 03", "65535"},
      {"u16 in a longer form than needed", "28 80 00", "0"},
      {"u16 third byte over 3", "28 FF FF 04", "malformed message"},
      {"u16 cut short", "28 FF FF", "malformed message"},
      {"u32 fifth byte over 15", "80 80 80 80 10", "malformed message"},
      {"unfinished tag", "80", "malformed message"},
      {"tag 58", "3A", "malformed message"},
      {"boolean 2", "34 02 00 00 80 3F 00 00 00 00 80 3F", "malformed message"},
      {"option marker 2", "30 02", "malformed message"},
      {"text that is not UTF-8", "1E 02 C3 28", "malformed message"},
      {"text longer than the body", "1E 05 61 62 63", "malformed message"},
      {"rejection reason 8", "0A 08", "malformed message"},
      {"block change kind 3", "07 03 00 00 00 00", "malformed message"},
      {"a million despawns in ten bytes", "17 C0 84 3D 00 00 00 00 00 00 00 00 00 00", "malformed message"},
      {"view distance with a byte left over", "15 0C 08 00", "message decoded with 1 trailing bytes"},
      {"view distance cut short", "15 0C", "malformed message"},
  };
  for (const Case& c : cases) {
    auto decoded = wire::decode_server_message(unhex(c.body));
    const std::string got = decoded.ok() ? slot(decoded.value()) : decoded.error().message();
    EXPECT_EQ(got, c.result) << c.what;
  }

  auto granted = wire::decode_server_message(unhex("15 0C 08"));
  ASSERT_TRUE(granted.ok());
  EXPECT_EQ(std::get<S::GrantedViewDistance>(granted->value).horizontal, 12);
  EXPECT_EQ(std::get<S::GrantedViewDistance>(granted->value).vertical, 8);
  // The fraction is a little-endian IEEE float: 00 00 00 3F is 0x3F000000, exactly 0.5, so
  // comparing with equality is sound.
  auto time = wire::decode_server_message(unhex("12 00 00 00 3F"));
  ASSERT_TRUE(time.ok());
  EXPECT_EQ(std::get<S::TimeOfDay>(time->value).fraction, 0.5f);
  auto no_theme = wire::decode_server_message(unhex("30 00"));
  ASSERT_TRUE(no_theme.ok());
  EXPECT_FALSE(std::get<S::Theme>(no_theme->value).theme.has_value());
}

}  // namespace
}  // namespace varnok::client
