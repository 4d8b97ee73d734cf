#include "server/net/connection_quic.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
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

// Reads the stream to its end; the rejection its one message carries.
std::optional<wire::RejectReason> rejection_at_end(transport::Stream& stream) {
  std::vector<uint8_t> received;
  std::array<uint8_t, 4096> buffer{};
  for (;;) {
    auto n = stream.read_some(buffer);
    if (!n.ok() || n.value() == 0) break;
    received.insert(received.end(), buffer.begin(), buffer.begin() + n.value());
  }
  if (received.size() < 4) return std::nullopt;
  auto message = wire::decode_server_message(std::span<const uint8_t>(received).subspan(4));
  if (!message.ok()) return std::nullopt;
  const auto* rejected = std::get_if<S::Rejected>(&message.value().value);
  if (!rejected) return std::nullopt;
  return rejected->reason;
}

// A QUIC server on 127.0.0.1 whose connections run the connection task on
// a runtime of two workers.
class QuicConnection : public ::testing::Test {
 protected:
  void start(size_t waiting_cap, ConnectionOptions options = {},
             size_t per_source = LoginGate::kDefaultPerSource) {
    gate.emplace(waiting_cap, per_source, std::function<LoginGate::Clock::time_point()>{}, LoginGate::kDefaultCooldown,
                 LoginGate::Limits{.greeting = waiting_cap});
    tasks.emplace(runtime, QuicServing{state, host, *gate, options});
    auto certificate = cert::load_or_create(tmp.path());
    ASSERT_TRUE(certificate.ok());
    transport::ServerConfig config;
    config.certificate_pem = cert::write_pem_block(certificate.value().chain.at(0), "CERTIFICATE");
    config.private_key_pem = cert::write_pem_block(certificate.value().key, "PRIVATE KEY");
    auto bound = transport::Server::bind(*transport::SocketAddress::parse("127.0.0.1:0"), std::move(config),
                                         [this](transport::Connection connection) { tasks->start(connection); });
    ASSERT_TRUE(bound.ok()) << bound.error().to_error().to_string();
    server.emplace(std::move(bound).value());
    port = server->local_address()->port();
    for (int i = 0; i < 2; ++i) workers.push_back(OwnedThread::spawn("varnok-net", [this] { runtime.run(); }));
    network = OwnedThread::spawn("network", [this] { server->run(); });
  }
  void TearDown() override {
    if (!server) return;
    server->close();
    EXPECT_FALSE(network.join());
    // Waits for the tasks and lets the clock's timer go, which would hold the
    // workers until the last login deadline armed on it.
    tasks.reset();
    work.reset();
    for (auto& worker : workers) EXPECT_FALSE(worker.join());
  }

  // From `local` (127.0.0.1 when none), as a client elsewhere would come.
  Result<transport::Client, transport::TransportError> connect(std::optional<std::string> local = std::nullopt) {
    transport::ClientConfig config;
    if (local) config.local = *transport::SocketAddress::parse(*local + ":0");
    config.verify_certificate = [](std::span<const uint8_t>) { return true; };
    return transport::Client::connect("127.0.0.1", port, config);
  }

  TempDir tmp;
  std::shared_ptr<SharedState> state = testing::make_state();
  SharedSessionHost host{state};
  std::optional<LoginGate> gate;
  asio::io_context runtime;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(runtime)};
  std::vector<OwnedThread> workers;
  std::optional<QuicConnectionTasks> tasks;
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

  EXPECT_EQ(rejection_at_end(stream.value()),
            (wire::RejectReason{wire::RejectReason::ProtocolError{"JoinWorld is not valid in phase AwaitingHello"}}));
  const transport::CloseInfo closed = client.value().connection().wait_closed();
  EXPECT_EQ(closed.code, 0u);
  EXPECT_EQ(closed.reason, "disconnected");
}

// Nothing but the task's own timer wakes it here: a peer that opens no
// stream, and one that opens it and says nothing, are both sent away at the
// login deadline, the second with a rejection first.
TEST_F(QuicConnection, APeerThatDoesNotLogInIsSentAwayAtItsDeadline) {
  ConnectionOptions quick;
  quick.login_deadline = std::chrono::milliseconds(300);
  start(4, quick);
  auto silent = connect();
  ASSERT_TRUE(silent.ok());
  auto opened = connect();
  ASSERT_TRUE(opened.ok());
  auto stream = opened.value().connection().open_stream();
  ASSERT_TRUE(stream.ok());
  // The stream reaches the server with its first byte: half a frame length.
  ASSERT_TRUE(stream.value().write_all(std::vector<uint8_t>{0, 0}).ok());

  EXPECT_EQ(silent.value().connection().wait_closed().reason, kLoginTimeoutText);
  EXPECT_EQ(rejection_at_end(stream.value()),
            (wire::RejectReason{wire::RejectReason::ProtocolError{std::string(kLoginTimeoutText)}}));
  EXPECT_EQ(opened.value().connection().wait_closed().reason, "disconnected");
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

// Eight networks that fill the cap between them do not lock a ninth out:
// its connection is let in and the oldest waiting one of the eight is sent away.
TEST_F(QuicConnection, ANewAddressIsAdmittedWhileOthersFillTheWaitingCap) {
  constexpr size_t kAddresses = 8;
  constexpr size_t kEach = 2;
  start(kAddresses * kEach, {}, kEach);
  std::vector<transport::Client> waiting;
  for (size_t i = 0; i < kAddresses * kEach; ++i) {
    auto client = connect("127.0." + std::to_string(2 + i % kAddresses) + ".1");
    ASSERT_TRUE(client.ok()) << client.error().message();
    waiting.push_back(std::move(client).value());
    // One at a time, so the order of the places is the order of the connects.
    while (gate->waiting() < i + 1) std::this_thread::yield();
  }

  auto newcomer = connect("127.0." + std::to_string(2 + kAddresses) + ".1");
  ASSERT_TRUE(newcomer.ok()) << newcomer.error().message();
  const auto closed = waiting.front().connection().wait_closed_for(std::chrono::seconds(20));
  ASSERT_TRUE(closed) << "the oldest waiting connection kept its place";
  EXPECT_EQ(closed->reason, kTooManyWaitingText);
  EXPECT_EQ(gate->waiting(), kAddresses * kEach);
  EXPECT_FALSE(newcomer.value().connection().wait_closed_for(std::chrono::milliseconds(0)));
  for (size_t i = 1; i < waiting.size(); ++i) {
    EXPECT_FALSE(waiting[i].connection().wait_closed_for(std::chrono::milliseconds(0))) << i;
  }
}

}  // namespace
}  // namespace varnok
