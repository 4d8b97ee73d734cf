#include "server/net/connection_quic.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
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

// A QUIC server on 127.0.0.1 whose connections run the connection task.
class QuicConnection : public ::testing::Test {
 protected:
  void start(size_t waiting_cap) {
    gate.emplace(waiting_cap);
    auto certificate = cert::load_or_create(tmp.path());
    ASSERT_TRUE(certificate.ok());
    transport::ServerConfig config{cert::write_pem_block(certificate.value().chain.at(0), "CERTIFICATE"),
                                   cert::write_pem_block(certificate.value().key, "PRIVATE KEY"),
                                   {},
                                   {}};
    auto bound = transport::Server::bind(*transport::SocketAddress::parse("127.0.0.1:0"), std::move(config),
                                         [this](transport::Connection connection) {
                                           serve_quic_connection(std::move(connection), state, host, *gate);
                                         });
    ASSERT_TRUE(bound.ok()) << bound.error().to_error().to_string();
    server.emplace(std::move(bound).value());
    port = server->local_address()->port();
    network = OwnedThread::spawn("network", [this] { server->run(); });
  }
  void TearDown() override {
    if (!server) return;
    server->close();
    EXPECT_FALSE(network.join());
  }

  Result<transport::Client, transport::TransportError> connect() {
    transport::ClientConfig config;
    config.verify_certificate = [](std::span<const uint8_t>) { return true; };
    return transport::Client::connect("127.0.0.1", port, config);
  }

  TempDir tmp;
  std::shared_ptr<SharedState> state = testing::make_state();
  SharedSessionHost host{state};
  std::optional<LoginGate> gate;
  std::optional<transport::Server> server;
  uint16_t port = 0;
  OwnedThread network;
};

TEST_F(QuicConnection, ARejectedClientReadsTheRejectionThenSeesTheCloseReason) {
  start(4);
  auto client = connect();
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto stream = client.value().connection().open_stream();
  ASSERT_TRUE(stream.ok());
  const std::vector<uint8_t> body = wire::encode_client_message(M{M::JoinWorld{}}).value();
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
}

TEST_F(QuicConnection, AConnectionOverTheWaitingCapIsClosedAtOnce) {
  start(1);
  auto first = connect();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first.value().connection().open_stream().ok());
  // The first connection holds the one place until it logs in and joins.
  while (gate->waiting() == 0) std::this_thread::yield();
  auto second = connect();
  ASSERT_TRUE(second.ok());
  const transport::CloseInfo closed = second.value().connection().wait_closed();
  EXPECT_EQ(closed.reason, kTooManyWaitingText);
  EXPECT_TRUE(closed.by_peer);
}

}  // namespace
}  // namespace varnok
