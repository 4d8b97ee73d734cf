#include "server/net/connection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>

#include <atomic>
#include <thread>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/identity/test_keys.h"
#include "core/log.h"
#include "core/net/network.h"
#include "core/net/pipe.h"
#include "core/panic.h"
#include "core/wire/client_message.h"
#include "core/wire/protocol.h"
#include "server/net/shared_session_host.h"
#include "server/net/testing/protocol_client.h"
#include "server/net/warning_tally.h"
#include "server/state/test_support.h"

namespace varnok {
namespace {

using M = wire::ClientMessage;
using S = wire::ServerMessage;
using testing::TestKey;
using testing::test_key;

// The text of a ProtocolError rejection; empty for anything else.
std::string protocol_error_text(const S& m) {
  const auto* rejected = std::get_if<S::Rejected>(&m.value);
  if (!rejected) return {};
  const auto* error = std::get_if<wire::RejectReason::ProtocolError>(&rejected->reason.value);
  return error ? error->text : std::string();
}

// The transport end the task writes to: the server-to-client pipe.
class PipeLink : public ConnectionLink {
 public:
  explicit PipeLink(std::shared_ptr<net::PipeWriter> writer) : writer_(std::move(writer)) {}
  net::ByteWriter& writer() override { return *writer_; }
  void finish_and_close() override {
    writer_->finish();
    ++closes;
  }
  std::atomic<int> closes{0};

 private:
  std::shared_ptr<net::PipeWriter> writer_;
};

SharedTables sample_tables() {
  SharedTables tables;
  tables.cert_fingerprint.fill(0xC5);
  tables.inventory_views = {ViewSize{"player:main", 4}, ViewSize{"player:craft", 2}};
  tables.view_distance = 6;
  tables.vertical_view_distance = 3;
  tables.spawn = BlockPos{-1, 17, 40};
  return tables;
}

// One client connected to a connection task over a pair of in-memory pipes;
// the task runs on its own thread and is joined at the end.
class Client {
 public:
  Client(std::shared_ptr<SharedState> state, SessionHost& host, LoginGate::Pass pass, ConnectionOptions options = {},
         size_t down_capacity = 64 * 1024)
      : up_(net::pipe()), down_(net::pipe(down_capacity)), link_(down_.writer) {
    // The thread body must be copyable; the pass is not.
    auto held = std::make_shared<LoginGate::Pass>(std::move(pass));
    thread_ = OwnedThread::spawn("connection", [this, state, &host, held, options] {
      result_.emplace(run_connection(up_.reader, link_, state, host, std::move(*held), options));
    });
  }
  ~Client() { finish(); }

  void send(const M& message) { protocol_.send(message); }
  void send_raw(std::span<const uint8_t> bytes) { ASSERT_TRUE(net::write_all(*up_.writer, bytes).ok()); }

  // The next message, or none at the end of the stream.
  std::optional<S> read() { return protocol_.read(); }
  std::vector<std::string_view> read_names(size_t n) {
    std::vector<std::string_view> names;
    for (size_t i = 0; i < n; ++i) {
      auto m = read();
      if (!m) break;
      names.push_back(m->name());
    }
    return names;
  }

  // Hello and the signed answer; the messages of the answer step.
  std::vector<S> login(const TestKey& key, const std::string& name, const wire::Bytes32& fingerprint) {
    return protocol_.login(key, name, fingerprint);
  }

  // Ends the client's sending half, stops reading and waits for the task.
  void finish() {
    up_.writer->finish();
    down_.reader->close();
    thread_.join();
  }

  // Waits for the task to end by itself.
  const std::optional<Result<void, ConnectionError>>& result() {
    thread_.join();
    return result_;
  }
  int closes() const { return link_.closes.load(); }

 private:
  net::Pipe up_;
  net::Pipe down_;
  PipeLink link_;
  testing::ProtocolClient protocol_{*down_.reader, *up_.writer};
  std::optional<Result<void, ConnectionError>> result_;
  OwnedThread thread_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<SharedState> state = testing::make_state(sample_tables());
  SharedSessionHost host{state};
  LoginGate gate{8};

  LoginGate::Pass pass() { return *gate.try_enter(); }

  // Waits until the client has asked for at least `n` whole chunks, and returns them all.
  std::vector<ChunkRequest> full_requests_at_least(size_t n) {
    std::vector<ChunkRequest> requests;
    while (requests.size() < n) {
      for (auto& r : state->take_chunk_requests())
        if (!r.summary) requests.push_back(std::move(r));
      std::this_thread::yield();
    }
    return requests;
  }
};

TEST_F(ConnectionTest, JoinWorldBeforeHelloIsRejectedOnceAndCloses) {
  Client client(state, host, pass());
  client.send(M::JoinWorld{});
  auto first = client.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(protocol_error_text(*first), "JoinWorld is not valid in phase AwaitingHello") << first->name();
  EXPECT_FALSE(client.read()) << "nothing follows the rejection";
  const auto& result = client.result();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok());
  EXPECT_EQ(client.closes(), 1);
  EXPECT_EQ(gate.waiting(), 0u) << "the ended connection gave its place back";
}

TEST_F(ConnectionTest, JoinSendsJoinedThenDistanceThenOneViewSlotsPerView) {
  log::Capture capture;
  const TestKey key = test_key(1);
  Client client(state, host, pass());
  auto burst = client.login(key, "Alice", state->tables.cert_fingerprint);
  ASSERT_FALSE(burst.empty());
  ASSERT_FALSE(std::holds_alternative<S::Rejected>(burst.back().value)) << burst.back().name();
  EXPECT_EQ(gate.waiting(), 1u) << "logged in but not yet in the world";

  client.send(M::JoinWorld{});
  auto joined = client.read();
  ASSERT_TRUE(joined);
  ASSERT_TRUE(std::holds_alternative<S::Joined>(joined->value)) << joined->name();
  EXPECT_EQ(std::get<S::Joined>(joined->value).spawn, (BlockPos{-1, 17, 40}));
  auto granted = client.read();
  ASSERT_TRUE(granted);
  ASSERT_TRUE(std::holds_alternative<S::GrantedViewDistance>(granted->value)) << granted->name();
  EXPECT_EQ(std::get<S::GrantedViewDistance>(granted->value).horizontal, 6);
  EXPECT_EQ(std::get<S::GrantedViewDistance>(granted->value).vertical, 3);
  std::vector<std::string> views;
  for (int i = 0; i < 2; ++i) {
    auto m = client.read();
    ASSERT_TRUE(m);
    ASSERT_TRUE(std::holds_alternative<S::ViewSlots>(m->value)) << m->name();
    views.push_back(std::get<S::ViewSlots>(m->value).view);
  }
  EXPECT_EQ(views, (std::vector<std::string>{"player:main", "player:craft"}));
  EXPECT_EQ(gate.waiting(), 0u);
  EXPECT_TRUE(state->is_player_here(std::get<S::Joined>(joined->value).player));

  auto logged = capture.with_message("player joined");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("player"), "Alice");
  const std::string uuid = *logged[0].field("uuid");
  EXPECT_EQ(uuid, std::get<S::Joined>(joined->value).player.short_form());
  EXPECT_EQ(uuid.size(), 12u);

  client.send(M::Disconnect{});
  client.finish();
  EXPECT_FALSE(state->is_player_here(std::get<S::Joined>(joined->value).player)) << "the leave ran";
}

