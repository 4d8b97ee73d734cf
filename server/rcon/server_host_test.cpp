/*
 * Drives a ServerHost by command lines and direct calls, then checks the reply, the shared state
 * and the world database. The fixture opens a store and a host over one database file and points
 * the command context at that host. Saved values are read back through a newly opened store, so a
 * change held only in memory cannot pass for a stored one. Kick notices come from a receiver that
 * must be subscribed before the command under test. The last two tests use `runtime_tasks`
 * instead, which builds a separate host and runs it on an asio context.
 */
#include "server/rcon/server_host.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <sstream>
#include <thread>

#include "core/identity/keyset.h"
#include "core/identity/registry.h"
#include "core/identity/test_keys.h"
#include "core/log.h"
#include "core/persist/test_world.h"
#include "server/rcon/test_client.h"
#include "server/state/test_support.h"

namespace varnok::rcon {
namespace {

using testing::test_key;

class RconServerHost : public testing::TestWorld {
 protected:
  void SetUp() override {
    store_.emplace(open({}));
    SharedTables tables;
    // Shows up as the 8 in the "players 1/8" of the status reply.
    tables.player_limit = 8;
    state_ = testing::make_state(std::move(tables));
    host_ = std::make_unique<ServerHost>(state_, file());
    // A plain pointer: `host_` keeps ownership and has to outlive the commands run through the
    // context.
    context_.host = host_.get();
  }

  // An identity with a root key made from `seed`, holding `name`.
  PlayerUuid identity(uint8_t seed, const std::string& name) {
    KeySet set = KeySet::new_root(test_key(seed).pub, std::nullopt, 1000);
    // Read before the set is moved into the registry on the way to `take_name`.
    PlayerUuid uuid = set.uuid();
    auto registry = state_->identity_registry.lock();
    (*registry)->insert(std::move(set));
    EXPECT_TRUE((*registry)->take_name(name, uuid).ok());
    return uuid;
  }

  PlayerUuid join(uint8_t seed, const std::string& name) {
    PlayerUuid uuid = identity(seed, name);
    // The handle is kept for the rest of the test instead of being destroyed when this call
    // returns.
    joined_.push_back(state_->join_player(uuid, name));
    return uuid;
  }

  // Runs the command in this thread, with no socket and no login, so the text lacks the closing
  // "." line that a socket client reads.
  std::string ask(std::string_view line) { return run_command(line, context_).text; }

  StoredAllowlist live_allowlist() {
    // Reads the shared state without going through the host. Ignoring poison lets it work after a
    // holder has panicked as well.
    auto live = state_->allowlist.lock_ignoring_poison();
    return {live->on, live->players};
  }

  // What a restarted server would start with, read through a store of its own.
  StoredAllowlist restarted(const ServerOptions& options = {}) {
    WorldStore fresh = open({});
    auto loaded = starting_allowlist(fresh, options);
    EXPECT_TRUE(loaded.ok()) << loaded.error().to_error();
    // A failed load is already recorded above; the empty list just lets the test carry on.
    return loaded.ok() ? loaded.value() : StoredAllowlist{};
  }

  // Every kick notice sent since `kicks` subscribed.
  static std::vector<PlayerUuid> kicked(broadcast::Receiver<KickNotice>& kicks) {
    std::vector<PlayerUuid> out;
    // Reading consumes the notices, so a second call on the same receiver gives only those sent
    // after the first. Tests rely on that to check one command at a time.
    for (auto notice = kicks.try_recv(); notice.ok(); notice = kicks.try_recv()) out.push_back(notice->player);
    return out;
  }

