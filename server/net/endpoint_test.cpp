#include "server/net/endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>

#include "core/cells.h"
#include "core/log.h"
#include "core/modload/test_mods.h"
#include "core/transport/byte_stream.h"
#include "server/net/connection_quic.h"
#include "server/net/content_budget.h"
#include "server/net/content_slices.h"
#include "server/net/testing/protocol_client.h"
#include "server/state/test_support.h"

namespace varnok {

class ContentIndex;

namespace content::testing {
// From the content slice tests: an index of one mod per content, and the
// contents' hashes in order.
std::shared_ptr<const ContentIndex> index_of(const std::filesystem::path& root, const std::vector<std::string>& contents,
                                             std::vector<std::array<uint8_t, 32>>& hashes);
}  // namespace content::testing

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

  // From the loopback address `local`, as a peer on another network would come.
  Result<transport::Client, transport::TransportError> connect_from(const std::string& local) {
    transport::ClientConfig config;
    config.local = *transport::SocketAddress::parse(local + ":0");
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

  // Leaving gives the place back, and the log says who left as it said who came.
  EXPECT_TRUE(capture.with_message("player left").empty());
  p.protocol->send(M::Disconnect{});
  EXPECT_TRUE(p.connection().wait_closed_for(5s));
  EXPECT_TRUE(eventually([&] { return !state->is_player_here(welcome.player); }));
  ASSERT_TRUE(eventually([&] { return !capture.with_message("player left").empty(); }));
  auto left = capture.with_message("player left");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].level, log::Level::Info);
  EXPECT_EQ(left[0].target, logged[0].target);
  EXPECT_EQ(left[0].field("player"), "Bob");
  EXPECT_EQ(left[0].field("uuid"), logged[0].field("uuid"));
  EXPECT_FALSE(left[0].field("uuid")->empty());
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

// A joined client that never reads, in a quiet world: the little the server
// sends (the player's own state every step) fills its receive window, and
// from then on the stall clock runs, however small the backlog. 30 s on it
// later the client is dropped, named in the log, and its place is free.
TEST_F(Endpoint, AClientThatNeverReadsInAQuietWorldIsDroppedThirtySecondsAfterItsWindowFilled) {
  SharedTables tables = world_tables();
  tables.player_limit = 1;
  state = testing::make_state(std::move(tables));
  // The stall clock stands still but for the test's moves.
  std::atomic<int64_t> ahead_ms{0};
  const auto base = std::chrono::steady_clock::now();
  options.connection.clock = [&ahead_ms, base] { return base + std::chrono::milliseconds(ahead_ms.load()); };
  log::Capture capture;
  start();
  transport::TransportOptions narrow;
  narrow.receive_window = 2u << 10;
  QuicPlayer stuck = player(narrow);
  ASSERT_TRUE(log_in_and_join(stuck, 1, "Alice"));
  const auto held = [&] { return !capture.with_message("the client's flow control holds the stream").empty(); };
  for (int i = 0; i < 3000 && !held(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(held()) << "the window never filled";

  ahead_ms = 29'999;
  EXPECT_FALSE(stuck.connection().wait_closed_for(500ms)) << "dropped before the stall limit";
  ahead_ms = 30'000;
  auto ended = stuck.connection().wait_closed_for(10s);
  ASSERT_TRUE(ended) << "a client that stopped reading kept its place";
  EXPECT_EQ(ended->reason, kBroadcastLagText) << ended->to_string();
  auto dropped = capture.with_message("dropped a client that stopped reading its stream");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].field("player"), "Alice");
  auto joined = capture.with_message("player joined");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(dropped[0].field("uuid"), joined[0].field("uuid"));
  EXPECT_FALSE(dropped[0].field("uuid")->empty());
  EXPECT_TRUE(dropped[0].field("remote"));

  EXPECT_TRUE(eventually([&] { return state->connected_players().empty(); }));
  // A player dropped by the server has left as much as one who said goodbye.
  ASSERT_TRUE(eventually([&] { return capture.with_message("player left").size() == 1; }));
  EXPECT_EQ(capture.with_message("player left")[0].field("uuid"), joined[0].field("uuid"));
  QuicPlayer next = player();
  EXPECT_TRUE(log_in_and_join(next, 2, "Bob")) << "the place stayed taken";
}

// A client floods placements and uses that no tick takes: past its share
// every one is refused, and the log says so once at the first, then once an
// interval on the connection's clock with the count, the player and the
// address, however many were refused. Another player's requests still land.
TEST_F(Endpoint, RefusedRequestsAreLoggedOnceAnIntervalWithTheirCount) {
  std::atomic<int64_t> ahead_ms{0};
  const auto base = std::chrono::steady_clock::now();
  options.connection.clock = [&ahead_ms, base] { return base + std::chrono::milliseconds(ahead_ms.load()); };
  options.connection.warning_interval = 10s;
  log::Capture capture;
  start();
  QuicPlayer flooder = player();
  ASSERT_TRUE(log_in_and_join(flooder, 1, "Mallory"));
  QuicPlayer bystander = player();
  ASSERT_TRUE(log_in_and_join(bystander, 2, "Bea"));
  // Everything a client sent before a view distance has been handled once
  // the grant for it comes back.
  std::atomic<int> flooder_grants{0}, bystander_grants{0};
  const auto read_counting_grants = [](QuicPlayer& p, std::atomic<int>& grants) {
    while (auto m = p.protocol->read()) {
      if (std::holds_alternative<S::GrantedViewDistance>(m->value)) ++grants;
    }
  };
  auto reader = std::async(std::launch::async, [&] { read_counting_grants(flooder, flooder_grants); });
  auto bystander_reader = std::async(std::launch::async, [&] { read_counting_grants(bystander, bystander_grants); });
  const auto settled = [&](QuicPlayer& p, std::atomic<int>& grants) {
    const int before = grants.load();
    p.protocol->send(M::ViewDistance{2, 1});
    return eventually([&] { return grants.load() > before; });
  };

  constexpr size_t kFlood = 3000;
  struct Kind {
    std::string_view warning;
    M message;
  };
  const Kind kinds[] = {{kPlacementRefusedText, M::Place{BlockPos{1, 2, 3}, 1, 0, {}, std::nullopt, {}}},
                        {kUseRefusedText, M::Use{BlockPos{1, 2, 3}}}};
  const auto lines = [&](std::string_view warning) { return capture.with_message(warning); };
  const auto counted = [&](std::string_view warning) {
    uint64_t total = 0;
    for (const log::Event& e : lines(warning)) total += std::stoull(e.field("count").value_or("0"));
    return total;
  };
  const size_t share = kRequestShare.queued;
  for (const Kind& kind : kinds) {
    for (size_t i = 0; i < kFlood; ++i) flooder.protocol->send(kind.message);
  }
  ASSERT_TRUE(eventually([&] { return lines(kUseRefusedText).size() == 1; })) << "the first refusal is said at once";
  // The bystander's requests are not refused on the flooder's account.
  bystander.protocol->send(kinds[0].message);
  bystander.protocol->send(kinds[1].message);
  ASSERT_TRUE(settled(flooder, flooder_grants));
  ASSERT_TRUE(settled(bystander, bystander_grants));
  EXPECT_EQ(state->placements.size(), share + 1);
  EXPECT_EQ(state->uses.size(), share + 1);
  for (const Kind& kind : kinds) {
    auto said = lines(kind.warning);
    ASSERT_EQ(said.size(), 1u) << kind.warning;
    EXPECT_EQ(said[0].field("count"), "1");
    EXPECT_EQ(said[0].field("player"), "Mallory");
    EXPECT_FALSE(said[0].field("uuid").value_or("").empty());
    EXPECT_FALSE(said[0].field("remote").value_or("").empty());
  }

  ahead_ms = 9'999;
  // A few steps of the connection pass.
  ASSERT_TRUE(settled(flooder, flooder_grants));
  ASSERT_TRUE(settled(flooder, flooder_grants));
  for (const Kind& kind : kinds) EXPECT_EQ(lines(kind.warning).size(), 1u) << "said again within the interval";
  ahead_ms = 10'000;
  for (const Kind& kind : kinds) {
    ASSERT_TRUE(eventually([&] { return lines(kind.warning).size() == 2; })) << kind.warning;
    EXPECT_EQ(counted(kind.warning), kFlood - share) << "every refusal is counted once";
  }
  for (const Kind& kind : kinds) {
    for (size_t i = 0; i < 10; ++i) flooder.protocol->send(kind.message);
  }
  ASSERT_TRUE(settled(flooder, flooder_grants));
  for (const Kind& kind : kinds) EXPECT_EQ(lines(kind.warning).size(), 2u);
  // The connection's end says what it still held.
  flooder.connection().close(0, "bye");
  reader.wait();
  for (const Kind& kind : kinds) {
    ASSERT_TRUE(eventually([&] { return lines(kind.warning).size() == 3; })) << kind.warning;
    EXPECT_EQ(counted(kind.warning), kFlood - share + 10);
  }
  bystander.connection().close(0, "bye");
  bystander_reader.wait();
}