TEST_F(ConnectionTest, ATakenNameIsToldRightAfterJoined) {
  Client alice(state, host, pass());
  alice.login(test_key(1), "Alice", state->tables.cert_fingerprint);
  alice.send(M::JoinWorld{});
  ASSERT_EQ(alice.read_names(4).size(), 4u);

  Client other(state, host, pass());
  other.login(test_key(2), "Alice", state->tables.cert_fingerprint);
  other.send(M::JoinWorld{});
  EXPECT_EQ(other.read_names(5),
            (std::vector<std::string_view>{"Joined", "Chat", "GrantedViewDistance", "ViewSlots", "ViewSlots"}));
}

TEST_F(ConnectionTest, ASecondConnectionOfAPlayerInTheWorldIsRefusedAndSaidWithinTheBound) {
  Client alice(state, host, pass());
  alice.login(test_key(1), "Alice", state->tables.cert_fingerprint);
  alice.send(M::JoinWorld{});
  auto joined = alice.read();
  ASSERT_TRUE(joined && std::holds_alternative<S::Joined>(joined->value));
  const std::string uuid = std::get<S::Joined>(joined->value).player.short_form();

  // The tally the QUIC server shares among its connections, on a clock of the test's own.
  WarningTally tally(std::chrono::seconds(10));
  WarningTally::Clock::time_point now{};
  ConnectionOptions options;
  options.across_connections = [&](std::string_view key) -> std::optional<uint64_t> {
    if (auto line = tally.add(key, now)) return line->count;
    return std::nullopt;
  };
  log::Capture capture;
  const auto refuse_again = [&] {
    Client again(state, host, pass(), options);
    again.login(test_key(1), "Alice", state->tables.cert_fingerprint);
    EXPECT_TRUE(again.result()->ok());
  };
  refuse_again();
  refuse_again();
  auto said = capture.with_message(std::string(kAlreadyHereText));
  ASSERT_EQ(said.size(), 1u) << "a second refusal within the interval is only counted";
  EXPECT_EQ(said[0].level, log::Level::Warn);
  EXPECT_EQ(said[0].field("player"), "Alice");
  EXPECT_EQ(said[0].field("uuid"), uuid);
  EXPECT_EQ(said[0].field("count"), "1");
  EXPECT_NE(said[0].field("remote"), std::nullopt);

  now += std::chrono::seconds(11);
  refuse_again();
  said = capture.with_message(std::string(kAlreadyHereText));
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1].field("count"), "2");
  EXPECT_TRUE(state->is_player_here(std::get<S::Joined>(joined->value).player)) << "the first stays in the world";
}

TEST_F(ConnectionTest, AConnectionThatDoesNotLogInInTimeIsSentAway) {
  Client client(state, host, pass(), ConnectionOptions{.login_deadline = std::chrono::milliseconds(50)});
  // A greeting alone does not count as logging in.
  client.send(M::Hello{wire::PROTOCOL_VERSION, test_key(1).pub.bytes(), "Slow"});
  std::optional<S> last;
  while (auto m = client.read()) last = std::move(m);
  ASSERT_TRUE(last);
  EXPECT_EQ(protocol_error_text(*last), kLoginTimeoutText) << last->name();
  EXPECT_TRUE(client.result()->ok());
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST_F(ConnectionTest, AFrameThatDoesNotDecodeIsAnsweredWithItsErrorAndEndsTheTask) {
  Client client(state, host, pass());
  const std::vector<uint8_t> empty_frame{0, 0, 0, 0};
  client.send_raw(empty_frame);
  auto m = client.read();
  ASSERT_TRUE(m);
  EXPECT_EQ(protocol_error_text(*m), "peer declared an empty message") << m->name();
  const auto& result = client.result();
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().kind, ConnectionError::Kind::EmptyFrame);
}

TEST_F(ConnectionTest, AClientFinishingItsStreamEndsTheTaskQuietly) {
  Client client(state, host, pass());
  client.send(M::Hello{wire::PROTOCOL_VERSION, test_key(1).pub.bytes(), "Bye"});
  ASSERT_EQ(client.read_names(2).size(), 2u);
  client.finish();
}

// The next message that is not the player's own state, sent on every step.
std::optional<S> read_skipping_state(Client& client) {
  while (auto m = client.read()) {
    if (!std::holds_alternative<S::PlayerState>(m->value)) return m;
  }
  return std::nullopt;
}

// Logs in as key `n` and joins; the player's uuid, after the join messages.
PlayerUuid enter(Client& client, const SharedState& state, uint8_t n = 1) {
  client.login(test_key(n), std::string("P").append(std::to_string(n)), state.tables.cert_fingerprint);
  client.send(M::JoinWorld{});
  auto joined = client.read();
  EXPECT_TRUE(joined && std::holds_alternative<S::Joined>(joined->value));
  if (!joined) return PlayerUuid{};
  // GrantedViewDistance and the two views.
  EXPECT_EQ(client.read_names(3).size(), 3u);
  return std::get<S::Joined>(joined->value).player;
}

// Steps planned at any moment reach the common phase within ten periods,
// each at most 5 ms (a tenth of a short period) later than planned, and
// stay on it; a step on the phase is never moved.
TEST(CommonStepPhase, StepsDriftOntoOnePhaseAndStayThere) {
  using std::chrono::milliseconds;
  using std::chrono::microseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Case {
    milliseconds period;
    std::chrono::steady_clock::duration start;
  };
  const std::vector<Case> cases = {{milliseconds(50), milliseconds(0)},      {milliseconds(50), milliseconds(1)},
                                   {milliseconds(50), microseconds(49999)}, {milliseconds(50), microseconds(12345)},
                                   {milliseconds(50), milliseconds(47)},     {milliseconds(10), microseconds(3333)},
                                   {milliseconds(1), microseconds(999)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.period.count()) + " ms from " + std::to_string(c.start.count()) + " ns");
    const auto most = std::min<std::chrono::steady_clock::duration>(
        milliseconds(5), std::chrono::steady_clock::duration(c.period) / 10);
    const auto on_phase = [&](TimePoint t) { return t.time_since_epoch() % c.period == decltype(c.start)::zero(); };
    TimePoint due = TimePoint(milliseconds(1000000) + c.start);
    int steps_to_phase = -1;
    for (int step = 0; step < 30; ++step) {
      const TimePoint next = on_common_step_phase(due, c.period);
      EXPECT_GE(next, due);
      EXPECT_LE(next - due, most);
      if (on_phase(due)) {
        EXPECT_EQ(next, due) << "a step on the phase stays";
      }
      if (steps_to_phase < 0 && on_phase(next)) steps_to_phase = step;
      due = next + c.period;
    }
    EXPECT_GE(steps_to_phase, 0);
    EXPECT_LE(steps_to_phase, 10);
    EXPECT_TRUE(on_phase(due));
  }
}

TEST(ChunkOfTarget, CellsAndBlocksFloorIntoTheirChunk) {
  using BC = wire::BlockChange;
  EXPECT_EQ(chunk_of_target(BC{BC::Cell{CellPos{-1, 47, 48}, 3}}), (ChunkPos{-1, 0, 1}));
  EXPECT_EQ(chunk_of_target(BC{BC::Block{BlockPos{-1, 15, 16}, 3}}), (ChunkPos{-1, 0, 1}));
  EXPECT_EQ(chunk_of_target(BC{BC::Partial{BlockPos{-17, -1, 0}, 3, 1}}), (ChunkPos{-2, -1, 0}));
}

