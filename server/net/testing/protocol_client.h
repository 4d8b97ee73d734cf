// Test support: the client's half of the protocol over any pair of byte
// halves (an in-memory pipe or a QUIC stream): framed messages both ways and
// the login with a test key.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/identity/test_keys.h"
#include "core/net/client_login.h"
#include "core/net/frame.h"
#include "core/net/stream.h"
#include "core/wire/client_message.h"
#include "core/wire/protocol.h"
#include "core/wire/server_message.h"

namespace varnok::testing {

class ProtocolClient {
 public:
  using M = wire::ClientMessage;
  using S = wire::ServerMessage;

  ProtocolClient(net::ByteReader& down, net::ByteWriter& up) : down_(down), up_(up) {}

  void send(const M& message) { ASSERT_TRUE(net::send_client_message(up_, message).ok()); }

  // The next message, or none at the end of the stream.
  std::optional<S> read() {
    auto item = frame::read_message<S>(down_, wire::decode_server_message);
    if (!item.ok()) return std::nullopt;
    return std::move(item).value();
  }

  // Hello and the signed answer; the messages of the answer step, which end
  // with the join burst's model table (or a rejection).
  std::vector<S> login(const TestKey& key, const std::string& name, const wire::Bytes32& fingerprint) {
    auto burst = net::log_in(down_, up_, key.signer, name, fingerprint);
    EXPECT_TRUE(burst.ok()) << burst.error().to_string();
    if (!burst.ok()) return {};
    return std::move(burst).value();
  }

 private:
  net::ByteReader& down_;
  net::ByteWriter& up_;
};

}  // namespace varnok::testing
