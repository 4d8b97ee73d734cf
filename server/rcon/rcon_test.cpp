#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/identity/keyset.h"
#include "core/identity/registry.h"
#include "core/identity/test_keys.h"
#include "core/log.h"
#include "core/persist/allowlist.h"
#include "core/persist/test_world.h"
#include "server/rcon/listener.h"
#include "server/rcon/test_client.h"
#include "server/rcon/test_clock.h"

namespace varnok::rcon {
namespace {

using testing::test_key;
using Client = testing::RconClient;
using std::chrono::milliseconds;

// Polls for something the console does on its own threads; false when it has
// not come after a bound no loaded machine reaches.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 20'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return done();
}

// The server side of the console: a real identity registry and a real world
// database behind the allowlist; only the running simulation is stood in for.
class FakeHost : public RconHost {
 public:
  explicit FakeHost(WorldStore& store) : store_(store) {}

  Counters counters() override { return {1234, 5, 678}; }
  uint32_t max_players() override { return 16; }
  std::vector<std::pair<PlayerUuid, std::string>> connected_players() override {
    std::lock_guard lock(mutex);
    return connected;
  }
  void request_save() override { save_requested = true; }
  void request_stop() override { stop = true; }
  bool stop_requested() override { return stop; }
  std::optional<PlayerUuid> holder_of(std::string_view name) override {
    std::lock_guard lock(mutex);
    return registry.holder_of(name);
  }
  bool broadcast_kick(const PlayerUuid& uuid, std::string_view reason) override {
    std::lock_guard lock(mutex);
    if (connected.empty()) return false;
    kicks.emplace_back(uuid, std::string(reason));
    return true;
  }
  StoredAllowlist allowlist() override {
    std::lock_guard lock(mutex);
    return list;
  }
  Result<StoredAllowlist> edit_allowlist(const AllowlistEdit& edit) override {
    std::lock_guard lock(mutex);
    StoredAllowlist next = list;
    switch (edit.kind) {
      case AllowlistEdit::Kind::Enforce: next.enforced = edit.enforced; break;
      case AllowlistEdit::Kind::Add: next.permitted.insert(edit.uuid); break;
      case AllowlistEdit::Kind::Remove: next.permitted.erase(edit.uuid); break;
    }
    auto saved = save_allowlist(store_, next);
    if (!saved.ok()) return saved.error().to_error();
    list = next;
    return next;
  }
  Result<RenameOutcome, KeySetError> rename(std::string_view from, std::string_view to) override {
    std::lock_guard lock(mutex);
    return rename_in(registry, from, to);
  }
  Result<void, KeySetError> rebind(const PlayerUuid& uuid, const identity::PublicKey& key, int64_t now) override {
    std::lock_guard lock(mutex);
    return registry.rebind(uuid, key, now);
  }

  PlayerUuid add_player(uint8_t seed, const std::string& name, bool connect) {
    std::lock_guard lock(mutex);
    KeySet set = KeySet::new_root(test_key(seed).pub, std::nullopt, 1000);
    PlayerUuid uuid = set.uuid();
    registry.insert(std::move(set));
    EXPECT_TRUE(registry.take_name(name, uuid).ok());
    if (connect) {
      connected.emplace_back(uuid, name);
      std::sort(connected.begin(), connected.end());
    }
    return uuid;
  }

  std::mutex mutex;
  IdentityRegistry registry;
  StoredAllowlist list;
  std::vector<std::pair<PlayerUuid, std::string>> connected;
  std::vector<std::pair<PlayerUuid, std::string>> kicks;
  std::atomic<bool> save_requested{false};
  std::atomic<bool> stop{false};

 private:
  WorldStore& store_;
};

constexpr std::string_view kGreeting = "varnok rcon. first line must be: auth <token>\n.\n";

class Rcon : public testing::TestWorld {
 protected:
  void SetUp() override { store_.emplace(open({})); }
  void TearDown() override {
    io_.stop();
    for (std::thread& t : threads_) t.join();
    clock_->forget();
  }

  // The console's time: it stands still unless the test moves it.
  testing::ManualRconClock& clock() { return *clock_; }

  FakeHost& host() {
    if (!host_) host_.emplace(*store_);
    return *host_;
  }

  // Starts the listener on an ephemeral loopback port and answers the port.
  uint16_t start(RconContext context = {}, const std::string& address = "127.0.0.1") {
    if (context.token.empty()) context.token = "s3cret";
    context.host = &host();
    context.clock = clock_;
    auto ready = std::make_shared<std::promise<uint16_t>>();
    spawn_listener(io_, asio::ip::tcp::endpoint(asio::ip::make_address(address), 0),
                   std::make_shared<const RconContext>(std::move(context)),
                   [ready](const asio::ip::tcp::endpoint& at) { ready->set_value(at.port()); });
    // Two threads, like the network runtime: sessions may resume on either.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    auto future = ready->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
  }

  std::unique_ptr<Client> login(uint16_t port) {
    auto client = std::make_unique<Client>(port);
    EXPECT_EQ(client->reply(), kGreeting);
    EXPECT_EQ(client->ask("auth s3cret"), "ok: authenticated\n.\n");
    return client;
  }

  std::optional<WorldStore> store_;
  std::optional<FakeHost> host_;
  asio::io_context io_;
  std::vector<std::thread> threads_;
  std::shared_ptr<testing::ManualRconClock> clock_ = std::make_shared<testing::ManualRconClock>();
};

TEST(RconLoopback, AcceptsOnlyLoopbackAddresses) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {{"127.0.0.1", true},  {"127.0.0.2", true}, {"127.255.0.9", true}, {"::1", true},
               {"0.0.0.0", false},   {"::", false},       {"10.0.0.1", false},   {"::ffff:127.0.0.1", false},
               {"128.0.0.1", false}, {"::2", false}};
  for (const Case& c : cases) EXPECT_EQ(is_loopback(asio::ip::make_address(c.address)), c.loopback) << c.address;
}

