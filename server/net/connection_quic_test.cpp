#include "server/net/connection_quic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/modload/test_mods.h"
#include "core/panic.h"
#include "core/wire/client_message.h"
#include "server/cert.h"
#include "server/net/shared_session_host.h"
#include "server/state/test_support.h"

namespace varnok {
namespace {

using modload::testing::TempDir;
using M = wire::ClientMessage;
using S = wire::ServerMessage;

TEST(QuicConnection, ARejectedClientReadsTheRejectionThenSeesTheCloseReason) {
  TempDir tmp;
  auto certificate = cert::load_or_create(tmp.path());
  ASSERT_TRUE(certificate.ok());
  transport::ServerConfig config{cert::write_pem_block(certificate.value().chain.at(0), "CERTIFICATE"),
                                 cert::write_pem_block(certificate.value().key, "PRIVATE KEY"),
                                 {},
                                 {}};
  auto state = testing::make_state();
  SharedSessionHost host(state);
  LoginGate gate(4);
  auto bound = transport::Server::bind(*transport::SocketAddress::parse("127.0.0.1:0"), std::move(config),
                                       [&](transport::Connection connection) {
                                         serve_quic_connection(std::move(connection), state, host, gate);
                                       });
  ASSERT_TRUE(bound.ok()) << bound.error().to_error().to_string();
  transport::Server server = std::move(bound).value();
  const uint16_t port = server.local_address()->port();
  OwnedThread network = OwnedThread::spawn("network", [&] { server.run(); });

  transport::ClientConfig client_config;
  client_config.verify_certificate = [](std::span<const uint8_t>) { return true; };
  auto client = transport::Client::connect("127.0.0.1", port, client_config);
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto stream = client.value().connection().open_stream();
  ASSERT_TRUE(stream.ok());
  const std::vector<uint8_t> body = wire::encode_client_message(M{M::JoinWorld{}});
  std::vector<uint8_t> frame{0, 0, 0, static_cast<uint8_t>(body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  ASSERT_TRUE(stream.value().write_all(frame).ok());

  std::vector<uint8_t> received;
  std::array<uint8_t, 4096> buffer{};
  for (;;) {
    auto n = stream.value().read_some(buffer);
    if (!n.ok() || n.value() == 0) break;
    received.insert(received.end(), buffer.begin(), buffer.begin() + n.value());
  }
  ASSERT_GE(received.size(), 4u);
  auto rejected = wire::decode_server_message(std::span<const uint8_t>(received).subspan(4));
  ASSERT_TRUE(rejected.ok());
  const auto* reason = std::get_if<S::Rejected>(&rejected.value().value);
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->reason,
            (wire::RejectReason{wire::RejectReason::ProtocolError{"JoinWorld is not valid in phase AwaitingHello"}}));
  const transport::CloseInfo closed = client.value().connection().wait_closed();
  EXPECT_EQ(closed.code, 0u);
  EXPECT_EQ(closed.reason, "disconnected");

  server.close();
  EXPECT_FALSE(network.join());
}

}  // namespace
}  // namespace varnok