// A connection stops pushing a request kind once its share is full, until
// the tick takes the queue; an action nobody registered is refused on its
// own and costs the registered ones after it nothing.
TEST_F(Endpoint, AFullShareIsRefusedUntilTheTickTakesTheQueueAndAnUnknownActionCostsNothing) {
  SharedTables tables = world_tables();
  tables.join.actions.push_back({"m:jump", "", "m", ""});
  state = testing::make_state(std::move(tables));
  start();
  QuicPlayer p = player();
  ASSERT_TRUE(log_in_and_join(p, 1, "Alice"));
  std::atomic<int> grants{0};
  auto reader = std::async(std::launch::async, [&] {
    while (auto m = p.protocol->read()) {
      if (std::holds_alternative<S::GrantedViewDistance>(m->value)) ++grants;
    }
  });
  const auto settled = [&] {
    const int before = grants.load();
    p.protocol->send(M::ViewDistance{2, 1});
    return eventually([&] { return grants.load() > before; });
  };
  for (int i = 0; i < 100; ++i) p.protocol->send(M::Action{"m:fly", true});
  p.protocol->send(M::Action{"m:jump", true});
  ASSERT_TRUE(settled());
  EXPECT_EQ(state->actions.size(), 1u);

  const size_t share = kRequestShare.queued;
  for (size_t i = 0; i < 2 * share; ++i) p.protocol->send(M::Action{"m:jump", i % 2 == 0});
  ASSERT_TRUE(settled());
  auto taken = state->take_actions();
  EXPECT_EQ(taken.requests.size(), share);
  ASSERT_EQ(taken.refused.size(), 1u);
  EXPECT_EQ(taken.refused.begin()->second, 1u) << "the rest was refused without the queue";
  // Once the queue was taken the next push goes through, and hands over
  // what the connection refused meanwhile.
  p.protocol->send(M::Action{"m:jump", true});
  ASSERT_TRUE(settled());
  taken = state->take_actions();
  EXPECT_EQ(taken.requests.size(), 1u);
  ASSERT_EQ(taken.refused.size(), 1u);
  EXPECT_EQ(taken.refused.begin()->second, share);
  p.connection().close(0, "bye");
  reader.wait();
}

// Reshaping a view walks every position of its areas: a peer that asks for
// another distance with every message gets one reshape in so many steps, the
// last it asked for, while asking for the distance it holds drops the one
// waiting and is only confirmed by a step.
TEST_F(Endpoint, AViewDistanceFlipFlopReshapesTheViewOnlyOnceInAWhile) {
  struct Case {
    std::chrono::milliseconds step_period;
    bool steps_during_flood;
  };
  for (const Case& c : {Case{std::chrono::hours(1), false}, Case{50ms, true}}) {
    SCOPED_TRACE(c.step_period.count());
    options.connection.step_period = c.step_period;
    network.reset();
    state = testing::make_state(world_tables());
    start();
    QuicPlayer p = player();
    ASSERT_TRUE(log_in_and_join(p, 1, "Mallory"));
    using Grant = std::array<uint8_t, 2>;
    int all_states = 0;
    // The next grant, after at most `states` of the player's states.
    const auto next_grant = [&](int states = 1000) -> std::optional<Grant> {
      for (int seen = 0; seen <= states;) {
        auto m = p.protocol->read();
        if (!m) return std::nullopt;
        if (const auto* g = std::get_if<S::GrantedViewDistance>(&m->value)) return Grant{g->horizontal, g->vertical};
        if (std::holds_alternative<S::PlayerState>(m->value)) ++seen, ++all_states;
      }
      return std::nullopt;
    };
    ASSERT_EQ(next_grant(), (Grant{4, 2})) << "the join's own";
    p.protocol->send(M::ViewDistance{1, 1});
    ASSERT_EQ(next_grant(), (Grant{1, 1}));
    // The step that follows the join has passed.
    while (all_states == 0) {
      auto m = p.protocol->read();
      ASSERT_TRUE(m);
      if (std::holds_alternative<S::PlayerState>(m->value)) ++all_states;
    }

    const Grant flips[] = {{2, 1}, {3, 2}, {4, 1}, {2, 2}};
    constexpr int kFlood = 400;
    for (int i = 0; i < kFlood; ++i) {
      const Grant& g = flips[i % 4];
      p.protocol->send(M::ViewDistance{g[0], g[1]});
    }
    if (!c.steps_during_flood) {
      // No step comes: every change after the first waited, and asking for
      // the held distance drops the one waiting without a word; the goodbye
      // after it is handled after it, so the connection's end shows nothing
      // came.
      p.protocol->send(M::ViewDistance{1, 1});
      p.protocol->send(M::Disconnect{});
      EXPECT_EQ(next_grant(), std::nullopt) << "a reshape or an answer without a step";
    } else {
      // The step that ends the pause applies the last change asked for by
      // then: the flood's own last one is granted.
      p.protocol->send(M::ViewDistance{3, 1});
      std::optional<Grant> g;
      while ((g = next_grant(40)) && *g != Grant{3, 1}) {
      }
      EXPECT_EQ(g, (Grant{3, 1}));
    }
    p.connection().close(0, "bye");
  }
}