TEST_F(Rcon, RefusesToBindAnythingButLoopback) {
  for (const char* address : {"0.0.0.0", "::ffff:127.0.0.1"}) {
    log::Capture capture;
    asio::io_context io;
    RconContext context;
    context.host = &host();
    asio::ip::tcp::endpoint at(asio::ip::make_address(address), 47812);
    bool bound = false;
    spawn_listener(io, at, std::make_shared<const RconContext>(context), [&](const auto&) { bound = true; });
    io.run();
    EXPECT_FALSE(bound);
    std::ostringstream where;
    where << at;
    auto events = capture.with_message("RCON listener stopped: RCON must bind a loopback address, not " + where.str() +
                                       ". Tunnel over SSH for remote access; this protocol has no transport "
                                       "encryption.");
    EXPECT_EQ(events.size(), 1u) << address;
  }
}

TEST_F(Rcon, ReportsAPortAlreadyInUse) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  log::Capture capture;
  RconContext context;
  context.host = &host();
  bool bound = false;
  spawn_listener(io, taken.local_endpoint(), std::make_shared<const RconContext>(context),
                 [&](const auto&) { bound = true; });
  io.run();
  EXPECT_FALSE(bound);
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "RCON listener stopped: " + std::make_error_code(std::errc::address_in_use).message());
}

TEST_F(Rcon, BindsTheIpv6Loopback) {
  std::error_code ec;
  asio::ip::tcp::acceptor probe(io_);
  probe.open(asio::ip::tcp::v6(), ec);
  if (!ec) probe.bind({asio::ip::address_v6::loopback(), 0}, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here";
  probe.close();
  uint16_t port = start({}, "::1");
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port);
  addr.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string greeting(kGreeting.size(), '\0');
  EXPECT_EQ(::recv(fd, greeting.data(), greeting.size(), MSG_WAITALL), static_cast<ssize_t>(greeting.size()));
  EXPECT_EQ(greeting, kGreeting);
  ::close(fd);
}

TEST_F(Rcon, GreetsAuthenticatesAndAnswersOperationalCommands) {
  uint16_t port =
      start(RconContext{.token = "", .loaded_mods = {{"stone", "1.0.0"}, {"trees", "0.2.1"}, {"rocks", "0.1.0", true}}});
  auto client = login(port);
  EXPECT_EQ(client->ask("help"),
            "status | save (only requests one; the log says when it is on disk) | stop | kick <name> [reason] | "
            "mods | rebind <uuid> <pubkey-hex> | allowlist [list|on|off|add <uuid>|remove "
            "<uuid>] | quit\n.\n");
  EXPECT_EQ(client->ask("status"), "tick 1234 | players 0/16 | dropped 5 | slowest tick 678us\n.\n");
  // Bob's UUID sorts before Amy's here: the listing follows UUIDs, not names.
  PlayerUuid amy = host().add_player(1, "Amy", true);
  PlayerUuid bob = host().add_player(2, "Bob", true);
  auto [first, second] = amy < bob ? std::pair{&amy, "Amy"} : std::pair{&bob, "Bob"};
  auto [third, fourth] = amy < bob ? std::pair{&bob, "Bob"} : std::pair{&amy, "Amy"};
  EXPECT_EQ(client->ask("status"), "tick 1234 | players 2/16 | dropped 5 | slowest tick 678us\n  " +
                                       std::string(second) + " (" + first->short_form() + ")\n  " + fourth + " (" +
                                       third->short_form() + ")\n.\n");
  client->send("\n   \n");  // blank lines are answered, and change nothing
  EXPECT_EQ(client->reply(), "error: empty command; try `help`\n.\n");
  EXPECT_EQ(client->reply(), "error: empty command; try `help`\n.\n");
  EXPECT_EQ(client->ask("mods"), "stone 1.0.0\ntrees 0.2.1\nrocks 0.1.0 (failed to load: disabled)\n.\n");
  EXPECT_EQ(client->ask("save"), "ok: save requested\n.\n");
  EXPECT_TRUE(host().save_requested);
  EXPECT_EQ(client->ask("STATUS"), "error: unknown command `STATUS`; try `help`\n.\n");
  EXPECT_EQ(client->ask("stop"), "ok: stopping\n.\n");
  EXPECT_TRUE(client->closed());
  EXPECT_TRUE(host().stop);

  // The listener sees the stop flag and closes its socket; the system then refuses connections.
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) {
    refused = !Client(port).connected();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused);
}

TEST_F(Rcon, ModsWithoutAnyAndQuit) {
  uint16_t port = start();
  auto client = login(port);
  EXPECT_EQ(client->ask("mods"), "no mods loaded\n.\n");
  EXPECT_EQ(client->ask("quit"), "bye\n.\n");
  EXPECT_TRUE(client->closed());
  auto second = login(port);
  EXPECT_EQ(second->ask("exit"), "bye\n.\n");
  EXPECT_TRUE(second->closed());
}