TEST(ConnectionViewDistance, IsCappedByTheServerAndTheProtocol) {
  struct Case {
    uint8_t cap_h, cap_v, asked_h, asked_v, granted_h, granted_v;
  };
  for (const Case& c : {Case{8, 12, 0, 0, 1, 1}, Case{8, 12, 40, 20, 8, 12}, Case{64, 20, 40, 20, 32, 16}}) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.cap_h, c.cap_v, c.asked_h, c.asked_v}));
    SharedTables tables = sample_tables();
    tables.view_distance = c.cap_h;
    tables.vertical_view_distance = c.cap_v;
    auto state = testing::make_state(std::move(tables));
    SharedSessionHost host(state);
    LoginGate gate(1);
    Client client(state, host, *gate.try_enter());
    enter(client, *state);
    client.send(M::ViewDistance{c.asked_h, c.asked_v});
    std::optional<S> granted;
    while (auto m = read_skipping_state(client)) {
      if (std::holds_alternative<S::GrantedViewDistance>(m->value)) {
        granted = std::move(m);
        break;
      }
    }
    ASSERT_TRUE(granted);
    EXPECT_EQ(std::get<S::GrantedViewDistance>(granted->value).horizontal, c.granted_h);
    EXPECT_EQ(std::get<S::GrantedViewDistance>(granted->value).vertical, c.granted_v);
  }
}

TEST_F(ConnectionTest, AKickForAnotherPlayerIsIgnoredAndOneForThisPlayerEndsTheConnection) {
  Client client(state, host, pass());
  const PlayerUuid me = enter(client, *state);
  ASSERT_TRUE(state->broadcast_kick(testing::player(99), "not you"));
  ASSERT_TRUE(state->broadcast_kick(me, "be gone"));
  std::optional<S> last;
  while (auto m = read_skipping_state(client)) last = std::move(m);
  ASSERT_TRUE(last);
  const auto* rejected = std::get_if<S::Rejected>(&last->value);
  ASSERT_TRUE(rejected) << last->name();
  EXPECT_EQ(rejected->reason, (wire::RejectReason{wire::RejectReason::Kicked{"be gone"}}));
  EXPECT_TRUE(client.result()->ok());
  EXPECT_EQ(client.closes(), 1);
  EXPECT_FALSE(state->is_player_here(me));
}

TEST_F(ConnectionTest, ChunksAreAskedForAndAnsweredWithFluidFirst) {
  Client client(state, host, pass());
  enter(client, *state);
  std::vector<ChunkRequest> requests = full_requests_at_least(2);
  EXPECT_LE(requests.size(), 11u) << "one player has at most 11 chunks in flight";
  EXPECT_EQ(requests[0].domain, "overworld");
  const ChunkPos wet = requests[0].pos;
  const ChunkPos dry = requests[1].pos;
  requests[0].reply.fill(ChunkAnswer{{1, 2, 3}, std::vector<uint8_t>{9}, wire::Rgb8{128, 128, 128}, std::nullopt, false, std::nullopt});
  requests[1].reply.fill(ChunkAnswer{{4}, std::nullopt, wire::Rgb8{128, 128, 128}, std::nullopt, false, std::nullopt});

  std::vector<std::pair<std::string_view, ChunkPos>> seen;
  while (seen.size() < 3) {
    auto m = read_skipping_state(client);
    ASSERT_TRUE(m);
    if (auto* fluid = std::get_if<S::ChunkFluid>(&m->value)) seen.emplace_back("ChunkFluid", fluid->chunk);
    if (auto* data = std::get_if<S::ChunkData>(&m->value)) seen.emplace_back("ChunkData", data->chunk);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string_view, ChunkPos>>{
                      {"ChunkFluid", wet}, {"ChunkData", wet}, {"ChunkData", dry}}));
}

TEST_F(ConnectionTest, ABlockChangeForAChunkInFlightFollowsThatChunksData) {
  Client client(state, host, pass());
  enter(client, *state);
  std::optional<ChunkRequest> request;
  while (!request) {
    for (auto& r : state->take_chunk_requests())
      if (!r.summary && !request) request = std::move(r);
    std::this_thread::yield();
  }
  const ChunkPos c = request->pos;
  const BlockPos inside{c.x * 16 + 1, c.y * 16 + 2, c.z * 16 + 3};
  state->broadcast_to_chunk_watchers("overworld", S::BlockChanged{wire::BlockChange{wire::BlockChange::Block{inside, 5}}, std::nullopt});
  state->flush_chunk_updates();
  // Items are taken in order: once this one arrives, the change was seen.
  state->broadcast(S::Chat{std::nullopt, "marker"});
  state->broadcast_to_chunk_watchers("elsewhere", S::BlockChanged{wire::BlockChange{wire::BlockChange::Block{inside, 6}}, std::nullopt});
  state->flush_chunk_updates();
  state->broadcast(S::Chat{std::nullopt, "second marker"});
  std::vector<std::string> seen;
  while (seen.size() < 2) {
    auto m = read_skipping_state(client);
    ASSERT_TRUE(m);
    if (auto* chat = std::get_if<S::Chat>(&m->value)) seen.push_back(chat->text);
    if (std::holds_alternative<S::BlockChanged>(m->value)) seen.push_back("BlockChanged");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"marker", "second marker"}))
      << "the change waits for its chunk; another domain's is dropped";

  request->reply.fill(ChunkAnswer{{1}, std::nullopt, wire::Rgb8{128, 128, 128}, std::nullopt, false, std::nullopt});
  std::vector<std::string_view> after;
  while (after.size() < 2) {
    auto m = read_skipping_state(client);
    ASSERT_TRUE(m);
    after.push_back(m->name());
  }
  EXPECT_EQ(after, (std::vector<std::string_view>{"ChunkData", "BlockChanged"}));
}

TEST_F(ConnectionTest, ChunkLightAndFluidReachOnlyAClientThatHoldsOrAwaitsTheChunk) {
  Client client(state, host, pass());
  enter(client, *state);
  std::vector<ChunkRequest> requests = full_requests_at_least(2);
  const ChunkPos held = requests[0].pos;
  const ChunkPos awaited = requests[1].pos;
  const ChunkPos elsewhere{held.x + 100, held.y, held.z};
  // A chunk served unchanged brings its own light, right after its data.
  ChunkAnswer answer{{1}, std::nullopt, wire::Rgb8{128, 128, 128}, std::nullopt, false, std::nullopt};
  answer.light = std::vector<uint8_t>{7};
  requests[0].reply.fill(std::move(answer));
  const auto next_named = [&](std::string_view name) {
    for (auto m = read_skipping_state(client); m; m = read_skipping_state(client))
      if (m->name() == name) return m;
    return std::optional<S>();
  };
  ASSERT_TRUE(next_named("ChunkData"));
  auto own = read_skipping_state(client);
  ASSERT_TRUE(own);
  ASSERT_TRUE(std::holds_alternative<S::ChunkLight>(own->value)) << own->name();
  EXPECT_EQ(std::get<S::ChunkLight>(own->value).chunk, held);
  EXPECT_EQ(std::get<S::ChunkLight>(own->value).light, (std::vector<uint8_t>{7}));

  state->broadcast_to_chunk_watchers("overworld", S::ChunkLight{elsewhere, {8}});
  state->broadcast_to_chunk_watchers("overworld", S::ChunkFluid{elsewhere, {9}});
  state->broadcast_to_chunk_watchers("overworld", S::ChunkLight{held, {10}});
  state->broadcast_to_chunk_watchers("overworld", S::ChunkFluid{held, {11}});
  state->broadcast_to_chunk_watchers("overworld", S::ChunkLight{awaited, {12}});
  state->broadcast(S::Chat{std::nullopt, "marker"});
  std::vector<std::pair<std::string_view, ChunkPos>> seen;
  for (auto m = read_skipping_state(client); m && !std::holds_alternative<S::Chat>(m->value);
       m = read_skipping_state(client)) {
    if (auto* light = std::get_if<S::ChunkLight>(&m->value)) seen.emplace_back("ChunkLight", light->chunk);
    if (auto* fluid = std::get_if<S::ChunkFluid>(&m->value)) seen.emplace_back("ChunkFluid", fluid->chunk);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string_view, ChunkPos>>{{"ChunkLight", held}, {"ChunkFluid", held}}))
      << "nothing for a chunk the client neither holds nor awaits; the awaited one's light waits for its data";

  requests[1].reply.fill(ChunkAnswer{{2}, std::nullopt, wire::Rgb8{128, 128, 128}, std::nullopt, false, std::nullopt});
  ASSERT_TRUE(next_named("ChunkData"));
  auto waited = read_skipping_state(client);
  ASSERT_TRUE(waited);
  ASSERT_TRUE(std::holds_alternative<S::ChunkLight>(waited->value)) << waited->name();
  EXPECT_EQ(std::get<S::ChunkLight>(waited->value).chunk, awaited);
}

