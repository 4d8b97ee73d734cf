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

  void send(const M& message) {
    auto body = wire::encode_client_message(message);
    ASSERT_TRUE(frame::write_frame(up_, body).ok());
  }

  // The next message, or none at the end of the stream.
  std::optional<S> read() {
    auto item = frame::read_message<S>(down_, wire::decode_server_message);
    if (!item.ok()) return std::nullopt;
    return std::move(item).value();
  }

  // Hello and the signed answer; the messages of the answer step, which end
  // with the join burst's model table (or a rejection).
  std::vector<S> login(const TestKey& key, const std::string& name, const wire::Bytes32& fingerprint) {
    send(M::Hello{wire::PROTOCOL_VERSION, key.pub.bytes(), name});
    std::optional<S> challenge;
    while (auto m = read()) {
      if (std::holds_alternative<S::AuthChallenge>(m->value)) {
        challenge = std::move(m);
        break;
      }
    }
    EXPECT_TRUE(challenge) << "no challenge";
    if (!challenge) return {};
    const auto& bytes = std::get<S::AuthChallenge>(challenge->value).challenge;
    auto signature = key.sign(identity::auth_challenge_message(bytes, fingerprint, wire::PROTOCOL_VERSION));
    send(M::AuthResponse{wire::Signature{signature}});
    std::vector<S> burst;
    while (auto m = read()) {
      const bool last = std::holds_alternative<S::ModelTable>(m->value) || std::holds_alternative<S::Rejected>(m->value);
      burst.push_back(std::move(*m));
      if (last) break;
    }
    return burst;
  }

 private:
  net::ByteReader& down_;
  net::ByteWriter& up_;
};

}  // namespace varnok::testing