TEST_F(Rcon, TheFirstLineDecidesAuthentication) {
  const auto pause = RconContext{}.auth_failure_delay;
  RconContext context;
  // Each wrong token's pause is a whole interval of the log: each is said.
  context.refusal_log_interval = pause;
  uint16_t port = start(std::move(context));
  struct Case {
    const char* first_line;
    const char* reply;  // empty: authenticated
  } cases[] = {
      {"auth s3cret\r\n", ""},
      {"\n \t\nauth s3cret   \n", ""},
      {"auth s3cre\n", "error: bad token\n.\n"},
      {"auth s3cres\n", "error: bad token\n.\n"},
      {"auth s3cret2\n", "error: bad token\n.\n"},
      {"AUTH s3cret\n", "error: authenticate first: auth <token>\n.\n"},
      {"auth\ts3cret\n", "error: authenticate first: auth <token>\n.\n"},
      {"auth \n", "error: authenticate first: auth <token>\n.\n"},
      {"status\n", "error: authenticate first: auth <token>\n.\n"},
  };
  for (const Case& c : cases) {
    log::Capture capture;
    Client client(port);
    ASSERT_EQ(client.reply(), kGreeting);
    client.send(c.first_line);
    // Blank lines before it are answered and decide nothing.
    for (const char* p = c.first_line; *p == '\n' || *p == ' ' || *p == '\t'; ++p)
      if (*p == '\n') {
        EXPECT_EQ(client.reply(), "error: empty command; try `help`\n.\n");
      }
    if (*c.reply == '\0') {
      EXPECT_EQ(client.reply(), "ok: authenticated\n.\n") << c.first_line;
      // Who got onto the console is on the record, with where from.
      const auto in = capture.with_message("RCON operator authenticated");
      ASSERT_EQ(in.size(), 1u) << c.first_line;
      EXPECT_TRUE(in[0].field("peer").value_or("").starts_with("127.0.0.1:")) << c.first_line;
      continue;
    }
    bool bad_token = std::string_view(c.reply) == "error: bad token\n.\n";
    if (bad_token) {
      // A wrong token is answered only once the pause has passed on the
      // console's clock, however long the test takes meanwhile.
      ASSERT_TRUE(eventually([&] { return clock().pending(pause) == 1; })) << c.first_line;
      clock().advance(pause - milliseconds(1));
      EXPECT_EQ(clock().pending(pause), 1u) << c.first_line;
      EXPECT_FALSE(client.anything_came()) << c.first_line;
      clock().advance(milliseconds(1));
    }
    EXPECT_EQ(client.reply(), c.reply) << c.first_line;
    EXPECT_TRUE(client.closed()) << c.first_line;
    const auto failed = capture.with_message("RCON authentication failed");
    ASSERT_EQ(failed.size(), bad_token ? 1u : 0u) << c.first_line;
    if (bad_token) {
      EXPECT_TRUE(failed[0].field("peer").value_or("").starts_with("127.0.0.1:")) << c.first_line;
    }
    EXPECT_TRUE(capture.with_message("RCON operator authenticated").empty()) << c.first_line;
  }
}

// A guesser that tries token after token, on connection after connection,
// is named in the log once an interval per address, with how many tries went
// unsaid since; a guess from another address is said at once.
TEST_F(Rcon, WrongTokensAreLoggedOnceAnIntervalPerAddressWithTheirCount) {
  log::Capture capture;
  const auto pause = RconContext{}.auth_failure_delay;
  RconContext context;
  context.refusal_log_interval = std::chrono::seconds(10);
  const uint16_t port = start(std::move(context));
  const auto guess = [&](const char* from) {
    Client client(port, from);
    ASSERT_EQ(client.reply(), kGreeting) << from;
    client.send("auth guess\n");
    ASSERT_TRUE(eventually([&] { return clock().pending(pause) == 1; })) << from;
    clock().advance(pause);
    EXPECT_EQ(client.reply(), "error: bad token\n.\n") << from;
    EXPECT_TRUE(client.closed()) << from;
  };
  for (int i = 0; i < 3; ++i) guess("127.0.0.1");
  guess("127.0.0.2");
  // Three pauses have passed; seven more end the interval.
  clock().advance(std::chrono::seconds(7));
  guess("127.0.0.1");
  const auto said = capture.with_message("RCON authentication failed");
  ASSERT_EQ(said.size(), 3u);
  const struct {
    const char* from;
    const char* unsaid;
  } lines[] = {{"127.0.0.1:", "0"}, {"127.0.0.2:", "0"}, {"127.0.0.1:", "2"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(said[i].field("peer").value_or("").starts_with(lines[i].from)) << i;
    EXPECT_EQ(said[i].field("unlogged_since"), lines[i].unsaid) << i;
  }
}

// A local peer has millions of loopback addresses. Guesses from ever new
// ones are said once an interval for each of the addresses the log
// remembers, and for all the others together on one line that counts them,
// so the log grows by a bounded number of lines an interval however many
// addresses are taken.
TEST_F(Rcon, GuessesFromEverNewAddressesAreSaidABoundedNumberOfTimesAnInterval) {
  log::Capture capture;
  RconContext context;
  context.auth_failure_delay = milliseconds(0);
  const auto interval = std::chrono::seconds(10);
  context.refusal_log_interval = interval;
  const uint16_t port = start(std::move(context));
  const auto guess = [&](int i) {
    const std::string from = "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250);
    Client client(port, from.c_str());
    ASSERT_EQ(client.reply(), kGreeting) << from;
    EXPECT_EQ(client.ask("auth guess"), "error: bad token\n.\n") << from;
    // The refusal is logged before the connection is closed.
    EXPECT_TRUE(client.closed()) << from;
  };
  constexpr int kAddresses = 600;
  constexpr size_t kRemembered = 256;
  for (int i = 0; i < kAddresses; ++i) guess(i);
  auto said = capture.with_message("RCON authentication failed");
  EXPECT_EQ(said.size(), kRemembered + 1);
  // The interval over, new addresses are remembered again, and once they
  // fill the log's memory the shared line says how many went unsaid.
  clock().advance(interval);
  const size_t before = said.size();
  std::optional<std::string> carried;
  for (int i = kAddresses; i < 2 * kAddresses && !carried; ++i) {
    guess(i);
    said = capture.with_message("RCON authentication failed");
    if (said.size() > before && said.back().field("unlogged_since") != "0")
      carried = said.back().field("unlogged_since");
  }
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, std::to_string(kAddresses - kRemembered - 1));
  EXPECT_LE(said.size() - before, kRemembered + 1);
}