// A connection whose client does not read while the channel overruns stays:
// the chunks touched by the changes it lost are asked for again, and only
// those, unless it lost more than the change journal reaches back over.
TEST(ConnectionLag, APlayerWhoMissedWorldUpdatesGetsTheirChunksAgain) {
  struct Case {
    const char* name;
    size_t chats_after_change;
    bool everything_again;
  };
  for (const Case& c : {Case{"a few items", 6, false}, Case{"more than the journal keeps", 40, true}}) {
    SCOPED_TRACE(c.name);
    SharedTables tables = sample_tables();
    tables.broadcast_capacity = 2;
    auto state = testing::make_state(std::move(tables));
    SharedSessionHost host(state);
    LoginGate gate(1);
    // A one-byte pipe: the task waits on every write until the client reads.
    Client client(state, host, *gate.try_enter(), {}, 1);
    enter(client, *state);
    // Every request is answered at once with a tiny chunk; the positions asked
    // for after the first two were delivered are noted.
    std::optional<ChunkPos> changed;
    std::optional<ChunkPos> untouched;
    std::set<ChunkPos> asked_again;
    const auto serve = [&] {
      for (auto& r : state->take_chunk_requests()) {
        if (r.summary) continue;
        if (!changed) {
          changed = r.pos;
        } else if (!untouched) {
          untouched = r.pos;
        } else if (r.pos == *changed || r.pos == *untouched) {
          asked_again.insert(r.pos);
        }
        ChunkAnswer answer;
        answer.data = {1};
        r.reply.fill(std::move(answer));
      }
    };
    for (int delivered = 0; delivered < 2;) {
      serve();
      auto m = client.read();
      ASSERT_TRUE(m);
      delivered += std::holds_alternative<S::ChunkData>(m->value);
    }

    // The task handles at most one item before its next write waits for the
    // client; everything after that until the last two is lost.
    log::Capture capture;
    for (int i = 0; i < 5; ++i) state->broadcast(S::Chat{std::nullopt, "before " + std::to_string(i)});
    const BlockPos inside{changed->x * 16 + 1, changed->y * 16 + 2, changed->z * 16 + 3};
    state->broadcast_to_chunk_watchers(
        "overworld", S::BlockChanged{wire::BlockChange{wire::BlockChange::Block{inside, 5}}, std::nullopt});
    state->flush_chunk_updates();
    for (size_t i = 0; i < c.chats_after_change; ++i) state->broadcast(S::Chat{std::nullopt, "after"});
    state->broadcast(S::Chat{std::nullopt, "marker"});

    const std::set<ChunkPos> expected =
        c.everything_again ? std::set<ChunkPos>{*changed, *untouched} : std::set<ChunkPos>{*changed};
    // Once those came, a few more steps show that nothing else comes again.
    bool marked = false;
    int steps = 0;
    int steps_since_asked = 0;
    while (steps_since_asked < 10 && steps < 400) {
      serve();
      auto m = client.read();
      ASSERT_TRUE(m) << "the connection ended";
      ASSERT_FALSE(std::holds_alternative<S::Rejected>(m->value)) << protocol_error_text(*m);
      if (const auto* chat = std::get_if<S::Chat>(&m->value); chat && chat->text == "marker") marked = true;
      if (!marked || !std::holds_alternative<S::PlayerState>(m->value)) continue;
      ++steps;
      if (std::ranges::includes(asked_again, expected)) ++steps_since_asked;
    }
    EXPECT_EQ(asked_again, expected);
    auto warned = capture.with_message("client fell behind the broadcast stream");
    ASSERT_FALSE(warned.empty());
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_TRUE(warned[0].field("missed"));
    client.send(M::Disconnect{});
    client.finish();
  }
}

TEST(ParticleBurstMessages, CutsBurstsIntoMessagesOfSixtyFour) {
  auto sizes = [](size_t n) {
    std::vector<size_t> out;
    for (const auto& m : particle_burst_messages(std::vector<wire::ParticleBurst>(n)))
      out.push_back(std::get<S::ParticleBursts>(m.value).bursts.size());
    return out;
  };
  EXPECT_EQ(sizes(130), (std::vector<size_t>{64, 64, 2}));
  EXPECT_EQ(sizes(64), (std::vector<size_t>{64}));
  EXPECT_TRUE(sizes(0).empty());
}

TEST_F(ConnectionTest, ThePlayersOutboxesGoOutOnTheStep) {
  Client client(state, host, pass());
  const PlayerUuid me = enter(client, *state);
  state->push_chat_line(me, "hello there");
  while (auto m = read_skipping_state(client)) {
    if (auto* chat = std::get_if<S::Chat>(&m->value)) {
      EXPECT_FALSE(chat->from);
      EXPECT_EQ(chat->text, "hello there");
      break;
    }
  }
}

TEST_F(ConnectionTest, InputsReachTheTickWithoutFlightForAPlayerWhoMayNotFly) {
  Client client(state, host, pass());
  const PlayerUuid me = enter(client, *state);
  ASSERT_FALSE(state->may_fly(me));
  // Jump, sneak-sprint (bit 2 wins over bit 1) and fly.
  client.send(M::PlayerInput{1, {0.5f, 9.0f, -0.25f}, {0.1f, 0.2f}, 0b1111});
  // Messages are handled in order: once the distance is granted, the input is in.
  client.send(M::ViewDistance{4, 4});
  while (auto m = read_skipping_state(client)) {
    if (std::holds_alternative<S::GrantedViewDistance>(m->value)) break;
  }
  auto input = state->take_player_input(me, 1);
  ASSERT_TRUE(input);
  EXPECT_EQ(*input, (InputRecord{0.5f, -0.25f, 2, 1, 0}));
}

TEST(LoginGate, CapsConnectionsWaitingToJoin) {
  LoginGate gate(2);
  auto a = gate.try_enter();
  auto b = gate.try_enter();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(gate.try_enter());
  a->release();
  EXPECT_EQ(gate.waiting(), 1u);
  { auto c = gate.try_enter(); ASSERT_TRUE(c); EXPECT_FALSE(gate.try_enter()); }
  EXPECT_TRUE(gate.try_enter());
}

