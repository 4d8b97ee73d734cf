#include "server/net/endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>

#include "core/log.h"
#include "core/modload/test_mods.h"
#include "core/transport/byte_stream.h"
#include "server/net/testing/protocol_client.h"
#include "server/state/test_support.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
using modload::testing::TempDir;
using testing::ProtocolClient;
using testing::test_key;
using M = wire::ClientMessage;
using S = wire::ServerMessage;

// One server certificate for the whole suite: making one is the slow part.
const ServerCertificate& certificate() {
  static const ServerCertificate made = [] {
    TempDir dir;
    auto loaded = cert::load_or_create(dir.path());
    if (!loaded.ok()) panic("could not make a test certificate: " + loaded.error().message());
    return std::move(loaded).value();
  }();
  return made;
}

SharedTables world_tables() {
  SharedTables tables;
  tables.cert_fingerprint = certificate().fingerprint;
  tables.inventory_views = {ViewSize{"player:main", 4}, ViewSize{"player:craft", 2}};
  tables.view_distance = 4;
  tables.vertical_view_distance = 2;
  tables.spawn = BlockPos{3, 20, -5};
  tables.player_limit = 4;
  return tables;
}

// A game client over QUIC: its connection, its stream and the protocol on it.
struct QuicPlayer {
  explicit QuicPlayer(transport::Client connected) : client(std::move(connected)) {
    auto opened = client.connection().open_stream();
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return;
    reader.emplace(client.connection(), opened.value(), "bye");
    writer.emplace(opened.value());
    protocol.emplace(*reader, *writer);
  }
  transport::Connection& connection() { return client.connection(); }

  transport::Client client;
  std::optional<transport::StreamReader> reader;
  std::optional<transport::StreamWriter> writer;
  std::optional<ProtocolClient> protocol;
};

class Endpoint : public ::testing::Test {
 protected:
  Endpoint() { options.bind_addr = *transport::SocketAddress::parse("127.0.0.1:0"); }

  void start() {
    auto started = NetworkThread::start(options, certificate(), state);
    ASSERT_TRUE(started.ok()) << started.error().to_error().to_string();
    network.emplace(std::move(started).value());
  }

  Result<transport::Client, transport::TransportError> connect(std::string alpn = std::string(transport::kAlpn),
                                                               transport::TransportOptions transport = {}) {
    transport::ClientConfig config;
    config.alpn = std::move(alpn);
    config.transport = transport;
    // Trust exactly the certificate the server was given.
    config.verify_certificate = [](std::span<const uint8_t> leaf) {
      return std::ranges::equal(leaf, certificate().chain.at(0));
    };
    return transport::Client::connect("127.0.0.1", network->local_addr().port(), std::move(config));
  }

  QuicPlayer player(transport::TransportOptions transport = {}) {
    auto connected = connect(std::string(transport::kAlpn), transport);
    if (!connected.ok()) panic("could not connect: " + connected.error().message());
    return QuicPlayer(std::move(connected).value());
  }

  // Logs in and joins; true when the client is in the world.
  static bool log_in_and_join(QuicPlayer& p, uint8_t key, const std::string& name) {
    auto burst = p.protocol->login(test_key(key), name, certificate().fingerprint);
    if (burst.empty() || std::holds_alternative<S::Rejected>(burst.back().value)) return false;
    p.protocol->send(M::JoinWorld{});
    auto joined = p.protocol->read();
    return joined && std::holds_alternative<S::Joined>(joined->value);
  }

  template <typename F>
  static bool eventually(F&& condition) {
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }

  std::shared_ptr<SharedState> state = testing::make_state(world_tables());
  NetworkOptions options;
  std::optional<NetworkThread> network;
};