TEST_F(Rcon, ClosesAConnectionThatNeverAuthenticates) {
  log::Capture capture;
  RconContext context;
  context.auth_timeout = milliseconds(100);
  uint16_t port = start(std::move(context));
  Client idle(port);
  EXPECT_EQ(idle.reply(), kGreeting);
  // Still open just before its deadline, blank lines or not...
  clock().advance(milliseconds(99));
  EXPECT_EQ(idle.ask(" "), "error: empty command; try `help`\n.\n");
  // ...and closed at it.
  clock().advance(milliseconds(1));
  EXPECT_TRUE(idle.closed());
  ASSERT_TRUE(eventually([&] { return !capture.with_message("RCON session ended: RCON authentication timed out").empty(); }));
  // An authenticated session is held to its idle deadline only.
  auto client = login(port);
  clock().advance(std::chrono::minutes(5));
  EXPECT_EQ(client->ask("save"), "ok: save requested\n.\n");
}

// Connections that take every seat and never authenticate keep the operator
// out only until their deadline.
TEST_F(Rcon, IdleConnectionsInEverySeatGiveWayToTheOperator) {
  RconContext context;
  context.auth_timeout = milliseconds(200);
  const uint32_t seats = context.max_sessions;
  const uint16_t port = start(std::move(context));
  std::vector<std::unique_ptr<Client>> idle;
  for (uint32_t i = 0; i < seats; ++i) {
    idle.push_back(std::make_unique<Client>(port));
    ASSERT_EQ(idle.back()->reply(), kGreeting);
  }
  // Each greeting comes after its deadline was set.
  clock().advance(milliseconds(200));
  for (auto& client : idle) EXPECT_TRUE(client->closed());
  std::string answer;
  for (int i = 0; i < 500 && answer != kGreeting; ++i) {
    Client operator_client(port);
    answer = operator_client.reply();
    if (answer == kGreeting) {
      EXPECT_EQ(operator_client.ask("auth s3cret"), "ok: authenticated\n.\n");
    } else {
      // A seat comes free once its session has ended, just after its close.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(answer, kGreeting);
}

// The console's own deadline: a connection that says nothing is gone well
// before the half minute that would let a few of them hold every seat.
TEST_F(Rcon, AConnectionThatSaysNothingIsClosedAtTheDefaultDeadline) {
  const uint16_t port = start();
  Client idle(port);
  ASSERT_EQ(idle.reply(), kGreeting);
  clock().advance(std::chrono::seconds(5) - milliseconds(1));
  EXPECT_EQ(idle.ask(""), "error: empty command; try `help`\n.\n");
  clock().advance(milliseconds(1));
  EXPECT_TRUE(idle.closed());
}

TEST_F(Rcon, EndsTheSessionOnALineOfTheLimit) {
  uint16_t port = start();
  auto accepted = login(port);
  EXPECT_EQ(accepted->ask(std::string(8190, 'x')), "error: unknown command `" + std::string(8190, 'x') +
                                                        "`; try `help`\n.\n");
  log::Capture capture;
  auto refused = login(port);
  refused->send(std::string(8191, 'x') + "\n");
  EXPECT_TRUE(refused->closed());
  (void)eventually([&] { return !capture.with_message("RCON session ended: RCON line too long").empty(); });
  EXPECT_EQ(capture.with_message("RCON session ended: RCON line too long").size(), 1u);
}

TEST_F(Rcon, KickNeedsAConnectedPlayer) {
  auto client = login(start());
  host().add_player(1, "Amy", false);
  EXPECT_EQ(client->ask("kick"), "error: usage: kick <name> [reason]\n.\n");
  EXPECT_EQ(client->ask("kick Amy"), "error: nobody is connected to kick\n.\n");
  EXPECT_EQ(client->ask("kick Nobody"), "error: no player named `Nobody`\n.\n");
  PlayerUuid bob = host().add_player(2, "Bob", true);
  EXPECT_EQ(client->ask("kick Amy"), "error: `Amy` is not connected\n.\n");
  EXPECT_EQ(client->ask("kick amy"), "error: no player named `amy`\n.\n");
  EXPECT_EQ(client->ask("kick Bob   too   loud"), "ok: kicked Bob\n.\n");
  EXPECT_EQ(client->ask("kick Bob"), "ok: kicked Bob\n.\n");
  std::lock_guard lock(host().mutex);
  ASSERT_EQ(host().kicks.size(), 2u);
  EXPECT_EQ(host().kicks[0], std::pair(bob, std::string("too loud")));
  EXPECT_EQ(host().kicks[1].second, "kicked by an operator");
}

TEST_F(Rcon, AllowlistEditsPersistAndSendAwayWhoIsNoLongerPermitted) {
  auto client = login(start());
  PlayerUuid amy = host().add_player(1, "Amy", true);
  PlayerUuid bob = host().add_player(2, "Bob", true);
  std::string amy_hex = amy.to_hex();
  std::string amy_upper = amy_hex;
  for (char& c : amy_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(client->ask("allowlist add " + amy_upper), "ok: add " + amy.short_form() + "\n.\n");
  EXPECT_EQ(client->ask("allowlist add " + amy_hex), "ok: add " + amy.short_form() + "\n.\n");
  EXPECT_EQ(client->ask("allowlist"), "allowlist: open (everyone may join)\n.\n");
  EXPECT_TRUE(host().kicks.empty());
  EXPECT_EQ(client->ask("allowlist on"), "ok: allowlist on\n.\n");
  EXPECT_EQ(client->ask("allowlist list"), "allowlist: enforced, 1 permitted\n  " + amy_hex + "\n.\n");
  {
    std::lock_guard lock(host().mutex);
    ASSERT_EQ(host().kicks.size(), 1u);  // Bob was never permitted
    EXPECT_EQ(host().kicks[0].first, bob);
  }
  EXPECT_EQ(client->ask("allowlist remove " + amy_hex), "ok: remove " + amy.short_form() + "\n.\n");
  EXPECT_EQ(client->ask("allowlist"), "allowlist: enforced, 0 permitted (nobody may join)\n.\n");
  {
    std::lock_guard lock(host().mutex);
    EXPECT_EQ(host().kicks.size(), 3u);  // both are sent away now
  }
  auto stored = load_allowlist(*store_);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value(), (StoredAllowlist{true, {}}));

  EXPECT_EQ(client->ask("allowlist remove " + amy_hex), "ok: remove " + amy.short_form() + "\n.\n");
  EXPECT_EQ(client->ask("allowlist add"), "error: usage: allowlist add <uuid-hex>\n.\n");
  EXPECT_EQ(client->ask("allowlist remove xyz"), "error: that is not a valid 64-character UUID\n.\n");
  EXPECT_EQ(client->ask("allowlist LIST"),
            "error: unknown allowlist action `LIST`; try list, on, off, add, or remove\n.\n");
  EXPECT_EQ(client->ask("allowlist off"), "ok: allowlist off\n.\n");
  EXPECT_EQ(load_allowlist(*store_).value(), (StoredAllowlist{false, {}}));
}

// A player's name is what their client sends at each join, so a rename to
// another name would be undone by it: refused, saying why, and nothing moves.
TEST_F(Rcon, RenameIsRefusedWithWhyItWouldNotLast) {
  auto client = login(start());
  PlayerUuid amy = host().add_player(1, "Amy", false);
  host().add_player(2, "Bob", false);
  EXPECT_EQ(client->ask("rename Amy"), "error: usage: rename <name> <new-name>\n.\n");
  EXPECT_EQ(client->ask("rename Zed Amy2"), "error: no player named `Zed`\n.\n");
  EXPECT_EQ(client->ask("rename Amy Bob"), "error: `Bob` is already held by someone else\n.\n");
  EXPECT_EQ(client->ask("rename Amy Amy"), "ok: Amy is now Amy\n.\n");
  EXPECT_EQ(client->ask("rename Amy Ada"),
            "error: not renamed: a player's name is the one their client sends at each join, so `Amy` would be back "
            "at the next one; ask the player to change the name in their client\n.\n");
  std::lock_guard lock(host().mutex);
  EXPECT_EQ(host().registry.holder_of("Amy"), amy);
  EXPECT_FALSE(host().registry.holder_of("Ada"));
}

TEST_F(Rcon, RebindReplacesTheRootKeyAndEndsTheOldSessions) {
  auto client = login(start());
  PlayerUuid amy = host().add_player(1, "Amy", true);
  std::ostringstream new_key;
  new_key << test_key(9).pub;
  std::string uuid = amy.to_hex();
  std::string not_a_point = "01" + std::string(62, '0');  // the neutral element
  struct Case {
    std::string line;
    std::string reply;
  } refusals[] = {
      {"rebind " + uuid, "error: usage: rebind <uuid-hex> <new-root-pubkey-hex>"},
      {"rebind nope " + new_key.str(), "error: that is not a valid 64-character UUID"},
      {"rebind " + uuid + " " + new_key.str().substr(1), "error: that is not a valid 64-character public key"},
      {"rebind " + uuid + " " + new_key.str() + "0", "error: that is not a valid 64-character public key"},
      {"rebind " + uuid + " " + not_a_point, "error: that is not a usable Ed25519 public key"},
      {"rebind " + std::string(64, 'a') + " " + new_key.str(), "error: unknown identity"},
  };
  for (const Case& c : refusals) EXPECT_EQ(client->ask(c.line), c.reply + "\n.\n") << c.line;
  EXPECT_TRUE(host().kicks.empty());

  EXPECT_EQ(client->ask("rebind " + uuid + " " + new_key.str()),
            "ok: " + amy.short_form() + " rebound to " + new_key.str() + "\n.\n");
  std::lock_guard lock(host().mutex);
  EXPECT_EQ(host().registry.uuid_for_key(test_key(9).pub), amy);
  EXPECT_FALSE(host().registry.uuid_for_key(test_key(1).pub));
  ASSERT_EQ(host().kicks.size(), 1u);
  EXPECT_EQ(host().kicks[0].first, amy);
}

// The process out of descriptors: accepts fail while connections wait in the
// backlog. The listener says so once and keeps listening, so the console is
// back as soon as descriptors are.
TEST_F(Rcon, KeepsListeningThroughAcceptFailures) {
  const uint16_t port = start();
  {
    // The sanitizers check an object's type through a pipe the first time
    // they meet it, and out of descriptors that check fails as a false
    // fault. So what the window will meet is met before: a session with its
    // timers, its end, and the texts of the errors involved.
    auto early = login(port);
    EXPECT_EQ(early->ask("save"), "ok: save requested\n.\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const std::error_code ec : {std::error_code(asio::error::no_descriptors), std::error_code(asio::error::eof)}) {
    EXPECT_FALSE(ec.message().empty());
  }
  // Made before the limit drops: connecting them takes no new descriptor.
  std::vector<int> flood;
  for (int i = 0; i < 3; ++i) flood.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  log::Capture capture;
  {
    // The lowest free descriptor becomes the limit: nothing new can open.
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int fd : flood) EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The listener has met the failure; the retries it makes meanwhile, as
    // many as the machine lets it, must not be said again.
    const bool failed = eventually(
        [&] { return !capture.with_message("RCON could not accept a connection; still listening").empty(); });
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(failed);
  }
  for (int fd : flood) ::close(fd);
  auto client = login(port);
  EXPECT_EQ(client->ask("save"), "ok: save requested\n.\n");
  EXPECT_EQ(capture.with_message("RCON could not accept a connection; still listening").size(), 1u);
  for (const log::Event& e : capture.events()) EXPECT_EQ(e.message.find("RCON listener stopped"), std::string::npos);
}

// The cap counts authenticated sessions only. Sessions that never close
// keep no operator out: with every place taken, a newly authenticated one
// takes the place of the session idle the longest, and a session that says
// nothing for the idle deadline on the console's clock is closed. Both are
// said in the log once per address and interval.
TEST_F(Rcon, IdleSessionsTimeOutAndANewOperatorTakesTheLongestIdlePlace) {
  log::Capture capture;
  RconContext context;
  context.max_sessions = 2;
  context.idle_timeout = std::chrono::minutes(10);
  context.refusal_log_interval = std::chrono::hours(1);
  const uint16_t port = start(std::move(context));
  auto kept = login(port);
  // Waiting to authenticate takes no session.
  auto late = std::make_unique<Client>(port);
  EXPECT_EQ(late->reply(), kGreeting);
  auto stuck = login(port);
  // Stuck sessions, one after the other, each in the place the last one
  // left; the operator who keeps working keeps theirs.
  for (int i = 0; i < 20; ++i) {
    clock().advance(milliseconds(1));
    EXPECT_EQ(kept->ask("save"), "ok: save requested\n.\n") << i;
    auto next = login(port);
    EXPECT_TRUE(stuck->drained_to_close()) << i;
    stuck = std::move(next);
  }
  // The sessions filled while it waited: its token still lets it in, in
  // the place of the one idle the longest.
  clock().advance(milliseconds(1));
  EXPECT_EQ(kept->ask("save"), "ok: save requested\n.\n");
  EXPECT_EQ(late->ask("auth s3cret"), "ok: authenticated\n.\n");
  EXPECT_TRUE(stuck->drained_to_close());
  EXPECT_EQ(kept->ask("mods"), "no mods loaded\n.\n");
  ASSERT_TRUE(eventually([&] {
    return !capture.with_message("closed the longest idle RCON session for a newly authenticated operator").empty();
  }));
  EXPECT_EQ(capture.with_message("closed the longest idle RCON session for a newly authenticated operator").size(), 1u);

  // Idle to the deadline and not a moment less: a line puts it off again.
  clock().advance(std::chrono::minutes(10) - milliseconds(1));
  EXPECT_EQ(kept->ask("save"), "ok: save requested\n.\n");
  EXPECT_EQ(late->ask("save"), "ok: save requested\n.\n");
  clock().advance(std::chrono::minutes(10) - milliseconds(1));
  EXPECT_EQ(late->ask("save"), "ok: save requested\n.\n");
  clock().advance(milliseconds(1));
  EXPECT_TRUE(kept->drained_to_close());
  EXPECT_EQ(late->ask("save"), "ok: save requested\n.\n");
  ASSERT_TRUE(eventually([&] { return !capture.with_message("RCON session ended: idle for too long").empty(); }));
  // A place freed by the deadline is there for the next operator.
  auto next = login(port);
  EXPECT_EQ(next->ask("save"), "ok: save requested\n.\n");
  EXPECT_EQ(late->ask("save"), "ok: save requested\n.\n");
}

// An operator in the console is answered at once while hundreds of local
// sockets hold every other place and more wait behind them, saying nothing
// and reading nothing.
TEST_F(Rcon, StatusIsAnsweredBesideHundredsOfSilentSockets) {
  RconContext context;
  context.refusal_log_interval = std::chrono::hours(1);
  const uint16_t port = start(std::move(context));
  auto operator_client = login(port);
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(silent.back()->connected()) << i;
    if (i % 50 == 49) {
      EXPECT_EQ(operator_client->ask("status"), "tick 1234 | players 0/16 | dropped 5 | slowest tick 678us\n.\n") << i;
    }
  }
  EXPECT_EQ(operator_client->ask("status"), "tick 1234 | players 0/16 | dropped 5 | slowest tick 678us\n.\n");
  // A second operator from an address of its own gets in beside them.
  Client second(port, "127.0.0.2");
  EXPECT_EQ(second.reply(), kGreeting);
  EXPECT_EQ(second.ask("auth s3cret"), "ok: authenticated\n.\n");
  EXPECT_EQ(second.ask("status"), "tick 1234 | players 0/16 | dropped 5 | slowest tick 678us\n.\n");
}

// Connections that reconnect the moment they are closed and never
// authenticate, each on a thread of its own, until the fixture is dropped.
// `release` ends the ones still waiting (their deadline passing on the
// console's clock), so dropping the fixture waits for none of them.
class Reconnecting {
 public:
  // `spread`: each from a loopback address of its own, 127.0.0.1 upwards.
  Reconnecting(uint16_t port, int count, std::function<void()> release, bool spread = false)
      : release_(std::move(release)), running_(count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, port, from = spread ? "127.0.0." + std::to_string(1 + i) : std::string()] {
        while (!stop_.load()) {
          Client client(port, from.empty() ? nullptr : from.c_str());
          if (!client.connected()) continue;
          (void)client.reply();
          (void)client.closed();  // returns once the console closed it
          reconnects_.fetch_add(1);
        }
        running_.fetch_sub(1);
      });
    }
  }
  ~Reconnecting() {
    stop_.store(true);
    // A connection made meanwhile is ended by the next release.
    while (running_.load() > 0) {
      release_();
      std::this_thread::sleep_for(milliseconds(1));
    }
    for (std::thread& t : threads_) t.join();
  }
  int reconnects() const { return reconnects_.load(); }

 private:
  std::function<void()> release_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::atomic<int> running_;
  std::vector<std::thread> threads_;
};

