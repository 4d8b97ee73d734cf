/*
 * Pins the bytes that commands are sent as, and the panic for the one command that has no message.
 */
#include "client/net/events.h"

#include <gtest/gtest.h>

#include "core/panic.h"

namespace varnok::client::net {
namespace {

std::vector<uint8_t> sent(Command command) {
  return wire::encode_client_message(to_client_message(std::move(command))).value();
}

// Adding or removing an alternative stops the build until the count here is changed too.
static_assert(std::variant_size_v<NetEvent::Variant> == 58);
static_assert(std::variant_size_v<Command::Variant> == 15);

TEST(Command, BecomesItsClientMessage) {
  // No cell means cancel, which has its own tag and no payload.
  EXPECT_EQ(sent(Command{Command::Dig{}}), (std::vector<uint8_t>{0x0B}));
  // Coordinates are zigzag coded, so 0, -1 and 1 become 0, 1 and 2 after the tag.
  EXPECT_EQ(sent(Command{Command::Dig{BlockPos{0, -1, 1}}}), (std::vector<uint8_t>{0x0A, 0x00, 0x01, 0x02}));
  EXPECT_EQ(sent(Command{Command::Disconnect{}}), (std::vector<uint8_t>{0x09}));
  EXPECT_EQ(sent(Command{Command::ViewDistance{12, 8}}), (std::vector<uint8_t>{0x0E, 0x0C, 0x08}));
  EXPECT_EQ(sent(Command{Command::Use{}}), (std::vector<uint8_t>{0x15, 0x00}));
}

TEST(Command, ImpairIsNeverSent) {
  auto outcome = catch_panic([] { (void)to_client_message(Command{Command::Impair{}}); });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "Command::Impair is applied, never sent");
}

}  // namespace
}  // namespace varnok::client::net