TEST_F(Endpoint, AClientOfferingAnotherProtocolFailsItsHandshakeAndOthersAreStillServed) {
  log::Capture capture;
  start();
  auto stranger = connect("h3");
  ASSERT_FALSE(stranger.ok());
  EXPECT_EQ(stranger.error().kind, transport::TransportError::Kind::Handshake) << stranger.error().message();
  ASSERT_TRUE(eventually([&] {
    auto events = capture.events();
    return std::ranges::any_of(events, [](const log::Event& e) {
      return e.level == log::Level::Debug && e.message.starts_with("handshake failed: ") && e.field("remote");
    });
  }));

  QuicPlayer p = player();
  p.protocol->send(M::Hello{wire::PROTOCOL_VERSION, test_key(1).pub.bytes(), "Alice"});
  auto answer = p.protocol->read();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<S::ServerHello>(answer->value)) << answer->name();
}

TEST_F(Endpoint, AClientLogsInAndJoinsTheWorld) {
  log::Capture capture;
  start();
  QuicPlayer p = player();
  auto burst = p.protocol->login(test_key(7), "Bob", certificate().fingerprint);
  ASSERT_FALSE(burst.empty());
  ASSERT_FALSE(std::holds_alternative<S::Rejected>(burst.back().value)) << burst.back().name();

  p.protocol->send(M::JoinWorld{});
  std::vector<std::string_view> names;
  std::optional<S> joined;
  for (int i = 0; i < 4; ++i) {
    auto m = p.protocol->read();
    ASSERT_TRUE(m);
    names.push_back(m->name());
    if (i == 0) joined = std::move(m);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"Joined", "GrantedViewDistance", "ViewSlots", "ViewSlots"}));
  ASSERT_TRUE(std::holds_alternative<S::Joined>(joined->value));
  const auto& welcome = std::get<S::Joined>(joined->value);
  EXPECT_EQ(welcome.spawn, (BlockPos{3, 20, -5}));
  EXPECT_TRUE(state->is_player_here(welcome.player));
  auto logged = capture.with_message("player joined");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("player"), "Bob");

  // Leaving gives the place back.
  p.protocol->send(M::Disconnect{});
  EXPECT_TRUE(p.connection().wait_closed_for(5s));
  EXPECT_TRUE(eventually([&] { return !state->is_player_here(welcome.player); }));
}

// A client whose flow-control window stays full takes nothing the server
// sends; it loses its place once its stream has not moved for the stall
// limit, while one that reads what it is sent stays.
TEST_F(Endpoint, AClientThatStopsReadingIsDroppedAndItsPlaceFreed) {
  SharedTables tables = world_tables();
  tables.player_limit = 2;
  state = testing::make_state(std::move(tables));
  options.connection.stall_limit = 300ms;
  options.transport.send_buffer = 16u << 10;
  start();
  transport::TransportOptions narrow;
  narrow.receive_window = 16u << 10;
  QuicPlayer stuck = player(narrow);
  ASSERT_TRUE(log_in_and_join(stuck, 1, "Alice"));
  QuicPlayer reading = player();
  ASSERT_TRUE(log_in_and_join(reading, 2, "Bob"));
  std::atomic<size_t> chats_read{0};
  auto reader = std::async(std::launch::async, [&] {
    while (auto m = reading.protocol->read()) {
      if (std::holds_alternative<S::Chat>(m->value)) ++chats_read;
    }
  });

  // More than the stuck client's window and the server's send buffer together.
  constexpr size_t kChats = 64;
  for (size_t i = 0; i < kChats; ++i) state->broadcast(S::Chat{std::nullopt, std::string(1000, 'x')});
  auto ended = stuck.connection().wait_closed_for(30s);
  ASSERT_TRUE(ended) << "a client that stopped reading kept its place";
  EXPECT_EQ(ended->reason, kBroadcastLagText) << ended->to_string();
  EXPECT_TRUE(eventually([&] { return state->connected_players().size() == 1; }));

  // Its place is free: a third player fills the limit of two.
  QuicPlayer next = player();
  EXPECT_TRUE(log_in_and_join(next, 3, "Carol"));
  EXPECT_TRUE(eventually([&] { return chats_read.load() >= kChats; }));
  EXPECT_FALSE(reading.connection().wait_closed_for(0ms));
  reading.connection().close(0, "bye");
  reader.wait();
}