// Eight local connections that reconnect at once whenever their deadline
// closes them hold no session place: the operator, coming in just as all of
// them were closed, gets in on every try.
TEST_F(Rcon, TheOperatorGetsInWhileEightConnectionsReconnectAtOnce) {
  log::Capture capture;
  constexpr size_t kAttackers = 8;
  const auto timeout = milliseconds(100);
  RconContext context;
  context.auth_timeout = timeout;
  context.refusal_log_interval = std::chrono::hours(1);
  const uint16_t port = start(std::move(context));
  Reconnecting attackers(port, kAttackers, [this, timeout] { clock().advance(timeout); });
  for (int i = 0; i < 20; ++i) {
    // Every attacker is back and waits on a deadline that has not passed...
    ASSERT_TRUE(eventually([&] { return clock().pending(timeout) == kAttackers; })) << "try " << i;
    // ...until it passes for all of them at once; the operator's own stands
    // still while it authenticates.
    clock().advance(timeout);
    Client operator_client(port);
    ASSERT_EQ(operator_client.reply(), kGreeting) << "try " << i;
    EXPECT_EQ(operator_client.ask("auth s3cret"), "ok: authenticated\n.\n") << "try " << i;
    EXPECT_EQ(operator_client.ask("save"), "ok: save requested\n.\n") << "try " << i;
  }
  EXPECT_TRUE(eventually([&] { return attackers.reconnects() >= static_cast<int>(20 * kAttackers); }));
  // Every attacker was closed at its deadline twenty times over: said once.
  EXPECT_EQ(capture.with_message("RCON session ended: RCON authentication timed out").size(), 1u);
}