// Asking again for the distance one holds changes nothing: however many such
// asks come, the peer hears its grant at most once a step, and never without one.
TEST_F(Endpoint, AsksForTheHeldDistanceAreAnsweredAtMostOnceAStep) {
  struct Case {
    const char* name;
    std::chrono::milliseconds step_period;
    int asks;
  };
  for (const Case& c : {Case{"steps pass", 50ms, 3000}, Case{"no step", std::chrono::hours(1), 300}}) {
    SCOPED_TRACE(c.name);
    options.connection.step_period = c.step_period;
    network.reset();
    state = testing::make_state(world_tables());
    start();
    QuicPlayer p = player();
    ASSERT_TRUE(log_in_and_join(p, 1, "Mallory"));
    int grants = 0, states = 0;
    const auto read_one = [&] {
      auto m = p.protocol->read();
      if (!m) return false;
      if (std::holds_alternative<S::GrantedViewDistance>(m->value)) ++grants;
      if (std::holds_alternative<S::PlayerState>(m->value)) ++states;
      return true;
    };
    // The join's own grant and the step that came with it.
    while (grants == 0 || states == 0) ASSERT_TRUE(read_one());
    grants = 0;
    states = 0;
    for (int i = 0; i < c.asks; ++i) p.protocol->send(M::ViewDistance{4, 2});
    if (c.step_period.count() < 1000) {
      // Each step says at most one grant; the step that follows the asks says it.
      while (grants == 0 || states < 5) ASSERT_TRUE(read_one());
      EXPECT_LE(grants, states + 1) << "asks " << c.asks;
    } else {
      // The goodbye is handled after the asks: nothing came before the end.
      p.protocol->send(M::Disconnect{});
      while (read_one()) {
      }
      EXPECT_EQ(grants, 0);
    }
    p.connection().close(0, "bye");
  }
}

// A view distance and a content request are the connection's own to serve:
// a flood of them never waits for the identity registry, whose lock every
// login and the tick's identity phase take.
TEST_F(Endpoint, ViewDistancesAndContentRequestsNeverWaitForTheIdentityRegistry) {
  start();
  QuicPlayer p = player();
  ASSERT_TRUE(log_in_and_join(p, 1, "Mallory"));
  std::atomic<int> grants{0}, last_vertical{0};
  auto reader = std::async(std::launch::async, [&] {
    while (auto m = p.protocol->read()) {
      if (const auto* g = std::get_if<S::GrantedViewDistance>(&m->value); g && g->horizontal == 2) {
        ++grants;
        last_vertical = g->vertical;
      }
    }
  });
  constexpr int kFlood = 200;
  {
    auto registry = state->identity_registry.lock_ignoring_poison();
    for (int i = 0; i < kFlood; ++i) {
      p.protocol->send(M::ContentRequest{std::vector<wire::Bytes32>(8)});
      p.protocol->send(M::ViewDistance{2, 1});
    }
    // Asking for the held distance is confirmed at a step; the last ask is
    // answered only once everything before it was handled.
    p.protocol->send(M::ViewDistance{2, 2});
    EXPECT_TRUE(eventually([&] { return last_vertical.load() == 2; })) << grants.load() << " granted";
  }
  p.connection().close(0, "bye");
  reader.wait();
}

// Each key change checks a signature with the identity registry's lock held:
// a player's key changes are taken one in so many steps, and those between
// are dropped without the registry, in one counted warning.
TEST_F(Endpoint, KeyChangesAreTakenOnlyOnceInAWhileAndTheRestCounted) {
  // The warning interval never passes: what was dropped is said at the end.
  const auto base = std::chrono::steady_clock::now();
  options.connection.clock = [base] { return base; };
  log::Capture capture;
  start();
  QuicPlayer p = player();
  ASSERT_TRUE(log_in_and_join(p, 1, "Mallory"));
  const testing::TestKey mine = test_key(1), added = test_key(9);
  const auto add_key = [&](bool signed_right) {
    M::AddKey request;
    request.new_key = added.pub.bytes();
    request.signer_key = mine.pub.bytes();
    if (signed_right) {
      PlayerUuid uuid = *state->identity_registry.lock_ignoring_poison()->uuid_for_key(mine.pub);
      request.signature.bytes = mine.sign(identity::add_key_message(uuid, added.pub, std::nullopt));
    }
    return request;
  };
  // The refusals that came back before the grant of a view distance, which
  // is handled after everything sent before it; and the states on the way.
  const auto refusals_then_grant = [&](int& states) {
    p.protocol->send(M::ViewDistance{2, 1});
    int refusals = 0;
    while (auto m = p.protocol->read()) {
      // The join's own grant is for the server's distance.
      if (const auto* g = std::get_if<S::GrantedViewDistance>(&m->value); g && g->horizontal == 2) return refusals;
      if (std::holds_alternative<S::Rejected>(m->value)) ++refusals;
      if (std::holds_alternative<S::PlayerState>(m->value)) ++states;
    }
    ADD_FAILURE() << "the connection ended";
    return refusals;
  };
  const auto counted = [&] {
    uint64_t total = 0;
    for (const log::Event& e : capture.with_message(kKeyChangeRefusedText))
      total += std::stoull(e.field("count").value_or("0"));
    return total;
  };

  constexpr int kFlood = 500;
  for (int i = 0; i < kFlood; ++i) p.protocol->send(add_key(false));
  int states = 0;
  EXPECT_EQ(refusals_then_grant(states), 1) << "only the first was checked";
  ASSERT_EQ(capture.with_message(kKeyChangeRefusedText).size(), 1u) << "the first drop is said at once";
  EXPECT_EQ(capture.with_message(kKeyChangeRefusedText)[0].field("player"), "Mallory");

  // Once the pause is over a key change is taken again.
  while (states <= 20) {
    auto m = p.protocol->read();
    ASSERT_TRUE(m);
    if (std::holds_alternative<S::PlayerState>(m->value)) ++states;
  }
  p.protocol->send(add_key(true));
  EXPECT_EQ(refusals_then_grant(states), 0);
  EXPECT_TRUE(state->identity_registry.lock_ignoring_poison()->uuid_for_key(added.pub)) << "the key was added";

  p.connection().close(0, "bye");
  EXPECT_TRUE(eventually([&] { return counted() == kFlood - 1; })) << counted();
}

// Each content is served once a connection, so a request that asks nothing
// new is passed over without a word: repeating one fills no log.
TEST_F(Endpoint, RepeatedContentRequestsAreServedOnceAndLoggedOnce) {
  TempDir dir;
  std::vector<std::array<uint8_t, 32>> hashes;
  SharedTables tables = world_tables();
  tables.content_index = content::testing::index_of(dir.path(), {"a picture", "a sound"}, hashes);
  state = testing::make_state(std::move(tables));
  log::Capture capture;
  start();
  QuicPlayer p = player();
  ASSERT_TRUE(log_in_and_join(p, 1, "Mallory"));
  const wire::Bytes32 unknown{};
  for (int i = 0; i < 300; ++i) {
    p.protocol->send(M::ContentRequest{{hashes[0], unknown}});
    p.protocol->send(M::ContentRequest{});
  }
  p.protocol->send(M::ContentRequest{{hashes[1], hashes[0]}});
  p.protocol->send(M::ViewDistance{2, 1});
  std::map<wire::Bytes32, int> slices;
  bool granted = false;
  while (!granted || slices.size() < 2) {
    auto m = p.protocol->read();
    ASSERT_TRUE(m);
    if (const auto* chunk = std::get_if<S::ContentChunk>(&m->value)) ++slices[chunk->hash];
    // The join's own grant is for the server's distance.
    if (const auto* g = std::get_if<S::GrantedViewDistance>(&m->value); g && g->horizontal == 2) granted = true;
  }
  EXPECT_EQ(slices[hashes[0]], 1);
  EXPECT_EQ(slices[hashes[1]], 1);
  const auto said = capture.with_message("content requested");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].field("accepted"), "1");
  EXPECT_EQ(said[1].field("asked"), "2");
  EXPECT_EQ(said[1].field("accepted"), "1");
  p.connection().close(0, "bye");
}