TEST_F(Endpoint, ShutdownClosesEveryClientWithTheReasonThenJoins) {
  start();
  QuicPlayer in_world = player();
  ASSERT_TRUE(log_in_and_join(in_world, 1, "Alice"));
  QuicPlayer waiting = player();
  waiting.protocol->send(M::Hello{wire::PROTOCOL_VERSION, test_key(2).pub.bytes(), "Carol"});
  ASSERT_TRUE(waiting.protocol->read());
  const transport::SocketAddress address = network->local_addr();

  state->sim->stop = true;
  EXPECT_FALSE(network->shutdown()) << "no panic";
  for (QuicPlayer* p : {&in_world, &waiting}) {
    auto closed = p->connection().wait_closed_for(5s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, transport::CloseInfo::Kind::Application);
    EXPECT_TRUE(closed->by_peer);
    EXPECT_EQ(closed->code, 0u);
    EXPECT_EQ(closed->reason, "server shutting down");
  }
  EXPECT_EQ(state.use_count(), 1) << "the network side let go of the shared state";
  EXPECT_FALSE(network->shutdown()) << "a second shutdown joins nothing";

  // Nobody answers on the port any more.
  transport::TransportOptions impatient;
  impatient.handshake_timeout = 300ms;
  transport::ClientConfig config;
  config.transport = impatient;
  config.verify_certificate = [](std::span<const uint8_t>) { return true; };
  EXPECT_FALSE(transport::Client::connect("127.0.0.1", address.port(), config).ok());
}

TEST_F(Endpoint, AConnectionAfterTheStopFlagIsRefusedAndTheThreadEnds) {
  start();
  QuicPlayer p = player();
  ASSERT_TRUE(log_in_and_join(p, 1, "Alice"));

  state->sim->stop = true;
  auto late = connect();
  ASSERT_FALSE(late.ok());
  ASSERT_EQ(late.error().kind, transport::TransportError::Kind::Handshake) << late.error().message();
  EXPECT_EQ(late.error().close.kind, transport::CloseInfo::Kind::Transport);
  EXPECT_EQ(late.error().close.code, 0x2u) << "CONNECTION_REFUSED";
  // The refusal also stops the endpoint: the client in the world is told why.
  auto closed = p.connection().wait_closed_for(5s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->reason, "server shutting down");
  EXPECT_FALSE(network->shutdown());
}

TEST_F(Endpoint, TasksOnTheRuntimeRunUntilShutdownThenGoWithIt) {
  std::promise<void> ran;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  auto started = NetworkThread::start(options, certificate(), state, [&](asio::io_context& io) {
    asio::post(io, [&ran] { ran.set_value(); });
    // Never fires: only destroying the runtime lets go of what it holds.
    auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::hours(1));
    timer->async_wait([timer, held = std::move(held)](const std::error_code&) {});
  });
  ASSERT_TRUE(started.ok());
  ran.get_future().wait();
  EXPECT_FALSE(watch.expired());
  EXPECT_FALSE(started.value().shutdown());
  EXPECT_TRUE(watch.expired());
}

TEST_F(Endpoint, StartFailsOnATakenPortOrAnUnusableKey) {
  start();
  NetworkOptions same = options;
  same.bind_addr = network->local_addr();
  auto second = NetworkThread::start(same, certificate(), testing::make_state());
  ASSERT_FALSE(second.ok());
  const Error error = second.error().to_error();
  EXPECT_EQ(error.message(), "could not bind " + network->local_addr().to_string());
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_FALSE(error.cause()->message().empty()) << "the OS error";

  // The first server is unharmed.
  QuicPlayer p = player();
  EXPECT_TRUE(log_in_and_join(p, 3, "Dan"));

  ServerCertificate broken = certificate();
  broken.key = {0x30, 0x03, 0x02, 0x01, 0x00};
  auto tls = NetworkThread::start(options, broken, testing::make_state());
  ASSERT_FALSE(tls.ok());
  EXPECT_EQ(tls.error().to_error().message(), "could not configure TLS from the server certificate");
  EXPECT_NE(tls.error().to_error().cause(), nullptr);
}

