// The session over a real QUIC connection on loopback, against a server that
// only greets nothing and watches how the client goes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "client/net/handle.h"
#include "client/net/session.h"
#include "core/net/frame.h"
#include "core/persist/test_dir.h"
#include "core/transport/byte_stream.h"
#include "core/transport/quic.h"
#include "server/cert.h"

namespace varnok::client::net {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::vector<wire::ClientMessage> messages;
  std::optional<transport::CloseInfo> close;
};

TEST(SessionOverQuic, DroppingTheHandleSaysGoodbyeAndClosesWithBye) {
  varnok::testing::TestDir dir;
  auto certificate = cert::load_or_create(dir / "cert").value();
  transport::ServerConfig config;
  config.certificate_pem = cert::write_pem_block(certificate.chain.front(), "CERTIFICATE");
  config.private_key_pem = cert::write_pem_block(certificate.key, "PRIVATE KEY");

  std::promise<void> greeted;
  std::promise<Seen> finished;
  // The server hands the connection over on its network thread; the watching
  // waits on a thread of its own.
  const auto watch = [&](transport::Connection connection) {
    Seen seen;
    auto stream = connection.accept_stream();
    if (!stream.ok()) return finished.set_value(seen);
    transport::StreamReader reader(connection, stream.value(), "test");
    for (;;) {
      auto message = frame::read_message<wire::ClientMessage>(reader, wire::decode_client_message);
      if (!message.ok()) break;
      seen.messages.push_back(std::move(message).value());
      if (seen.messages.size() == 1) greeted.set_value();
    }
    seen.close = connection.wait_closed_for(3000ms);
    finished.set_value(std::move(seen));
  };
  std::optional<OwnedThread> watcher;
  auto server = transport::Server::bind(
      *varnok::net::SocketAddr::parse("127.0.0.1:0"), std::move(config), [&](transport::Connection connection) {
        watcher.emplace(OwnedThread::spawn("watcher", [&watch, connection] { watch(connection); }));
      });
  ASSERT_TRUE(server.ok()) << server.error().message();
  OwnedThread network = OwnedThread::spawn("network", [&] { server.value().run(); });

  auto key = IdentityKey::load_or_create(dir / "key").value();
  auto handle = connect_blocking(*server.value().local_address(), key, "ada",
                                 cache::ContentCache::open(dir / "content").value(), std::nullopt, {},
                                 [](SessionStart start) { run_session(std::move(start)); });
  ASSERT_TRUE(handle.ok()) << handle.error().message();
  ASSERT_EQ(greeted.get_future().wait_for(5s), std::future_status::ready);

  // The drop waits for the session within the runtime's own shutdown budget (its test bounds
  // that); what it says on the way out is seen here.
  std::optional<NetHandle> held(std::move(handle).value());
  held.reset();

  auto outcome = finished.get_future();
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  const Seen seen = outcome.get();
  ASSERT_EQ(seen.messages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<wire::ClientMessage::Hello>(seen.messages[0].value));
  EXPECT_TRUE(std::holds_alternative<wire::ClientMessage::Disconnect>(seen.messages[1].value));
  ASSERT_TRUE(seen.close.has_value());
  EXPECT_EQ(seen.close->kind, transport::CloseInfo::Kind::Application);
  EXPECT_TRUE(seen.close->by_peer);
  EXPECT_EQ(seen.close->code, 0u);
  EXPECT_EQ(seen.close->reason, "bye");

  server.value().close();
  EXPECT_EQ(network.join(), std::nullopt);
  if (watcher) {
    EXPECT_EQ(watcher->join(), std::nullopt);
  }
}

}  // namespace
}  // namespace varnok::client::net