// Content is charged to the network the peer came from, over time on the
// server's clock: a puller that reconnects again and again, each time with
// a fresh connection and a fresh identity, is held to its network's one
// bucket, and gets more only as the clock moves on. Another network has a
// bucket of its own.
TEST_F(Endpoint, AReconnectingContentPullerIsHeldToItsNetworksBudget) {
  TempDir dir;
  std::vector<std::array<uint8_t, 32>> hashes;
  SharedTables tables = world_tables();
  // Each exactly one slice.
  const std::string slice(content::kSliceSize - 1, 'x');
  tables.content_index = content::testing::index_of(dir.path(), {slice + "a", slice + "b", slice + "c"}, hashes);
  state = testing::make_state(std::move(tables));
  auto now = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(std::chrono::steady_clock::now());
  options.connection.clock = [now] { return now->load(); };
  const uint64_t one = content::kSliceSize;
  auto budget = std::make_shared<content::NetworkBudget>(
      content::NetworkBudget::Limits{.burst = 2 * one + one / 2, .per_second = one, .networks = 16});
  options.connection.content_budget = budget;
  log::Capture capture;
  start();
  uint8_t next_key = 10;
  // The slices one visit is sent over a few steps of its connection.
  const auto visit = [&](std::optional<std::string> from) {
    auto connected = from ? connect_from(*from) : connect();
    if (!connected.ok()) panic("could not connect: " + connected.error().message());
    QuicPlayer p(std::move(connected).value());
    int slices = 0;
    if (!log_in_and_join(p, next_key++, "Puller")) {
      ADD_FAILURE() << "could not join";
      return slices;
    }
    p.protocol->send(M::ContentRequest{{hashes[0], hashes[1], hashes[2]}});
    for (int steps = 0; steps < 6;) {
      auto m = p.protocol->read();
      if (!m) break;
      if (std::holds_alternative<S::ContentChunk>(m->value)) ++slices;
      if (std::holds_alternative<S::PlayerState>(m->value)) ++steps;
    }
    p.connection().close(0, "bye");
    EXPECT_TRUE(eventually([&] { return state->connected_players().empty(); }));
    return slices;
  };
  EXPECT_EQ(visit(std::nullopt), 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(visit(std::nullopt), 0) << "reconnect " << i;
  EXPECT_EQ(visit("127.0.5.1"), 2) << "another network";
  *now = now->load() + std::chrono::seconds(1);
  EXPECT_EQ(visit(std::nullopt), 1);
  EXPECT_EQ(visit(std::nullopt), 0);
  EXPECT_FALSE(capture.with_message(kContentHeldText).empty());
}

// Connections that come and go at every stage (before their stream, while
// logging in, in the world) give their tasks' memory back as they end,
// though the clock still holds an arming of each for the login deadline an
// hour away.
TEST_F(Endpoint, ConnectionsThatCameAndWentLeaveNoTaskInMemory) {
  options.connection.login_deadline = std::chrono::hours(1);
  options.connection.stall_limit = std::chrono::hours(1);
  start();
  const std::size_t at_rest = QuicConnectionTasks::tasks_in_memory();
  enum class Stage { BeforeItsStream, LoggingIn, InTheWorld };
  const Stage stages[] = {Stage::BeforeItsStream, Stage::LoggingIn, Stage::InTheWorld};
  uint8_t key = 40;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<QuicPlayer>> here;
    std::vector<transport::Client> bare;
    for (const Stage stage : stages) {
      for (int i = 0; i < 3; ++i) {
        auto connected = connect_from("127.0." + std::to_string(60 + 3 * round + i) + ".1");
        ASSERT_TRUE(connected.ok()) << connected.error().message();
        if (stage == Stage::BeforeItsStream) {
          bare.push_back(std::move(connected).value());
          continue;
        }
        here.push_back(std::make_unique<QuicPlayer>(std::move(connected).value()));
        QuicPlayer& p = *here.back();
        if (stage == Stage::LoggingIn) {
          p.protocol->send(M::Hello{wire::PROTOCOL_VERSION, test_key(key++).pub.bytes(), "Visitor"});
          ASSERT_TRUE(p.protocol->read()) << "no challenge";
        } else {
          ASSERT_TRUE(log_in_and_join(p, key++, "Visitor" + std::to_string(i)));
        }
      }
    }
    EXPECT_TRUE(eventually([&] { return QuicConnectionTasks::tasks_in_memory() == at_rest + 9; }))
        << QuicConnectionTasks::tasks_in_memory() - at_rest << " of 9 tasks";
    for (auto& client : bare) client.connection().close(0, "bye");
    for (auto& p : here) p->connection().close(0, "bye");
    EXPECT_TRUE(eventually([&] { return QuicConnectionTasks::tasks_in_memory() == at_rest; }))
        << QuicConnectionTasks::tasks_in_memory() - at_rest << " tasks still in memory after round " << round;
    EXPECT_EQ(network->waiting_to_join(), 0u);
    EXPECT_TRUE(eventually([&] { return state->connected_players().empty(); }));
  }
}

// Pullers on several networks ask for more content than a connection may
// have unacknowledged, and leave with the push under way: once they are
// gone, nothing the push held stays, neither their tasks nor the
// connection records whose send queues held the slices.
TEST_F(Endpoint, NothingAContentPushHeldStaysOnceItsPullersHaveLeft) {
  TempDir dir;
  std::vector<std::array<uint8_t, 32>> hashes;
  SharedTables tables = world_tables();
  // Bytes that do not compress: each item two whole slices on the wire.
  const auto noise = [](char seed) {
    std::string out(2 * content::kSliceSize, '\0');
    uint32_t x = static_cast<uint8_t>(seed) * 2654435761u + 1;
    for (char& c : out) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    return out;
  };
  tables.content_index = content::testing::index_of(dir.path(), {noise('a'), noise('b'), noise('c')}, hashes);
  state = testing::make_state(std::move(tables));
  options.connection.login_deadline = std::chrono::hours(1);
  options.connection.stall_limit = std::chrono::hours(1);
  start();
  const std::size_t tasks_at_rest = QuicConnectionTasks::tasks_in_memory();
  const std::size_t records_at_rest = transport::connection_records();
  {
    std::vector<std::unique_ptr<QuicPlayer>> pullers;
    uint8_t key = 60;
    for (const char* from : {"127.0.0.1", "127.0.7.1", "127.0.7.2", "127.0.8.1"}) {
      auto connected = connect_from(from);
      ASSERT_TRUE(connected.ok()) << connected.error().message();
      pullers.push_back(std::make_unique<QuicPlayer>(std::move(connected).value()));
      QuicPlayer& p = *pullers.back();
      ASSERT_TRUE(log_in_and_join(p, key++, "Puller"));
      p.protocol->send(M::ContentRequest{{hashes[0], hashes[1], hashes[2]}});
      // Leaves once the push has begun, with the rest of it on its way.
      for (;;) {
        auto m = p.protocol->read();
        ASSERT_TRUE(m) << "no content came";
        if (std::holds_alternative<S::ContentChunk>(m->value)) break;
      }
    }
    EXPECT_GT(transport::connection_records(), records_at_rest);
    for (auto& p : pullers) p->connection().close(0, "bye");
  }
  EXPECT_TRUE(eventually([&] { return QuicConnectionTasks::tasks_in_memory() == tasks_at_rest; }))
      << QuicConnectionTasks::tasks_in_memory() - tasks_at_rest << " tasks still in memory";
  EXPECT_TRUE(eventually([&] { return transport::connection_records() == records_at_rest; }))
      << transport::connection_records() - records_at_rest << " connection records still held";
  EXPECT_TRUE(eventually([&] { return state->connected_players().empty(); }));
}

