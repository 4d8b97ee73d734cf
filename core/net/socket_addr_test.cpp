/*
 * Checks both outside forms by going there and back: a table of texts runs through parse and
 * to_string, and two addresses run through to_sockaddr and from_sockaddr.
 */
#include "core/net/socket_addr.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace varnok::net {
namespace {

TEST(SocketAddr, ParsesNumericFormsAndWritesThemBack) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
    bool loopback;
  };
  const Case cases[] = {
      {"0.0.0.0:47811", "0.0.0.0:47811", false},
      {"127.5.5.5:9000", "127.5.5.5:9000", true},
      {"[::]:47811", "[::]:47811", false},
      {"[::1]:9000", "[::1]:9000", true},
      {"[::ffff:127.0.0.1]:47812", "[::ffff:127.0.0.1]:47812", false},
      {"192.168.1.2:65535", "192.168.1.2:65535", false},
      {"localhost:47811", nullptr, false},
      {"127.0.0.1", nullptr, false},
      {"127.0.0.1:65536", nullptr, false},
      {"127.0.0.1:", nullptr, false},
      {"::1:80", nullptr, false},
      {"[::1]80", nullptr, false},
      {"127.1:80", nullptr, false},
  };
  for (const Case& c : cases) {
    auto parsed = SocketAddr::parse(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
      continue;
    }
    // An ASSERT rather than an EXPECT, because the lines after it dereference the optional.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->to_string(), c.written);
    EXPECT_EQ(parsed->is_loopback(), c.loopback) << c.text;
  }
}

TEST(SocketAddr, RoundTripsThroughTheSocketForm) {
  for (const char* text : {"10.1.2.3:7", "[2001:db8::5]:443"}) {
    auto a = SocketAddr::parse(text).value();
    sockaddr_storage storage;
    a.to_sockaddr(storage);
    // Equality covers the family, the port and all sixteen bytes. A port swapped on one side only
    // would fail here: 7 would come back as 1792.
    EXPECT_EQ(SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&storage)), a);
  }
}

}  // namespace
}  // namespace varnok::net