  std::optional<WorldStore> store_;
  std::shared_ptr<SharedState> state_;
  std::unique_ptr<ServerHost> host_;
  RconContext context_;
  std::vector<JoinedPlayer> joined_;
};

TEST_F(RconServerHost, StatusSaveAndStopWorkOnTheSimulationsControl) {
  SimControl& sim = *state_->sim;
  sim.ticks = 7;
  sim.dropped = 2;
  sim.max_tick_micros = 345;
  PlayerUuid amy = join(1, "Amy");
  EXPECT_EQ(ask("status"), "tick 7 | players 1/8 | dropped 2 | slowest tick 345us\n  Amy (" + amy.short_form() + ")");

  EXPECT_EQ(ask("save"), "ok: save requested");
  // No simulation runs here to act on the flag, so it is still set when the test reads it.
  EXPECT_TRUE(sim.save_requested.load());
  EXPECT_FALSE(host_->stop_requested());
  EXPECT_EQ(ask("stop"), "ok: stopping");
  EXPECT_TRUE(sim.stop.load());
  EXPECT_TRUE(host_->stop_requested());
}

// The steps build on each other, so their order matters. Switching enforcement changes only the
// flag: after "allowlist off" the list still holds Amy.
TEST_F(RconServerHost, AllowlistEditsReachTheLoginCheckAndSurviveARestart) {
  PlayerUuid amy = testing::player(1), bob = testing::player(2);
  struct Step {
    std::string line;
    StoredAllowlist after;
  } steps[] = {
      {"allowlist add " + amy.to_hex(), {false, {amy}}},
      {"allowlist add " + bob.to_hex(), {false, {amy, bob}}},
      {"allowlist on", {true, {amy, bob}}},
      {"allowlist remove " + bob.to_hex(), {true, {amy}}},
      {"allowlist off", {false, {amy}}},
  };
  for (const Step& step : steps) {
    EXPECT_TRUE(ask(step.line).starts_with("ok: ")) << step.line;
    EXPECT_EQ(host_->allowlist(), step.after) << step.line;
    EXPECT_EQ(live_allowlist(), step.after) << step.line;
    EXPECT_EQ(restarted(), step.after) << step.line;
  }
}

TEST_F(RconServerHost, TheStartTakesTheWorldsAllowlistOverTheOptions) {
  ServerOptions options;
  options.allowlist = {testing::player(5)};
  options.allowlist_enforced = true;
  // Nothing has been stored yet, so `load_allowlist` finds no record and the options are used.
  EXPECT_EQ(restarted(options), (StoredAllowlist{true, {testing::player(5)}}));

  // Once the console changed it, the world's wins, even an open empty one.
  ASSERT_TRUE(host_->edit_allowlist({AllowlistEdit::Kind::Enforce, false, {}}).ok());
  // The edit set the flag to the value it already had, but `edit_allowlist` saves without
  // comparing. That leaves a record of {false, {}}, and a record's presence, not its content, is
  // what beats the options.
  EXPECT_EQ(restarted(options), StoredAllowlist{});

  // A record that cannot be read is an error: starting from the options
  // instead would let the next edit overwrite what the world holds.
  exec("UPDATE meta SET value = x'0101' WHERE key = 'allowlist'");
  // Loaded by hand because `restarted` expects the load to succeed.
  WorldStore fresh = open({});
  auto loaded = starting_allowlist(fresh, options);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, StoreError::Kind::UnreadableRecord);
}

TEST_F(RconServerHost, AFailedSaveLeavesTheAllowlistAsItWas) {
  PlayerUuid amy = testing::player(1);
  ASSERT_EQ(ask("allowlist on"), "ok: allowlist on");
  // Differs from a default list, so a failed edit that reset the state would be told apart from
  // one that left it alone.
  const StoredAllowlist before{true, {}};
  // Refuses both ways of writing the row, so the save fails whichever statement it uses.
  exec(
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON meta WHEN NEW.key = 'allowlist' "
      "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;"
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON meta WHEN NEW.key = 'allowlist' "
      "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;");

  std::string reply = ask("allowlist add " + amy.to_hex());
  EXPECT_TRUE(reply.starts_with("error: could not save the allowlist: ")) << reply;
  EXPECT_NE(reply.find("the disk is full"), std::string::npos) << reply;
  // The save comes before the live list is touched, and its failure returns early, so memory and
  // disk both keep the old value.
  EXPECT_EQ(host_->allowlist(), before);
  EXPECT_EQ(live_allowlist(), before);
  EXPECT_EQ(restarted(), before);

  exec("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;");
  // The same command now goes through, which shows that the failed save left the host's connection
  // usable.
  EXPECT_EQ(ask("allowlist add " + amy.to_hex()), "ok: add " + amy.short_form());
  EXPECT_EQ(restarted(), (StoredAllowlist{true, {amy}}));
}

TEST_F(RconServerHost, WithoutTheWorldDatabaseEditsAnswerWhy) {
  // The directory does not exist, and SQLite does not create directories, so the open fails. The
  // constructor keeps the error for later edits to return.
  ServerHost host(state_, dir_.path() / "missing" / "world.sqlite");
  auto edit = host.edit_allowlist({AllowlistEdit::Kind::Enforce, true, {}});
  ASSERT_FALSE(edit.ok());
  EXPECT_TRUE(edit.error().message().starts_with("could not open ")) << edit.error().message();
  // Reading needs only the shared state, so it still works without a database.
  EXPECT_EQ(host.allowlist(), StoredAllowlist{});
  EXPECT_EQ(live_allowlist(), StoredAllowlist{});
}

TEST_F(RconServerHost, EditsAnAllowlistWhoseHolderPanicked) {
  testing::poison(state_->allowlist);
  ASSERT_TRUE(host_->edit_allowlist({AllowlistEdit::Kind::Add, false, testing::player(3)}).ok());
  EXPECT_EQ(live_allowlist(), (StoredAllowlist{false, {testing::player(3)}}));
}

TEST_F(RconServerHost, TighteningTheAllowlistSendsAwayWhoIsNoLongerPermitted) {
  PlayerUuid amy = join(1, "Amy");
  PlayerUuid bob = join(2, "Bob");
  // Subscribed after both joins and before the first edit, so the receiver sees the notices of the
  // edits below.
  auto kicks = state_->subscribe_kicks();
  ASSERT_TRUE(ask("allowlist add " + amy.to_hex()).starts_with("ok: "));
  EXPECT_TRUE(kicked(kicks).empty());
  ASSERT_EQ(ask("allowlist on"), "ok: allowlist on");
  // Adding Amy sent nobody away because the list was not enforced yet. Once it is, Bob is the one
  // connected player missing from it.
  EXPECT_EQ(kicked(kicks), std::vector<PlayerUuid>{bob});
  ASSERT_TRUE(ask("allowlist remove " + amy.to_hex()).starts_with("ok: "));
  // Bob is still in the roster until his connection task lets him go.
  std::vector<PlayerUuid> both = {amy, bob};
  // The notices are expected in UUID order, which need not be the order of joining.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(kicked(kicks), both);
}

TEST_F(RconServerHost, KickReachesOnlyAConnectedPlayer) {
  // Amy holds a name but never joins, so the refusal below is about the connection and not about
  // an unknown name.
  identity(1, "Amy");
  PlayerUuid bob = join(2, "Bob");
  auto kicks = state_->subscribe_kicks();
  EXPECT_EQ(ask("kick Amy"), "error: `Amy` is not connected");
  EXPECT_TRUE(kicked(kicks).empty());
  EXPECT_EQ(ask("kick Bob"), "ok: kicked Bob");
  EXPECT_EQ(kicked(kicks), std::vector<PlayerUuid>{bob});
}

TEST_F(RconServerHost, RenameIsRefusedAndRebindChangesTheSharedRegistryForTheNextSave) {
  PlayerUuid amy = join(1, "Amy");
  identity(2, "Bob");
  auto kicks = state_->subscribe_kicks();
  EXPECT_EQ(ask("rename Amy Bob"), "error: `Bob` is already held by someone else");
  EXPECT_EQ(ask("rename Amy Ada"),
            "error: not renamed: a player's name is the one their client sends at each join, so `Amy` would be back "
            "at the next one; ask the player to change the name in their client");
  // Renaming to the name already held is accepted, since the next join would bring the same one.
  EXPECT_EQ(ask("rename Amy Amy"), "ok: Amy is now Amy");
  std::ostringstream key;
  key << test_key(9).pub;
  EXPECT_EQ(ask("rebind " + amy.to_hex() + " " + key.str()), "ok: " + amy.short_form() + " rebound to " + key.str());
  // One notice in total: the rebind sends Amy away, and none of the three renames did.
  EXPECT_EQ(kicked(kicks), std::vector<PlayerUuid>{amy});
  EXPECT_EQ(ask("rebind " + testing::player(7).to_hex() + " " + key.str()), "error: unknown identity");

  // The console never writes identities itself: they wait in the registry
  // for the tick (or the final save) to store them.
  EXPECT_FALSE(IdentityRegistry::load(*store_).value().registry.uuid_for_key(test_key(9).pub));
  // Held to the end of the test, so no console command may follow: the host's name lookup, rename
  // and rebind take the same lock.
  auto registry = state_->identity_registry.lock();
  EXPECT_EQ((*registry)->holder_of("Amy"), amy);
  EXPECT_FALSE((*registry)->holder_of("Ada"));
  EXPECT_EQ((*registry)->uuid_for_key(test_key(9).pub), amy);
  // The new key replaces the old one, while the name stays with the same UUID.
  EXPECT_FALSE((*registry)->uuid_for_key(test_key(1).pub));
  ASSERT_TRUE((*registry)->persist_changes(*store_).ok());
  WorldStore fresh = open({});
  auto reloaded = IdentityRegistry::load(fresh);
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded->registry.holder_of("Amy"), amy);
  EXPECT_EQ(reloaded->registry.uuid_for_key(test_key(9).pub), amy);
}