// Addresses that fill the cap between them do not lock out a new one: it
// takes the place of the oldest connection of whichever holds the most.
TEST(LoginGate, ANewAddressTakesTheOldestPlaceOfTheLargestHolder) {
  LoginGate gate(6, 3);
  std::vector<std::string> evicted;
  std::map<std::string, LoginGate::Pass> passes;
  // Every pass is named by its address and its rank there ("a1", "a2", ...).
  const auto enter = [&](const std::string& address) {
    const std::string name = address + std::to_string(std::ranges::count_if(
                                           passes, [&](const auto& p) { return p.first[0] == address[0]; }) + 1);
    auto pass = gate.try_enter(address, [&evicted, name] { evicted.push_back(name); });
    if (pass) passes.emplace(name, std::move(*pass));
    return pass.has_value();
  };
  for (const char* address : {"a", "a", "b", "a", "b", "b"}) ASSERT_TRUE(enter(address));
  struct Step {
    std::string address;
    bool admitted;
    std::vector<std::string> evicted_so_far;
  };
  const std::vector<Step> steps = {
      // a and b hold three each: a's first is the oldest of them.
      {"c", true, {"a1"}},
      {"d", true, {"a1", "b1"}},
      // Two each for a and b, one each for c and d: taking from a two would
      // only swap who holds more.
      {"c", false, {"a1", "b1"}},
      {"e", true, {"a1", "b1", "a2"}},
      // b holds two again, as many as anyone: it takes nothing.
      {"b", false, {"a1", "b1", "a2"}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(enter(step.address), step.admitted) << step.address;
    EXPECT_EQ(evicted, step.evicted_so_far) << step.address;
    EXPECT_EQ(gate.waiting(), 6u) << step.address;
  }
  // A place taken back is not given back twice.
  passes.erase("a1");
  passes.erase("b1");
  EXPECT_EQ(gate.waiting(), 6u);
  passes.erase("b2");
  EXPECT_EQ(gate.waiting(), 5u);
  EXPECT_TRUE(enter("c"));
}

TEST(LoginGate, OnlyPassesThatCanBeClosedAreTakenBackAndNeverPastTheAddressCap) {
  LoginGate roomy(8, 2);
  auto one = roomy.try_enter("a", [] {});
  auto two = roomy.try_enter("a", [] {});
  ASSERT_TRUE(one && two);
  EXPECT_FALSE(roomy.try_enter("a", [] {}));

  LoginGate gate(2, 2);
  auto first = gate.try_enter("a");
  auto second = gate.try_enter("a");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(gate.try_enter("b", [] {}));
  // Nor does a connection without an address take one.
  LoginGate counted(1, 2);
  bool taken = false;
  auto held = counted.try_enter("a", [&] { taken = true; });
  ASSERT_TRUE(held);
  EXPECT_FALSE(counted.try_enter());
  EXPECT_FALSE(taken);
}

TEST(LoginGate, CountsAddressesByTheirNetwork) {
  const struct {
    const char* address;
    const char* network;
  } cases[] = {
      {"127.0.5.1:1", "127.0.5.0/24"},
      {"127.0.5.254:9", "127.0.5.0/24"},
      {"10.1.2.3:1", "10.1.2.0/24"},
      // An IPv4 peer on a dual-stack socket is the same network.
      {"[::ffff:127.0.5.9]:1", "127.0.5.0/24"},
      // An IPv6 site gets a /48: its /64s are one network.
      {"[2001:db8:1:2::1]:1", "2001:0db8:0001::/48"},
      {"[2001:db8:1:2:ffff:ffff:ffff:ffff]:1", "2001:0db8:0001::/48"},
      {"[2001:db8:1:ffff::1]:1", "2001:0db8:0001::/48"},
      {"[2001:db8:2:3::1]:1", "2001:0db8:0002::/48"},
      {"[::1]:1", "0000:0000:0000::/48"},
  };
  for (const auto& c : cases) {
    auto address = net::SocketAddr::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(gate_network_of(*address), c.network) << c.address;
  }
  // The quick comparison the transport counts handshakes with agrees.
  for (const auto& a : cases) {
    for (const auto& b : cases) {
      const auto x = *net::SocketAddr::parse(a.address);
      const auto y = *net::SocketAddr::parse(b.address);
      EXPECT_EQ(net::same_network(x, y), std::string_view(a.network) == b.network) << a.address << " " << b.address;
    }
  }
}

// A gate full of networks that hold one place each still lets a newcomer
// from a network with none in, the oldest waiting connection going for it,
// logged in or not. A network that lost a place, or whose newcomer took one
// and left without joining, only gets free places until its cooldown has
// passed on the gate's clock, so a crowd that reconnects when sent away
// cannot send the newest player away in turn.
TEST(LoginGate, ANetworkWithNothingWaitingGetsInAndTheCrowdCannotSendItAwayInTurn) {
  auto now = std::make_shared<LoginGate::Clock::time_point>(LoginGate::Clock::time_point{} + std::chrono::hours(5));
  const auto cooldown = std::chrono::seconds(10);
  LoginGate gate(4, 2, [now] { return *now; }, cooldown, LoginGate::Limits{.greeting_eviction_burst = 100});
  std::vector<std::string> evicted;
  std::map<std::string, LoginGate::Pass> passes;
  const auto enter = [&](const std::string& name) {
    auto pass = gate.try_enter(name.substr(0, 1), [&evicted, name] { evicted.push_back(name); });
    if (pass) passes.insert_or_assign(name, std::move(*pass));
    return pass.has_value();
  };
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_TRUE(enter(name));

  struct Step {
    std::string name;
    bool admitted;
    std::vector<std::string> evicted_so_far;
  };
  const std::vector<Step> steps = {
      {"e", true, {"a"}},
      // a comes straight back: it may not send anyone away now.
      {"a", false, {"a"}},
      {"f", true, {"a", "b"}},
      {"g", true, {"a", "b", "c"}},
      // f holds the one place of its network, as many as any: a second
      // connection from it takes nothing.
      {"f2", false, {"a", "b", "c"}},
      {"h", true, {"a", "b", "c", "d"}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(enter(step.name), step.admitted) << step.name;
    EXPECT_EQ(evicted, step.evicted_so_far) << step.name;
    EXPECT_EQ(gate.waiting(), 4u) << step.name;
  }
  // f joins: its network took the place it came for. g leaves without
  // joining: its network cools down like one sent away.
  passes.at("f").joined();
  passes.at("g").release();
  EXPECT_EQ(gate.waiting(), 2u);
  ASSERT_TRUE(enter("i"));
  ASSERT_TRUE(enter("j"));
  for (const char* name : {"a", "b", "c", "d", "g"}) EXPECT_FALSE(enter(name)) << name;
  EXPECT_EQ(evicted.size(), 4u);
  EXPECT_TRUE(enter("f")) << "a network whose newcomer joined was cooled down";
  EXPECT_EQ(evicted.back(), "e");

  // Once the cooldown has passed the crowd may send others away again.
  *now += cooldown;
  EXPECT_TRUE(enter("b"));
  EXPECT_EQ(evicted.back(), "h");
}

// One site's IPv6 block holds thousands of /64s. A crowd that comes from a
// fresh /64 of it whenever one is sent away, or as often as it likes, holds
// no more places than one network may, so a player from elsewhere finds a
// free place and keeps it however long the crowd keeps trying, on a clock
// that stands still.
TEST(LoginGate, ACrowdOnManySubnetsOfOneSiteCannotSendAPlayerAway) {
  const auto still = LoginGate::Clock::time_point{} + std::chrono::hours(5);
  LoginGate gate(64, LoginGate::kDefaultPerSource, [still] { return still; });
  const auto network = [](const std::string& address) {
    auto parsed = net::SocketAddr::parse("[" + address + "]:1");
    if (!parsed) panic("unparsable test address " + address);
    return gate_network_of(*parsed);
  };
  std::vector<LoginGate::Pass> crowd;
  size_t sent_away = 0;
  const auto crowd_tries = [&](int from, int to) {
    for (int subnet = from; subnet < to; ++subnet) {
      auto pass = gate.try_enter(network("2001:db8:7:" + std::to_string(subnet) + "::1"), [&] { ++sent_away; });
      if (pass) crowd.push_back(std::move(*pass));
    }
  };
  crowd_tries(0, 256);
  bool player_sent_away = false;
  auto player = gate.try_enter(network("2001:db8:99:1::5"), [&] { player_sent_away = true; });
  ASSERT_TRUE(player);
  // The crowd comes back from /64s it has not used, then from the ones it has.
  crowd_tries(256, 4096);
  crowd_tries(0, 256);
  EXPECT_FALSE(player_sent_away);
  EXPECT_TRUE(player->held());
  EXPECT_EQ(sent_away, 0u) << "the player took a free place";
  EXPECT_LE(crowd.size(), LoginGate::kDefaultPerSource);
}

// A crowd that opens connections and never says hello fills only the
// greeting places: a player who greets gets a login place beside it. Once
// the login places are held, greetings wait in the order they came; a place
// goes to the first who waits when its holder leaves, or once it has
// overstayed (under way for the time a login takes, or proven for the time
// a join takes), and never to a newcomer past the queue. A network that left
// a login place without joining holds off: it neither queues nor takes a
// place while half are held.
TEST(LoginGate, GreetingsWaitInTurnForAPlaceThatFreesOrOverstays) {
  using G = LoginGate::Greeting;
  auto now = std::make_shared<LoginGate::Clock::time_point>(LoginGate::Clock::time_point{} + std::chrono::hours(5));
  LoginGate gate(2, 2, [now] { return *now; }, std::chrono::seconds(10),
                 LoginGate::Limits{.greeting = 7, .login_time = std::chrono::seconds(5),
                                   .join_time = std::chrono::seconds(2), .queue_time = std::chrono::seconds(10)});
  std::vector<std::string> evicted;
  std::vector<std::string> woken;
  std::map<std::string, LoginGate::Pass> passes;
  // Every pass is named by its network and a digit ("a", "a2", ...).
  const auto enter = [&](const std::string& name) {
    auto pass = gate.try_enter(name.substr(0, 1), [&evicted, name] { evicted.push_back(name); });
    if (pass) passes.insert_or_assign(name, std::move(*pass));
    return pass.has_value();
  };
  const auto greet = [&](const std::string& name) {
    return passes.at(name).greeted([&woken, name] { woken.push_back(name); });
  };
  for (const char* name : {"a", "b"}) ASSERT_TRUE(enter(name));
  EXPECT_EQ(greet("a"), G::Admitted);
  EXPECT_EQ(greet("b"), G::Admitted);
  for (const char* name : {"c", "d", "e", "f", "p", "q", "r"}) ASSERT_TRUE(enter(name));
  EXPECT_EQ(gate.logging_in(), 2u);
  EXPECT_EQ(greet("p"), G::Queued);
  EXPECT_EQ(greet("q"), G::Queued);
  EXPECT_EQ(gate.queued(), 2u);
  EXPECT_EQ(gate.waiting(), 9u) << "those in the queue keep their greeting places";
  // The greeting places are full: a silent newcomer sends a silent one away,
  // never one that waits in the queue.
  ASSERT_TRUE(enter("g"));
  EXPECT_EQ(evicted, std::vector<std::string>{"c"});

  struct Step {
    std::chrono::milliseconds later;
    // "login:NAME" proves NAME's login; "leave:NAME" gives NAME's place back;
    // "look:NAME" asks where NAME stands; "greet:NAME" says NAME's Hello.
    std::string what;
    G stands;
    std::vector<std::string> evicted_so_far;
    std::vector<std::string> woken_so_far;
  };
  const Step steps[] = {
      {std::chrono::milliseconds(0), "login:b", G::Admitted, {"c"}, {}},
      // Nothing overstayed yet: p waits.
      {std::chrono::milliseconds(1000), "look:p", G::Queued, {"c"}, {}},
      // A newcomer's Hello goes behind those waiting, whatever is free.
      {std::chrono::milliseconds(0), "greet:r", G::Queued, {"c"}, {}},
      // b was proven two seconds ago and has not joined: it makes way for p.
      {std::chrono::milliseconds(1000), "look:p", G::Admitted, {"c", "b"}, {"p"}},
      {std::chrono::milliseconds(0), "look:q", G::Queued, {"c", "b"}, {"p"}},
      // a leaves without joining: its place is q's at once.
      {std::chrono::milliseconds(0), "leave:a", G::Refused, {"c", "b"}, {"p", "q"}},
      {std::chrono::milliseconds(0), "look:q", G::Admitted, {"c", "b"}, {"p", "q"}},
      // p's login takes longer than a login takes: r gets its place.
      {std::chrono::milliseconds(5000), "look:r", G::Admitted, {"c", "b", "p"}, {"p", "q", "r"}},
  };
  for (const Step& step : steps) {
    *now += step.later;
    const std::string verb = step.what.substr(0, step.what.find(':'));
    const std::string name = step.what.substr(step.what.find(':') + 1);
    G stands = G::Refused;
    if (verb == "login") {
      passes.at(name).logged_in();
      stands = passes.at(name).admission();
    } else if (verb == "leave") {
      passes.at(name).release();
    } else if (verb == "look") {
      stands = passes.at(name).admission();
    } else {
      stands = greet(name);
    }
    EXPECT_EQ(stands, step.stands) << step.what;
    EXPECT_EQ(evicted, step.evicted_so_far) << step.what;
    EXPECT_EQ(woken, step.woken_so_far) << step.what;
  }
  EXPECT_EQ(gate.queued(), 0u);
  EXPECT_EQ(gate.logging_in(), 2u);
  // The networks that left a login place without joining hold off: with the
  // places held they are turned away at their Hello, not queued.
  for (const char* name : {"a2", "b2"}) {
    ASSERT_TRUE(enter(name)) << name;
    EXPECT_EQ(greet(name), G::Refused) << name;
    EXPECT_FALSE(passes.at(name).held()) << name << " is let go of, unlike one taken back before it greeted";
    EXPECT_EQ(evicted.back(), name);
  }
  EXPECT_EQ(passes.at("c").greeted(), G::Refused);
  EXPECT_TRUE(passes.at("c").held());
  // Another network waits its turn as any, here behind two proven logins.
  passes.at("q").logged_in();
  passes.at("r").logged_in();
  ASSERT_TRUE(enter("s"));
  EXPECT_EQ(greet("s"), G::Queued);
  passes.at("q").joined();
  EXPECT_EQ(passes.at("s").admission(), G::Admitted);
  EXPECT_EQ(woken.back(), "s");
}

// The queue holds no more from one network than it may hold login places,
// and nobody for longer than the queue time; a network that keeps leaving
// login places without joining holds off longer each time.
TEST(LoginGate, TheQueueIsBoundedAndRepeatedLeaversHoldOffLonger) {
  using G = LoginGate::Greeting;
  auto now = std::make_shared<LoginGate::Clock::time_point>(LoginGate::Clock::time_point{} + std::chrono::hours(5));
  const auto cooldown = std::chrono::seconds(10);
  LoginGate gate(2, 2, [now] { return *now; }, cooldown,
                 LoginGate::Limits{.greeting = 16, .login_time = std::chrono::seconds(5),
                                   .queue_time = std::chrono::seconds(8)});
  std::vector<std::string> evicted;
  std::vector<LoginGate::Pass> kept;
  const auto greet = [&](const std::string& network, const std::string& name) {
    auto pass = gate.try_enter(network, [&evicted, name] { evicted.push_back(name); });
    if (!pass) return G::Refused;
    const G greeting = pass->greeted();
    kept.push_back(std::move(*pass));
    return greeting;
  };
  // One login place is held by a connection the gate cannot close, so it
  // never overstays; the other by one of network n.
  auto holder = gate.try_enter("h");
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->greeted(), G::Admitted);
  EXPECT_EQ(greet("n", "n1"), G::Admitted);
  EXPECT_EQ(greet("n", "n2"), G::Queued);
  EXPECT_EQ(greet("n", "n3"), G::Refused) << "a login place and a place in the queue are all n may hold";
  EXPECT_EQ(greet("m", "m1"), G::Queued);
  *now += std::chrono::seconds(4);
  EXPECT_EQ(kept[1].admission(), G::Queued);
  *now += std::chrono::seconds(1);
  // n1's login overstayed: n2 gets the place.
  EXPECT_EQ(kept[1].admission(), G::Admitted);
  kept[1].logged_in();
  EXPECT_EQ(kept.back().admission(), G::Queued);
  // m1's wait is over.
  *now += std::chrono::seconds(3);
  EXPECT_EQ(kept.back().admission(), G::Refused);
  EXPECT_EQ(evicted, (std::vector<std::string>{"n3", "n1", "m1"}));
  EXPECT_EQ(gate.waiting(), 2u) << "m1's greeting place went with it";

  // Network x takes the free place and leaves without joining, each time
  // its hold-off has passed: 10 s, then 20 s, then 40 s.
  kept[1].joined();
  std::chrono::seconds held_off = cooldown;
  for (int round = 0; round < 3; ++round, held_off *= 2) {
    auto x = gate.try_enter("x", [] {});
    ASSERT_TRUE(x) << round;
    ASSERT_EQ(x->greeted(), G::Admitted) << round;
    x->release();
    *now += held_off - std::chrono::seconds(1);
    auto early = gate.try_enter("x", [] {});
    ASSERT_TRUE(early) << round;
    EXPECT_EQ(early->greeted(), G::Refused) << round << ": still holding off";
    *now += std::chrono::seconds(1);
  }

  // Greetings that fill every greeting place in the queue do not shut the
  // gate: a silent newcomer sends the newest of them away.
  LoginGate small(1, 2, [now] { return *now; }, cooldown, LoginGate::Limits{.greeting = 3});
  auto held = small.try_enter("h");
  ASSERT_TRUE(held);
  ASSERT_EQ(held->greeted(), G::Admitted);
  std::vector<std::string> gone;
  std::vector<LoginGate::Pass> waiting;
  for (const char* network : {"u", "v", "w"}) {
    auto pass = small.try_enter(network, [&gone, network] { gone.push_back(network); });
    ASSERT_TRUE(pass);
    ASSERT_EQ(pass->greeted(), G::Queued);
    waiting.push_back(std::move(*pass));
  }
  auto silent = small.try_enter("z", [] {});
  ASSERT_TRUE(silent);
  EXPECT_EQ(gone, std::vector<std::string>{"w"});
  EXPECT_EQ(small.queued(), 2u);
  EXPECT_EQ(waiting[0].admission(), G::Queued);
}

// Once its hold-off is over, a network that left a login place without
// joining queues again, but behind every greeting from a network with no
// such mark, in the order they came among themselves: a player behind a
// queue of the crowd's greetings gets the next place. Coming again puts a
// greeting at the back of its own kind, joining once wipes no mark, and a
// marked greeting's wait ends on time while fresh ones stand ahead of it.
TEST(LoginGate, GreetingsFromNetworksThatLeftWithoutJoiningWaitBehindTheRest) {
  using G = LoginGate::Greeting;
  using std::chrono::seconds;
  auto now = std::make_shared<LoginGate::Clock::time_point>(LoginGate::Clock::time_point{} + std::chrono::hours(5));
  LoginGate gate(2, 2, [now] { return *now; }, seconds(10),
                 LoginGate::Limits{.greeting = 16, .login_time = seconds(5), .join_time = seconds(2),
                                   .queue_time = seconds(10)});
  std::vector<std::string> evicted;
  std::vector<std::string> woken;
  std::map<std::string, LoginGate::Pass> passes;
  // Every pass is named by its network and a digit; one without a digit
  // cannot be closed, so its place is never taken back.
  const auto greet = [&](const std::string& name) {
    const bool closable = name.size() > 1;
    auto pass = gate.try_enter(name.substr(0, 1), closable ? LoginGate::Evict([&evicted, name] { evicted.push_back(name); })
                                                           : LoginGate::Evict());
    if (!pass) return G::Refused;
    const G greeting = pass->greeted([&woken, name] { woken.push_back(name); });
    passes.insert_or_assign(name, std::move(*pass));
    return greeting;
  };
  ASSERT_EQ(greet("h"), G::Admitted);
  // c and d log in on the free place and leave without joining.
  for (const char* name : {"c0", "d0"}) {
    ASSERT_EQ(greet(name), G::Admitted) << name;
    passes.at(name).logged_in();
    passes.at(name).release();
  }
  *now += seconds(11);
  ASSERT_EQ(greet("x1"), G::Admitted);
  passes.at("x1").logged_in();
  EXPECT_EQ(greet("c1"), G::Queued) << "its hold-off is over";
  EXPECT_EQ(greet("d1"), G::Queued);
  EXPECT_EQ(greet("p1"), G::Queued);
  EXPECT_EQ(gate.queued(), 3u);

  struct Step {
    seconds later;
    // "greet:NAME", "look:NAME" (where NAME stands), "join:NAME", "leave:NAME".
    std::string what;
    G stands;
    std::vector<std::string> woken_so_far;
  };
  const Step steps[] = {
      // x1 has overstayed the time a join takes: the player, last to come,
      // is first in.
      {seconds(2), "look:p1", G::Admitted, {"p1"}},
      {seconds(0), "look:c1", G::Queued, {"p1"}},
      {seconds(0), "greet:q1", G::Queued, {"p1"}},
      // c reconnects: it goes behind d, not ahead.
      {seconds(0), "leave:c1", G::Refused, {"p1"}},
      {seconds(0), "greet:c2", G::Queued, {"p1"}},
      {seconds(0), "join:p1", G::Refused, {"p1", "q1"}},
      {seconds(0), "join:q1", G::Refused, {"p1", "q1", "d1"}},
      {seconds(0), "join:d1", G::Refused, {"p1", "q1", "d1", "c2"}},
      // d has joined once; its next greeting still waits behind r's.
      {seconds(0), "greet:d2", G::Queued, {"p1", "q1", "d1", "c2"}},
      {seconds(0), "greet:r1", G::Queued, {"p1", "q1", "d1", "c2"}},
      {seconds(0), "leave:c2", G::Refused, {"p1", "q1", "d1", "c2", "r1"}},
      {seconds(0), "join:r1", G::Refused, {"p1", "q1", "d1", "c2", "r1", "d2"}},
      {seconds(0), "join:d2", G::Refused, {"p1", "q1", "d1", "c2", "r1", "d2"}},
      // e's place cannot be taken back; s waits ahead of d3, whose wait
      // still ends on time.
      {seconds(0), "greet:e", G::Admitted, {"p1", "q1", "d1", "c2", "r1", "d2"}},
      {seconds(0), "greet:d3", G::Queued, {"p1", "q1", "d1", "c2", "r1", "d2"}},
      {seconds(4), "greet:s1", G::Queued, {"p1", "q1", "d1", "c2", "r1", "d2"}},
      {seconds(6), "look:s1", G::Queued, {"p1", "q1", "d1", "c2", "r1", "d2"}},
      {seconds(0), "look:d3", G::Refused, {"p1", "q1", "d1", "c2", "r1", "d2"}},
  };
  for (const Step& step : steps) {
    *now += step.later;
    const std::string verb = step.what.substr(0, step.what.find(':'));
    const std::string name = step.what.substr(step.what.find(':') + 1);
    G stands = G::Refused;
    if (verb == "greet") {
      stands = greet(name);
    } else if (verb == "look") {
      stands = passes.at(name).admission();
    } else if (verb == "join") {
      passes.at(name).joined();
    } else {
      passes.at(name).release();
    }
    EXPECT_EQ(stands, step.stands) << step.what;
    EXPECT_EQ(woken, step.woken_so_far) << step.what;
  }
  EXPECT_EQ(evicted, (std::vector<std::string>{"x1", "d3"}));
}

// A crowd that never comes twice from one network still marks the wider
// block its networks share (an IPv4 /16, an IPv6 /32) once a few of them
// have left without joining: a fresh network of that block then queues
// behind a player from another block. Fewer marks leave the block alone,
// as one player's failed logins would.
TEST(LoginGate, EnoughMarkedNetworksOfOneBlockPutItsOtherNetworksBehind) {
  using G = LoginGate::Greeting;
  struct Case {
    std::string block;
    std::string elsewhere;
    int marked;
    bool player_first;
  };
  const Case cases[] = {{"10.1.", "10.2.", 3, false},
                        {"10.1.", "10.2.", 4, true},
                        {"2001:0db8:", "2001:0db9:", 4, true}};
  for (const Case& c : cases) {
    const bool v4 = c.block.find('.') != std::string::npos;
    const auto network = [&](const std::string& block, int n) {
      return v4 ? block + std::to_string(n) + ".0/24" : block + "000" + std::to_string(n) + "::/48";
    };
    const std::string label = c.block + " with " + std::to_string(c.marked) + " marked";
    auto now = std::make_shared<LoginGate::Clock::time_point>(LoginGate::Clock::time_point{} + std::chrono::hours(5));
    LoginGate gate(1, 2, [now] { return *now; }, std::chrono::seconds(10),
                   LoginGate::Limits{.greeting = 16, .join_time = std::chrono::seconds(2)});
    for (int i = 0; i < c.marked; ++i) {
      auto left = gate.try_enter(network(c.block, i), [] {});
      ASSERT_TRUE(left) << label;
      ASSERT_EQ(left->greeted(), G::Admitted) << label;
      left->logged_in();
      left->release();
    }
    *now += std::chrono::seconds(11);
    auto holder = gate.try_enter(network(c.elsewhere, 5), [] {});
    auto crowd = gate.try_enter(network(c.block, 9), [] {});
    auto player = gate.try_enter(network(c.elsewhere, 0), [] {});
    ASSERT_TRUE(holder && crowd && player) << label;
    ASSERT_EQ(holder->greeted(), G::Admitted) << label;
    holder->logged_in();
    ASSERT_EQ(crowd->greeted(), G::Queued) << label;
    ASSERT_EQ(player->greeted(), G::Queued) << label;
    *now += std::chrono::seconds(2);
    EXPECT_EQ(player->admission(), c.player_first ? G::Admitted : G::Queued) << label;
    EXPECT_EQ(crowd->admission(), c.player_first ? G::Queued : G::Admitted) << label;
  }
}

// However many networks a crowd comes from, IPv4 /24s or IPv6 /48s, the
// gate sends away no more than its budget a second, the newest first only
// after every older one: a player let in amid the crowd outlasts the second
// it takes to say hello, and the crowd's networks sent away hold off.
TEST(LoginGate, EvictionsKeepToTheBudgetOverAnyNumberOfNetworks) {
  const auto network = [](const std::string& address) {
    auto parsed = net::SocketAddr::parse(address);
    if (!parsed) panic("unparsable test address " + address);
    return gate_network_of(*parsed);
  };
  const std::function<std::string(int)> crowds[] = {
      [&](int i) { return network("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".7:1"); },
      [&](int i) { return network("[2001:db8:" + std::to_string(i) + "::7]:1"); },
  };
  for (const auto& crowd_network : crowds) {
    auto now = std::make_shared<LoginGate::Clock::time_point>(LoginGate::Clock::time_point{} + std::chrono::hours(5));
    LoginGate gate(4, LoginGate::kDefaultPerSource, [now] { return *now; }, std::chrono::seconds(10),
                   LoginGate::Limits{.greeting = 16, .greeting_evictions_per_second = 4, .greeting_eviction_burst = 4});
    size_t sent_away = 0;
    std::vector<LoginGate::Pass> crowd;
    int next = 0;
    const auto crowd_tries = [&](int count) {
      for (int i = 0; i < count; ++i, ++next) {
        auto pass = gate.try_enter(crowd_network(next % 4096), [&] { ++sent_away; });
        if (pass) crowd.push_back(std::move(*pass));
      }
    };
    crowd_tries(16);
    ASSERT_EQ(sent_away, 0u);
    crowd_tries(4096);
    EXPECT_EQ(sent_away, 4u) << crowd_network(0) << ": the burst, then nothing on a clock that stands";
    *now += std::chrono::milliseconds(500);
    bool player_sent_away = false;
    auto player = gate.try_enter(network("192.0.2.9:1"), [&] { player_sent_away = true; });
    ASSERT_TRUE(player) << "the half second's budget let the player in";
    // The crowd tries all its networks each tenth of a second.
    for (int step = 0; step < 10; ++step) {
      *now += std::chrono::milliseconds(100);
      crowd_tries(4096);
    }
    EXPECT_FALSE(player_sent_away) << "fifteen older connections went first";
    EXPECT_LE(sent_away, 4u + 2 + 4);
    EXPECT_EQ(player->greeted(), LoginGate::Greeting::Admitted);
    EXPECT_EQ(gate.waiting(), 16u);
  }
}

// Past the keys on record, a kind's occurrences share one counted line an
// interval; keys said longer than an interval ago make room again, and what
// they had not said yet is said with their kind.
TEST(WarningTally, PastTheKeysOnRecordAKindSharesOneCountedLine) {
  WarningTally tally(std::chrono::seconds(10), 4);
  WarningTally::Clock::time_point now{};
  std::vector<std::string> said;
  const auto add = [&](const std::string& key) {
    if (auto line = tally.add(key, now)) said.push_back(line->key + "=" + std::to_string(line->count));
  };
  for (int i = 0; i < 100; ++i) add("refused\nnet" + std::to_string(i));
  for (int i = 0; i < 100; ++i) add("refused\nnet" + std::to_string(i));
  EXPECT_EQ(said, (std::vector<std::string>{"refused\nnet0=1", "refused\nnet1=1", "refused\nnet2=1",
                                            "refused\nnet3=1", "refused=1"}));
  now += std::chrono::seconds(10);
  said.clear();
  add("refused\nnet50");
  EXPECT_EQ(said, std::vector<std::string>{"refused\nnet50=1"}) << "the stale keys were forgotten for it";
  std::vector<std::string> due;
  for (const auto& line : tally.due(now, true)) due.push_back(line.key + "=" + std::to_string(line.count));
  EXPECT_EQ(due, std::vector<std::string>{"refused=195"});
  EXPECT_TRUE(tally.quiet());
}

}  // namespace
}  // namespace varnok