// Once every waiting place is taken a newcomer from the same address closes
// no one: it waits in the overflow, where its line is heard like any other,
// until a deadline of its own on the console's clock; the overflow full, the
// next is told so and closed. The waiting places keep theirs meanwhile.
TEST_F(Rcon, ANewcomerBesideEveryWaitingPlaceTakenWaitsInTheOverflowUntilItsOwnDeadline) {
  log::Capture capture;
  RconContext context;
  context.max_waiting = 2;
  context.max_overflow = 2;
  context.overflow_grace = milliseconds(300);
  context.refusal_log_interval = std::chrono::hours(1);
  const auto timeout = context.auth_timeout;
  const uint16_t port = start(std::move(context));
  const std::string empty = "error: empty command; try `help`\n.\n";
  Client first(port), second(port);
  ASSERT_EQ(first.reply(), kGreeting);
  ASSERT_EQ(second.reply(), kGreeting);
  // The operator comes in through the overflow and, once in, holds a
  // session place, not a waiting one.
  auto session = login(port);
  EXPECT_EQ(first.ask(""), empty);
  Client idle(port), another(port);
  ASSERT_EQ(idle.reply(), kGreeting);
  ASSERT_EQ(another.reply(), kGreeting);
  ASSERT_TRUE(eventually([&] { return clock().pending(milliseconds(300)) == 2; }));
  Client turned_away(port);
  EXPECT_EQ(turned_away.reply(), "error: too many RCON sessions\n.\n");
  EXPECT_TRUE(turned_away.closed());

  clock().advance(milliseconds(299));
  EXPECT_EQ(idle.ask(""), empty);
  clock().advance(milliseconds(1));
  EXPECT_TRUE(idle.closed());
  EXPECT_TRUE(another.closed());
  EXPECT_EQ(first.ask(""), empty);
  EXPECT_EQ(second.ask("auth s3cret"), "ok: authenticated\n.\n");
  EXPECT_EQ(session->ask("save"), "ok: save requested\n.\n");
  // The waiting places keep the whole deadline.
  clock().advance(timeout - milliseconds(300));
  EXPECT_TRUE(first.closed());
  EXPECT_TRUE(capture.with_message("closed the oldest RCON connection waiting to authenticate for a newcomer").empty());
}