// Blocks by chunk as a chunk blob of the test's own: (x, y, z, material) in
// sequence, each a 32-bit little-endian number.
using Blocks = std::map<BlockPos, uint16_t>;

std::vector<uint8_t> encode_blocks(const Blocks& blocks) {
  std::vector<uint8_t> out;
  for (const auto& [pos, material] : blocks) {
    for (int32_t v : {pos.x, pos.y, pos.z, int32_t{material}}) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    }
  }
  return out;
}

Blocks decode_blocks(const std::vector<uint8_t>& blob) {
  Blocks out;
  const auto at = [&](size_t i) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= uint32_t{blob[i + b]} << (8 * b);
    return static_cast<int32_t>(v);
  };
  for (size_t i = 0; i + 16 <= blob.size(); i += 16)
    out[BlockPos{at(i), at(i + 4), at(i + 8)}] = static_cast<uint16_t>(at(i + 12));
  return out;
}

// The server's terrain: it serves the connections' chunk requests and
// changes blocks with a broadcast, both under one lock, as the tick does.
class ModelWorld {
 public:
  explicit ModelWorld(SharedState& state) : state_(state), server_([this] { serve(); }) {}
  ~ModelWorld() {
    stop_ = true;
    server_.join();
  }

  void set_block(BlockPos pos, uint16_t material) {
    std::lock_guard lock(mutex_);
    chunks_[chunk_of(pos)][pos] = material;
    state_.broadcast_to_chunk_watchers(
        "overworld", S::BlockChanged{wire::BlockChange{wire::BlockChange::Block{pos, material}}, std::nullopt});
    state_.flush_chunk_updates();
  }
  Blocks chunk(ChunkPos c) {
    std::lock_guard lock(mutex_);
    return chunks_[c];
  }