TEST_F(Endpoint, APeerThatNeverOpensItsStreamIsSentAwayAtTheLoginDeadline) {
  options.connection.login_deadline = 200ms;
  start();
  transport::TransportOptions quiet;
  quiet.keep_alive = 0ms;
  auto silent = connect(std::string(transport::kAlpn), quiet);
  ASSERT_TRUE(silent.ok());
  auto closed = silent.value().connection().wait_closed_for(10s);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->by_peer);
  EXPECT_EQ(closed->reason, kLoginTimeoutText);
}

// Before the join nothing from the server keeps a connection alive, so a
// silent peer runs into the idle timeout; a silent player in the world stays.
TEST_F(Endpoint, AJoinedClientGetsWhatComesWhileItsConnectionRestsAndItsKick) {
  start();
  QuicPlayer p = player();
  auto burst = p.protocol->login(test_key(3), "Carol", certificate().fingerprint);
  ASSERT_FALSE(burst.empty());
  p.protocol->send(M::JoinWorld{});
  auto joined = p.protocol->read();
  ASSERT_TRUE(joined && std::holds_alternative<S::Joined>(joined->value));
  const PlayerUuid me = std::get<S::Joined>(joined->value).player;
  // The next message that is not the player's own state.
  const auto next_news = [&]() -> std::optional<S> {
    // Twenty steps' states at most: what is awaited comes within a step.
    for (int i = 0; i < 20; ++i) {
      auto m = p.protocol->read();
      if (!m || !std::holds_alternative<S::PlayerState>(m->value)) return m;
    }
    return std::nullopt;
  };
  const auto chat_text = [](const std::optional<S>& m) {
    const auto* chat = m ? std::get_if<S::Chat>(&m->value) : nullptr;
    return chat ? chat->text : std::string("<") + (m ? std::string(m->name()) : "nothing") + ">";
  };
  // Skip what the join sent.
  for (int slots = 0; slots < 2;) {
    auto m = next_news();
    ASSERT_TRUE(m);
    if (std::holds_alternative<S::ViewSlots>(m->value)) ++slots;
  }

  // Each comes after several steps in which nothing came: a quiet channel is
  // not looked at, so each of these must wake the connection itself.
  for (const std::string text : {"first", "second"}) {
    std::this_thread::sleep_for(200ms);
    state->broadcast(S::Chat{std::nullopt, text});
    EXPECT_EQ(chat_text(next_news()), text);
  }
  std::this_thread::sleep_for(200ms);
  p.protocol->send(M::ViewDistance{2, 1});
  auto granted = next_news();
  ASSERT_TRUE(granted && std::holds_alternative<S::GrantedViewDistance>(granted->value)) << chat_text(granted);

  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(state->broadcast_kick(me, "enough"));
  auto rejected = next_news();
  ASSERT_TRUE(rejected && std::holds_alternative<S::Rejected>(rejected->value)) << chat_text(rejected);
  EXPECT_EQ(std::get<S::Rejected>(rejected->value).reason, (wire::RejectReason{wire::RejectReason::Kicked{"enough"}}));
  EXPECT_TRUE(p.connection().wait_closed_for(5s));
}

TEST_F(Endpoint, ASilentPeerIsKeptOnlyOnceInTheWorld) {
  options.transport.idle_timeout = 400ms;
  options.transport.keep_alive = 50ms;
  start();
  transport::TransportOptions silent;
  silent.keep_alive = 0ms;

  QuicPlayer before = player(silent);
  before.protocol->send(M::Hello{wire::PROTOCOL_VERSION, test_key(1).pub.bytes(), "Alice"});
  ASSERT_TRUE(before.protocol->read());
  auto ended = before.connection().wait_closed_for(10s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, transport::CloseInfo::Kind::IdleTimeout) << ended->to_string();

  QuicPlayer joined = player(silent);
  ASSERT_TRUE(log_in_and_join(joined, 2, "Bob"));
  EXPECT_FALSE(joined.connection().wait_closed_for(2s)) << "several idle timeouts passed";
}

}  // namespace
}  // namespace varnok