// A newcomer from an address that holds two fewer waiting places than the
// most crowded one closes that address's oldest, not the oldest of all: an
// operator on an address of its own outlasts any number of newcomers from a
// crowded one, and newcomers from the crowded address itself close no one.
// Nothing here waits on time: each close is done before the newcomer's
// greeting.
TEST_F(Rcon, ANewcomerClosesAConnectionOfTheMostCrowdedAddress) {
  RconContext context;
  context.max_waiting = 3;
  const uint16_t port = start(std::move(context));
  const std::string empty = "error: empty command; try `help`\n.\n";
  std::vector<std::unique_ptr<Client>> crowd;
  auto arrive = [&](const char* from) {
    crowd.push_back(std::make_unique<Client>(port, from));
    EXPECT_EQ(crowd.back()->reply(), kGreeting) << from;
    return crowd.back().get();
  };
  Client* oldest = arrive("127.0.0.1");
  Client* operator_client = arrive("127.0.0.2");
  Client* next = arrive("127.0.0.1");
  // 127.0.0.1 holds two of the three places; more from it wait beside them.
  Client* overflow = arrive("127.0.0.1");
  EXPECT_EQ(oldest->ask(""), empty);
  EXPECT_EQ(next->ask(""), empty);
  // A third address holds none: 127.0.0.1's oldest goes, although the
  // operator has waited longer than it.
  Client* third = arrive("127.0.0.3");
  EXPECT_TRUE(oldest->drained_to_close());
  EXPECT_EQ(operator_client->ask(""), empty);
  // Now each holds one: a fourth takes nothing.
  Client* fourth = arrive("127.0.0.4");
  for (Client* client : {operator_client, next, overflow, third, fourth}) EXPECT_EQ(client->ask(""), empty);
  EXPECT_EQ(operator_client->ask("auth s3cret"), "ok: authenticated\n.\n");
  EXPECT_EQ(operator_client->ask("save"), "ok: save requested\n.\n");
}