TEST_F(RconServerHost, TheConsoleRefusesToBindBeyondLoopback) {
  for (const char* address : {"0.0.0.0:47812", "[::]:47812", "[::ffff:127.0.0.1]:47812"}) {
    log::Capture capture;
    asio::io_context io;
    runtime_tasks(RconOptions{*net::SocketAddr::parse(address), "s3cret"}, {}, state_, file())(io);
    // Returns because the refused listener leaves no work behind; one that went on accepting would
    // keep this call running.
    io.run();
    EXPECT_EQ(capture
                  .with_message(std::string("RCON listener stopped: RCON must bind a loopback address, not ") +
                                address +
                                ". Tunnel over SSH for remote access; this protocol has no transport encryption.")
                  .size(),
              1u)
        << address;
  }
}

// A loopback port nobody listens on right now.
uint16_t free_port() {
  asio::io_context io;
  // Port 0 lets the system choose. The acceptor closes on return, which frees the port for the
  // listener.
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

TEST_F(RconServerHost, ServesTheConsoleOnTheNetworkRuntime) {
  const uint16_t port = free_port();
  RconOptions options{*net::SocketAddr::parse("127.0.0.1:" + std::to_string(port)), "s3cret"};
  PlayerUuid amy = testing::player(1);
  // Counts the fixture's own holders before the console exists, for comparison once it is gone.
  const long holders = state_.use_count();
  {
    asio::io_context io;
    NetworkThread::RuntimeTasks tasks = runtime_tasks(options, {{"stone", "1.0.0"}}, state_, file());
    // Only hands the listener to the context; nothing is bound until a thread runs it.
    tasks(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });

    // The listener binds once the runtime runs it.
    std::unique_ptr<testing::RconClient> client;
    // Up to 250 tries 20 ms apart, about five seconds of waiting, with a new socket for each try.
    for (int i = 0; i < 250; ++i) {
      client = std::make_unique<testing::RconClient>(port);
      if (client->connected()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(client->connected());
    EXPECT_EQ(client->reply(), "varnok rcon. first line must be: auth <token>\n.\n");
    EXPECT_EQ(client->ask("auth s3cret"), "ok: authenticated\n.\n");
    EXPECT_EQ(client->ask("mods"), "stone 1.0.0\n.\n");
    EXPECT_EQ(client->ask("allowlist add " + amy.to_hex()), "ok: add " + amy.short_form() + "\n.\n");
    EXPECT_EQ(client->ask("stop"), "ok: stopping\n.\n");
    EXPECT_TRUE(client->closed());
    EXPECT_TRUE(state_->sim->stop.load());

    bool refused = false;
    // Stopping closes the listener a little later than the session, so this polls until a
    // connection fails.
    for (int i = 0; i < 250 && !refused; ++i) {
      refused = !testing::RconClient(port).connected();
      if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(refused);
    // Makes `run` return in both threads even if work is left, so the joins below can finish.
    io.stop();
    for (std::thread& t : threads) t.join();
  }
  // The edit was made by the runtime's own host over its own connection, yet it is in the same
  // world file.
  EXPECT_EQ(restarted(), (StoredAllowlist{false, {amy}}));
  // The console's host went with the runtime and its tasks.
  EXPECT_EQ(state_.use_count(), holders);
}

}  // namespace
}  // namespace varnok::rcon