 private:
  void serve() {
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        for (ChunkRequest& r : state_.take_chunk_requests()) {
          ChunkAnswer answer;
          if (!r.summary) answer.data = encode_blocks(chunks_[r.pos]);
          r.reply.fill(std::move(answer));
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  SharedState& state_;
  std::mutex mutex_;
  std::map<ChunkPos, Blocks> chunks_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

// What a client holds of the terrain, kept up by a reader thread from what
// the server sends; the reader waits while paused.
class TerrainClient {
 public:
  explicit TerrainClient(QuicPlayer& p) : player_(p), reader_([this] { read(); }) {}
  ~TerrainClient() {
    paused = false;
    player_.connection().close(0, "test over");
    reader_.join();
  }

  // Every chunk it holds as the model has it.
  bool agrees_with(ModelWorld& world) {
    std::lock_guard lock(mutex_);
    if (chunks_.empty()) return false;
    for (const auto& [c, blocks] : chunks_) {
      if (world.chunk(c) != blocks) return false;
    }
    return true;
  }
  std::atomic<bool> paused{false};

 private:
  void read() {
    for (;;) {
      while (paused) std::this_thread::sleep_for(1ms);
      auto m = player_.protocol->read();
      if (!m) return;
      std::lock_guard lock(mutex_);
      if (const auto* data = std::get_if<S::ChunkData>(&m->value)) {
        chunks_[data->chunk] = decode_blocks(data->blob);
      } else if (const auto* unload = std::get_if<S::ChunkUnload>(&m->value)) {
        chunks_.erase(unload->chunk);
      } else if (const auto* changed = std::get_if<S::BlockChanged>(&m->value)) {
        if (const auto* block = std::get_if<wire::BlockChange::Block>(&changed->change.value)) {
          // A change for a chunk the client does not hold is of no use to it.
          if (auto it = chunks_.find(chunk_of(block->pos)); it != chunks_.end()) it->second[block->pos] = block->material;
        }
      }
    }
  }

  QuicPlayer& player_;
  std::mutex mutex_;
  std::map<ChunkPos, Blocks> chunks_;
  std::thread reader_;
};

// Block changes overrun the broadcast ring while one client reads nothing and
// its connection is held back: every connection stays, the one that lost
// changes is told so in the log with its address, gets the chunks they
// touched again, and ends with the server's terrain like the others.
TEST_F(Endpoint, ClientsThatMissedBlockChangesStayAndEndWithTheServersTerrain) {
  SharedTables tables = world_tables();
  tables.broadcast_capacity = 4;
  state = testing::make_state(std::move(tables));
  options.transport.send_buffer = 16u << 10;
  log::Capture capture;
  start();
  ModelWorld world(*state);
  transport::TransportOptions narrow;
  narrow.receive_window = 16u << 10;
  std::vector<std::unique_ptr<QuicPlayer>> players;
  for (uint8_t i = 0; i < 4; ++i) {
    auto connected = connect(std::string(transport::kAlpn), i == 0 ? narrow : transport::TransportOptions{});
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    players.push_back(std::make_unique<QuicPlayer>(std::move(connected).value()));
    ASSERT_TRUE(log_in_and_join(*players.back(), i + 1, std::string("P").append(std::to_string(i))));
  }
  std::vector<std::unique_ptr<TerrainClient>> clients;
  for (auto& p : players) clients.push_back(std::make_unique<TerrainClient>(*p));
  TerrainClient& slow = *clients[0];
  // The chunks around the spawn (3, 20, -5), which every client holds first.
  const std::vector<ChunkPos> near{{0, 1, -1}, {0, 1, 0}, {-1, 1, -1}};
  const auto all_agree = [&] {
    return std::ranges::all_of(clients, [&](auto& c) { return c->agrees_with(world); });
  };
  world.set_block({3, 19, -5}, 1);
  ASSERT_TRUE(eventually(all_agree));

  // One item of 64 KB that the slow client does not read: its window fills
  // and its connection is held back by its backlog.
  slow.paused = true;
  std::vector<S> bulk;
  for (int i = 0; i < 64; ++i) bulk.emplace_back(S::Chat{std::nullopt, std::string(1000, 'x')});
  state->broadcast(std::move(bulk));
  const size_t held_before = capture.with_message("the client's flow control holds the stream").size();
  ASSERT_TRUE(eventually(
      [&] { return capture.with_message("the client's flow control holds the stream").size() > held_before; }));
  for (int i = 0; i < 40; ++i) {
    const ChunkPos c = near[i % near.size()];
    world.set_block({c.x * 16 + i % 16, c.y * 16 + 3, c.z * 16 + 7}, static_cast<uint16_t>(2 + i % 5));
  }
  slow.paused = false;

  bool agreed = false;
  for (int i = 0; i < 2000 && !agreed; ++i) {
    agreed = all_agree();
    if (!agreed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(agreed) << "a client kept terrain that differs from the server's";
  for (auto& p : players) EXPECT_FALSE(p->connection().wait_closed_for(0ms)) << "a client was sent away";
  auto behind = capture.with_message("client fell behind the broadcast stream");
  ASSERT_FALSE(behind.empty());
  EXPECT_TRUE(std::ranges::all_of(behind, [](const log::Event& e) { return !e.field("remote").value_or("").empty(); }));
  clients.clear();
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

// Logged-in connections that never join hold their address's places in the
// login queue only until the deadline; then the address gets in again.
TEST_F(Endpoint, ALoginThatNeverJoinsIsSentAwayAtTheDeadlineAndItsAddressGetsInAgain) {
  // Long enough for every login below to be in before the first runs out.
  options.connection.login_deadline = 4s;
  log::Capture capture;
  start();
  std::vector<std::unique_ptr<QuicPlayer>> idle;
  for (uint8_t i = 0; i < LoginGate::kDefaultPerSource; ++i) {
    auto connected = connect();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    idle.push_back(std::make_unique<QuicPlayer>(std::move(connected).value()));
    auto burst = idle.back()->protocol->login(test_key(10 + i), "idle" + std::to_string(i), certificate().fingerprint);
    ASSERT_FALSE(burst.empty());
    ASSERT_FALSE(std::holds_alternative<S::Rejected>(burst.back().value)) << "login " << int(i);
  }
  // However often the address tries meanwhile, the log says so once: each
  // try is turned away once it has said hello.
  for (int i = 0; i < 3; ++i) {
    QuicPlayer turned_away = player();
    turned_away.protocol->send(M::Hello{wire::PROTOCOL_VERSION, test_key(30).pub.bytes(), "Again"});
    auto refused = turned_away.connection().wait_closed_for(10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, kTooManyWaitingText);
  }
  auto said = capture.with_message("refused a connection: too many waiting to log in");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].field("count"), "1");
  EXPECT_TRUE(said[0].field("remote"));

  for (auto& p : idle) {
    // Their deadlines fall together: only the first is waited for long.
    auto closed = p->connection().wait_closed_for(p == idle.front() ? 15s : 3s);
    ASSERT_TRUE(closed) << "a login that never joined kept its place";
    std::optional<S> last;
    while (auto m = p->protocol->read()) last = std::move(m);
    ASSERT_TRUE(last && std::holds_alternative<S::Rejected>(last->value));
    EXPECT_EQ(std::get<S::Rejected>(last->value).reason,
              (wire::RejectReason{wire::RejectReason::ProtocolError{std::string(kLoginTimeoutText)}}));
  }
  QuicPlayer real = player();
  EXPECT_TRUE(log_in_and_join(real, 3, "Real")) << "the address is still locked out";
  EXPECT_FALSE(real.connection().wait_closed_for(2s)) << "a joined player is held to the deadline";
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


// Peers that each hold a place of the login gate from an address of their
// own and come straight back whenever they are sent away: with an idle
// handshake (no stream, no login) or logged in and never joining. Each runs
// on a thread of its own until the crowd is dropped.
class GateCrowd {
 public:
  enum class Holds { IdleHandshake, LoginWithoutJoin };

  GateCrowd(std::function<Result<transport::Client, transport::TransportError>(const std::string&)> connect,
            std::vector<std::string> addresses, Holds holds) {
    for (size_t i = 0; i < addresses.size(); ++i) {
      threads_.emplace_back([this, connect, holds, i, from = addresses[i]] {
        while (!stop_.load()) {
          auto connected = connect(from);
          if (!connected.ok()) continue;
          transport::Client client = std::move(connected).value();
          if (holds == Holds::LoginWithoutJoin) {
            auto stream = client.connection().open_stream();
            if (!stream.ok()) continue;
            transport::StreamReader reader(client.connection(), stream.value(), "bye");
            transport::StreamWriter writer(stream.value());
            (void)net::log_in(reader, writer, test_key(static_cast<uint8_t>(100 + i)).signer,
                              "Idler" + std::to_string(i), certificate().fingerprint);
            wait_closed(client);
          } else {
            wait_closed(client);
          }
          closes_.fetch_add(1);
          // Back at once, only not in a loop hot enough to starve the test.
          std::this_thread::sleep_for(20ms);
        }
      });
    }
  }
  ~GateCrowd() {
    stop_.store(true);
    for (std::thread& t : threads_) t.join();
  }
  int closes() const { return closes_.load(); }

 private:
  void wait_closed(transport::Client& client) {
    while (!stop_.load() && !client.connection().wait_closed_for(50ms)) {
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> closes_{0};
  std::vector<std::thread> threads_;
};

// 64 peers that hold the gate from 64 networks (127.0.N.1, one /24 each), or
// from 64 addresses of one network, never keep a real player out: one from
// a network with nothing waiting logs in and joins, and the crowd, coming
// straight back, cannot send it away before it has. A peer on an address of
// the crowd's own network is that network: it gets no second greeting place
// of the one network's crowd. The gate's clock stands still, so no place is
// freed by time, but for one step past the time a join takes once the
// logins that never join hold every login place.
TEST_F(Endpoint, ARealPlayerJoinsBesideACrowdThatHoldsTheLoginGate) {
  struct Case {
    GateCrowd::Holds holds;
    bool one_network;
    bool neighbour_refused;
  };
  const Case cases[] = {{GateCrowd::Holds::IdleHandshake, false, false},
                        {GateCrowd::Holds::LoginWithoutJoin, false, false},
                        {GateCrowd::Holds::IdleHandshake, true, true}};
  SharedTables tables = world_tables();
  tables.player_limit = 32;
  state = testing::make_state(std::move(tables));
  // The gate's clock stands still but for the steps the test takes.
  const auto still = std::chrono::steady_clock::now();
  auto stepped = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
  options.connection.clock = [still, stepped] { return still + std::chrono::steady_clock::duration(stepped->load()); };
  options.transport.handshake_timeout = 60s;
  start();
  const auto connect = [this](const std::string& from) { return connect_from(from); };
  int player = 0;
  for (const Case& c : cases) {
    const std::string label = std::string(c.holds == GateCrowd::Holds::IdleHandshake ? "idle handshakes" : "idle logins") +
                              (c.one_network ? " from one network" : " from 64 networks");
    std::vector<std::string> addresses;
    for (int i = 0; i < 64; ++i) {
      addresses.push_back(c.one_network ? "127.0.9." + std::to_string(1 + i) : "127.0." + std::to_string(10 + i) + ".1");
    }
    const size_t held = c.one_network ? LoginGate::kDefaultPerSource : kDefaultWaitingCap;
    {
      GateCrowd crowd(connect, addresses, c.holds);
      bool full = false;
      for (int i = 0; i < 6000 && !full; ++i) {
        full = network->waiting_to_join() == held;
        if (!full) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(full) << label << ": the crowd never held " << held << " places";

      // A neighbour of the crowd's first peer is of its network: once it has said hello the
      // gate sends it away where the crowd holds the greeting places of its one network, or,
      // while the crowd's own reconnects fill its network's handshakes, the transport refuses
      // its handshake (CONNECTION_REFUSED) before the gate hears of it. Idle handshakes from
      // 64 networks leave it room to greet; beside logins from 64 networks it waits its turn.
      // (A neighbour that greeted and left without joining holds its network off: each case's
      // is of another peer's network.)
      const int ordinal = static_cast<int>(&c - cases);
      auto neighbour = connect_from(c.one_network ? "127.0.9.200" : "127.0." + std::to_string(10 + ordinal) + ".2");
      if (neighbour.ok()) {
        QuicPlayer greeting(std::move(neighbour).value());
        greeting.protocol->send(M::Hello{wire::PROTOCOL_VERSION, test_key(19).pub.bytes(), "Neighbour"});
        auto refused = greeting.connection().wait_closed_for(c.neighbour_refused ? 60s : 300ms);
        if (c.neighbour_refused) {
          ASSERT_TRUE(refused) << label;
          EXPECT_EQ(refused->reason, kTooManyWaitingText) << label;
        } else {
          EXPECT_FALSE(refused) << label << ": " << refused->to_string();
        }
      } else {
        const transport::TransportError& e = neighbour.error();
        EXPECT_TRUE(e.kind == transport::TransportError::Kind::Handshake && e.close.by_peer && e.close.code == 0x2)
            << label << ": " << e.message();
      }
      // The crowd's logins have all been proven: past the time a join takes
      // they make way for those who wait.
      if (c.holds == GateCrowd::Holds::LoginWithoutJoin) {
        stepped->fetch_add(std::chrono::steady_clock::duration(LoginGate::Limits{}.join_time).count());
      }

      {
        auto connected = connect_from("127.0." + std::to_string(200 + player) + ".1");
        ASSERT_TRUE(connected.ok()) << label;
        QuicPlayer real(std::move(connected).value());
        // This player takes its time: long enough for every peer of the
        // crowd to have come back once, as when the crowd outruns a slow link
        // (only the one network's crowd is turned away over and over; the
        // others hold what they have and are sent nowhere).
        const int closes = crowd.closes();
        const int rounds = c.one_network ? 64 : 0;
        for (int wait = 0; wait < 6000 && crowd.closes() < closes + rounds; ++wait) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(log_in_and_join(real, static_cast<uint8_t>(20 + player), "Real" + std::to_string(player)))
            << label << ", the slow player";
        real.protocol->send(M::Disconnect{});
        ++player;
      }
      // Players who come together do not send one another away: each goes
      // after every connection of the crowd.
      std::vector<std::thread> together;
      for (int i = 0; i < 4; ++i, ++player) {
        together.emplace_back([&, player] {
          auto connected = connect_from("127.0." + std::to_string(200 + player) + ".1");
          ASSERT_TRUE(connected.ok()) << label;
          QuicPlayer real(std::move(connected).value());
          EXPECT_TRUE(log_in_and_join(real, static_cast<uint8_t>(20 + player), "Real" + std::to_string(player)))
              << label << ", player " << player;
          real.protocol->send(M::Disconnect{});
        });
      }
      for (std::thread& t : together) t.join();
      if (c.holds == GateCrowd::Holds::IdleHandshake) {
        // The places the players left are the crowd's again.
        bool refilled = false;
        for (int i = 0; i < 6000 && !refilled; ++i) {
          refilled = network->waiting_to_join() == held;
          if (!refilled) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(refilled) << label;
      } else {
        // The logins sent away for the players hold off (they may not take
        // back a login place while half are held): the next player gets in
        // as well, however long the crowd tries.
        std::this_thread::sleep_for(200ms);
        auto connected = connect_from("127.0." + std::to_string(200 + player) + ".1");
        ASSERT_TRUE(connected.ok()) << label;
        QuicPlayer next(std::move(connected).value());
        EXPECT_TRUE(log_in_and_join(next, static_cast<uint8_t>(20 + player), "Real" + std::to_string(player)))
            << label << ", the next player";
        next.protocol->send(M::Disconnect{});
        ++player;
      }
    }
    for (int i = 0; i < 6000 && network->waiting_to_join() > 0; ++i) std::this_thread::sleep_for(10ms);
  }
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// Handshakes that are begun and never finished (here: clients that stall
// in their certificate check) hold only a bounded number of the server's
// connections per network. Past that, the network's next Initial is refused
// before the server keeps anything for it; a player from another network
// gets in meanwhile, and the network gets room again once its handshakes end.
TEST_F(Endpoint, HandshakesThatNeverFinishAreCappedPerNetwork) {
  options.transport.handshake_timeout = 120s;
  log::Capture capture;
  start();
  constexpr int kCrowd = 48;
  constexpr int kCap = 32;
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> stalled{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  const uint16_t port = network->local_addr().port();
  std::vector<std::thread> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.emplace_back([&] {
      auto checked = std::make_shared<std::atomic<bool>>(false);
      transport::ClientConfig config;
      config.local = *transport::SocketAddress::parse("127.0.30.1:0");
      config.transport.handshake_timeout = 120s;
      config.verify_certificate = [&, checked](std::span<const uint8_t>) {
        checked->store(true);
        stalled.fetch_add(1);
        std::unique_lock lock(mutex);
        released_cv.wait(lock, [&] { return released; });
        return false;
      };
      auto connected = transport::Client::connect("127.0.0.1", port, std::move(config));
      const bool was_refused = !connected.ok() && connected.error().kind == transport::TransportError::Kind::Handshake &&
                               connected.error().close.kind == transport::CloseInfo::Kind::Transport &&
                               connected.error().close.by_peer && connected.error().close.code == 0x2;
      // Anything but a refusal before the check, or the check's own refusal.
      if (was_refused) {
        refused.fetch_add(1);
      } else if (!checked->load()) {
        other.fetch_add(1);
      }
    });
  }
  const auto settled = [&] { return stalled.load() + refused.load() + other.load() >= kCrowd; };
  for (int i = 0; i < 12000 && !settled(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stalled.load(), kCap);
  EXPECT_EQ(refused.load(), kCrowd - kCap) << "CONNECTION_REFUSED past the cap";
  EXPECT_EQ(other.load(), 0);
  // Said once for the network within the interval, however many were
  // refused (on the network thread, once the refusal is on its way).
  EXPECT_TRUE(eventually([&] { return !capture.with_message(std::string(kHandshakeRefusedText)).empty(); }));
  const auto said = capture.with_message(std::string(kHandshakeRefusedText));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].level, log::Level::Warn);
  EXPECT_EQ(said[0].field("count"), "1");

  {
    auto connected = connect_from("127.0.31.1");
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    QuicPlayer real(std::move(connected).value());
    EXPECT_TRUE(log_in_and_join(real, 7, "Beside"));
    real.protocol->send(M::Disconnect{});
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  for (std::thread& t : crowd) t.join();
  // The stalled handshakes ended: the network has room again.
  std::optional<transport::Client> again;
  for (int i = 0; i < 600 && !again; ++i) {
    auto connected = connect_from("127.0.30.9");
    if (connected.ok()) again.emplace(std::move(connected).value());
    else std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(again);
  QuicPlayer back(std::move(*again));
  EXPECT_TRUE(log_in_and_join(back, 8, "Back"));
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// Peers that each hold one connection and, whenever it ends (sent away, or
// given up after `hold`), open the next at once from the next of
// `networks`, in turn, so the crowd goes round all of them. Each holds an
// idle connection, or one that has logged in (Hello said, identity proven)
// and never joins, or logs in, joins and leaves at once. Each runs on a
// thread of its own until the crowd is dropped.
class ChurningCrowd {
 public:
  enum class Holds { Idle, LoginWithoutJoin, JoinAndLeave };

  ChurningCrowd(std::function<Result<transport::Client, transport::TransportError>(const std::string&)> connect,
                std::vector<std::string> networks, int peers, std::chrono::milliseconds hold,
                Holds holds = Holds::Idle)
      : networks_(std::move(networks)) {
    for (int i = 0; i < peers; ++i) {
      threads_.emplace_back([this, connect, hold, holds, i] {
        while (!stop_.load()) {
          const size_t next = next_.fetch_add(1);
          auto connected = connect(networks_[next % networks_.size()]);
          if (!connected.ok()) continue;
          transport::Client client = std::move(connected).value();
          if (holds != Holds::Idle) {
            auto stream = client.connection().open_stream();
            if (!stream.ok()) continue;
            transport::StreamReader reader(client.connection(), stream.value(), "bye");
            transport::StreamWriter writer(stream.value());
            auto burst = net::log_in(reader, writer, test_key(static_cast<uint8_t>(100 + i)).signer,
                                     "Crowd" + std::to_string(i), certificate().fingerprint);
            if (burst.ok() && !burst.value().empty() && !std::holds_alternative<S::Rejected>(burst.value().back().value))
              logged_in_.fetch_add(1);
            if (holds == Holds::JoinAndLeave) {
              (void)net::send_client_message(writer, M::JoinWorld{});
              (void)net::send_client_message(writer, M::Disconnect{});
              continue;
            }
          }
          const auto until = std::chrono::steady_clock::now() + hold;
          while (!stop_.load() && std::chrono::steady_clock::now() < until &&
                 !client.connection().wait_closed_for(10ms)) {
          }
        }
      });
    }
  }
  ~ChurningCrowd() {
    stop_.store(true);
    for (std::thread& t : threads_) t.join();
  }
  // Connections opened so far.
  size_t opened() const { return next_.load(); }
  // Logins proven so far.
  size_t logged_in() const { return logged_in_.load(); }

 private:
  std::vector<std::string> networks_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> next_{0};
  std::atomic<size_t> logged_in_{0};
  std::vector<std::thread> threads_;
};

// The /24s 127.X.Y.0 from 127.1.0.0 on: `count` of them, each as one address.
std::vector<std::string> loopback_networks(size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back("127." + std::to_string(1 + i / 256) + "." + std::to_string(i % 256) + ".1");
  }
  return out;
}

// A crowd three times the login places, each peer holding one connection
// and reopening at once from the next of 512, or of 4,096, networks (more
// than the gate once remembered), never keeps a player out: players who come
// at once and players who wait a second before their Hello, as one across
// the Internet does, all join. A crowd of idle connections fills only
// greeting places, so nobody is sent away for anyone, and the gate says
// nothing of it. A crowd that logs in and never joins takes login places:
// the players queue for theirs in the order they greeted, the crowd gives
// its places up once it has had the time a join takes, and its networks,
// having left without joining, hold off. A crowd that joins and leaves at
// once is as many players: they take their turns beside it.
TEST_F(Endpoint, PlayersJoinBesideACrowdChurningOverManyNetworks) {
  struct Case {
    ChurningCrowd::Holds holds;
    size_t networks;
  };
  const Case cases[] = {{ChurningCrowd::Holds::Idle, 512},
                        {ChurningCrowd::Holds::Idle, 4096},
                        {ChurningCrowd::Holds::LoginWithoutJoin, 512},
                        {ChurningCrowd::Holds::LoginWithoutJoin, 4096},
                        {ChurningCrowd::Holds::JoinAndLeave, 512}};
  SharedTables tables = world_tables();
  tables.player_limit = 64;
  state = testing::make_state(std::move(tables));
  options.waiting_cap = 8;
  options.greeting_cap = 32;
  options.transport.handshake_timeout = 60s;
  log::Capture capture;
  start();
  const auto connect = [this](const std::string& from) { return connect_from(from); };
  int player = 0;
  size_t first_network = 0;
  for (const Case& c : cases) {
    const bool logs_in = c.holds != ChurningCrowd::Holds::Idle;
    const std::string label = std::to_string(c.networks) + " networks, " +
                              (!logs_in ? "idle connections"
                               : c.holds == ChurningCrowd::Holds::JoinAndLeave ? "joins that leave at once"
                                                                               : "logins");
    // Each case's crowd comes from networks of its own, none on hold yet.
    std::vector<std::string> networks = loopback_networks(first_network + c.networks);
    networks.erase(networks.begin(), networks.begin() + static_cast<std::ptrdiff_t>(first_network));
    first_network += c.networks;
    const size_t said_before = capture.with_message("closed a connection waiting to log in to make room for a newcomer").size() +
                               capture.with_message("refused a connection: too many waiting to log in").size();
    ChurningCrowd crowd(connect, networks, 24, 150ms, c.holds);
    // Round well past the greeting places, and past what the hold-off once
    // remembered, before the players come; a crowd that logs in fills the
    // login places several times over first.
    const auto ready = [&] { return logs_in ? crowd.logged_in() >= 32 : crowd.opened() >= 150; };
    for (int i = 0; i < 6000 && !ready(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ready()) << label << ": opened " << crowd.opened() << ", logged in " << crowd.logged_in();
    std::vector<std::thread> players;
    std::atomic<int> joined{0};
    for (int i = 0; i < 8; ++i, ++player) {
      players.emplace_back([&, player, slow = i % 2 == 1] {
        auto connected = connect_from("127.200." + std::to_string(player) + ".1");
        ASSERT_TRUE(connected.ok()) << label << ": " << connected.error().message();
        QuicPlayer real(std::move(connected).value());
        if (slow) std::this_thread::sleep_for(1s);
        if (log_in_and_join(real, static_cast<uint8_t>(40 + player), "Churn" + std::to_string(player))) {
          joined.fetch_add(1);
        } else {
          ADD_FAILURE() << label << ": player " << player << (slow ? ", who waited a second," : "")
                        << " did not join";
        }
        real.protocol->send(M::Disconnect{});
      });
    }
    for (std::thread& t : players) t.join();
    EXPECT_EQ(joined.load(), 8) << label;
    if (!logs_in) {
      const size_t said = capture.with_message("closed a connection waiting to log in to make room for a newcomer").size() +
                          capture.with_message("refused a connection: too many waiting to log in").size();
      EXPECT_EQ(said, said_before) << label << ": the gate spoke of an idle crowd";
    }
  }
}

// A crowd that turns up from more networks than the log remembers, each
// connection refused (the gate's places are held, and on a clock that stands
// still no budget comes back to send anyone away), is said once a network
// on record and once for all the networks past them: the log never says a
// network twice within its interval.
TEST_F(Endpoint, WhatTheGateSaysOfACrowdOverManyNetworksStaysBounded) {
  const auto still = std::chrono::steady_clock::now();
  options.connection.clock = [still] { return still; };
  options.waiting_cap = 2;
  options.greeting_cap = 2;
  log::Capture capture;
  start();
  const auto connect = [this](const std::string& from) { return connect_from(from); };
  {
    // The first in hold their places; every other connection is refused at once.
    ChurningCrowd crowd(connect, loopback_networks(512), 16, 60s);
    for (int i = 0; i < 12000 && crowd.opened() < 600; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(crowd.opened(), 600u);
  }
  const auto said = capture.with_message("refused a connection: too many waiting to log in");
  std::set<std::string> networks;
  size_t shared = 0;
  for (const auto& line : said) {
    if (line.field("networks")) {
      ++shared;
      continue;
    }
    const auto remote = line.field("remote");
    ASSERT_TRUE(remote);
    EXPECT_TRUE(networks.insert(gate_network_of(*transport::SocketAddress::parse(*remote))).second)
        << *remote << " was said twice within the interval";
  }
  EXPECT_LE(networks.size(), 256u) << "networks on record";
  EXPECT_EQ(shared, 1u) << "one line for the networks past those on record";
  EXPECT_EQ(said.size(), networks.size() + shared);
}

}  // namespace
}  // namespace varnok