// However many local connections hold the console's places and reconnect
// the moment they are closed, from one address or from one each, an operator
// gets in on every try: on the attackers' own address or another, sending its
// line at once or after the greeting. Each try meets the whole crowd back in
// its places; then the console's clock ends the crowd's deadlines and the
// crowd comes back for the next.
TEST_F(Rcon, TheOperatorGetsInWhateverTheNumberOfConnectionsThatReconnect) {
  struct Case {
    int attackers;
    uint32_t waiting_places;
    bool spread;            // each attacker on a loopback address of its own
    const char* from;       // the operator's address
    bool line_at_once;      // sends its line without waiting for the greeting
  };
  const Case cases[] = {
      {8, 1, false, "127.0.0.1", true},    {32, 16, false, "127.0.0.1", true}, {64, 16, false, "127.0.0.1", true},
      {64, 16, false, "127.0.0.2", false}, {64, 16, true, "127.0.1.1", true},  {64, 16, true, "127.0.1.1", false},
      {64, 16, true, "127.0.0.1", true},   {64, 16, true, "127.0.0.40", true}, {64, 1, true, "127.0.0.40", false},
  };
  log::Capture capture;
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.attackers) + (c.spread ? " attackers, one address each, " : " attackers, ") +
                              std::to_string(c.waiting_places) + " waiting places, operator from " + c.from;
    RconContext context;
    context.max_waiting = c.waiting_places;
    context.refusal_log_interval = std::chrono::hours(1);
    const auto timeout = context.auth_timeout;
    const auto grace = context.overflow_grace;
    const uint16_t port = start(std::move(context));
    const auto crowd_back = [&] { return clock().pending(timeout) + clock().pending(grace) == size_t(c.attackers); };
    Reconnecting attackers(port, c.attackers, [this, timeout] { clock().advance(timeout); }, c.spread);
    int in = 0;
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(eventually(crowd_back)) << label << ", try " << i;
      Client operator_client(port, c.from);
      if (c.line_at_once) operator_client.send("auth s3cret\n");
      if (operator_client.reply() != kGreeting) continue;
      const std::string answer = c.line_at_once ? operator_client.reply() : operator_client.ask("auth s3cret");
      if (answer == "ok: authenticated\n.\n" && operator_client.ask("save") == "ok: save requested\n.\n") ++in;
      // The crowd's deadlines pass; it comes straight back.
      const int before = attackers.reconnects();
      clock().advance(timeout);
      ASSERT_TRUE(eventually([&] { return attackers.reconnects() >= before + c.attackers; })) << label;
    }
    EXPECT_EQ(in, 20) << label;
  }
}

// Every line is answered, so a client waiting for the full stop never hangs, and nothing the
// operator typed comes back as raw control bytes.
TEST_F(Rcon, EveryLineIsAnsweredAndRepliesCarryNoControlBytes) {
  const uint16_t port = start();
  host().add_player(1, "Amy", true);
  const std::string empty = "error: empty command; try `help`\n.\n";
  Client client(port);
  ASSERT_EQ(client.reply(), kGreeting);
  // Before authentication a blank line is answered and decides nothing.
  EXPECT_EQ(client.ask(""), empty);
  EXPECT_EQ(client.ask(" \t\r"), empty);
  EXPECT_EQ(client.ask("auth s3cret"), "ok: authenticated\n.\n");
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"", "error: empty command; try `help`"},
      {"   ", "error: empty command; try `help`"},
      {"\t", "error: empty command; try `help`"},
      {"\r", "error: empty command; try `help`"},
      {"\xc2\xa0 \xc2\x85", "error: empty command; try `help`"},
      {"\x1b\xff", "error: unknown command `\\u{1b}\xef\xbf\xbd`; try `help`"},
      {"kick \x1b[31mred", "error: no player named `\\u{1b}[31mred`"},
      {"\x07status", "error: unknown command `\\u{7}status`; try `help`"},
      {"allowlist \xc2\x9b" "2J", "error: unknown allowlist action `\\u{9b}2J`; try list, on, off, add, or remove"},
      {"rename \x1b]0;owned\x07 Amy", "error: no player named `\\u{1b}]0;owned\\u{7}`"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.ask(c.line), std::string(c.reply) + "\n.\n") << c.line;
  EXPECT_EQ(client.ask("save"), "ok: save requested\n.\n");
}

// The peer's end of sending closes the last line, whether or not a line feed
// came, and lines sent in pieces are whole; then the session ends in order.
TEST_F(Rcon, ALineIsWholeAtItsLineFeedOrAtThePeersEnd) {
  log::Capture capture;
  const uint16_t port = start();
  for (const bool last_feed : {false, true}) {
    Client client(port);
    ASSERT_EQ(client.reply(), kGreeting);
    client.send("au");
    client.send("th s3");
    client.send("cret\nsa");
    client.send(last_feed ? "ve\n" : "ve");
    client.finish_sending();
    EXPECT_EQ(client.reply(), "ok: authenticated\n.\n") << last_feed;
    EXPECT_EQ(client.reply(), "ok: save requested\n.\n") << last_feed;
    EXPECT_TRUE(client.closed()) << last_feed;
  }
  for (const log::Event& e : capture.events()) EXPECT_EQ(e.message.find("RCON session ended"), std::string::npos);
}

// Blank lines are answered but decide nothing: a connection that keeps sending them, always
// with more of them on the way, is still closed at its deadline, and still gives way to a
// newcomer from an address with fewer places.
TEST_F(Rcon, AConnectionSendingOnlyBlankLinesIsStillClosed) {
  for (bool by_newcomer : {false, true}) {
    RconContext context;
    context.max_waiting = 2;
    const auto timeout = context.auth_timeout;
    const uint16_t port = start(std::move(context));
    Client blank(port);
    ASSERT_EQ(blank.reply(), kGreeting);
    // Its address holds both places.
    Client beside(port);
    ASSERT_EQ(beside.reply(), kGreeting);
    std::optional<Client> newcomer;
    for (int i = 0; i < 100; ++i) {
      blank.send(std::string(64, '\n'));
      if (by_newcomer && i == 10) newcomer.emplace(port, "127.0.0.2");
      // Only then: with the lines still coming.
      if (!by_newcomer && i == 50) clock().advance(timeout);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(blank.drained_to_close()) << (by_newcomer ? "by a newcomer" : "at the deadline");
    if (newcomer) {
      EXPECT_EQ(newcomer->reply(), kGreeting);
      EXPECT_EQ(newcomer->ask("auth s3cret"), "ok: authenticated\n.\n");
    }
  }
}

}  // namespace
}  // namespace varnok::rcon
