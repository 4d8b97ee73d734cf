/*
 * Runs open_world on a temporary data directory, with real servers started inside the test process
 * and a fake renderer. The Opening fixture wires up the host and the hooks, and the tests read the
 * outcome from the host, the collected failure lines, the session and the saved world list. To
 * make one step fail, a test replaces the host's start_server or connect function, or spoils a
 * file that step needs. Whether a server is still running is judged by thread names under /proc,
 * so these checks need Linux and see the whole process, not one fixture. The address lookup is
 * also tested alone.
 */
#include "client/program/open_world.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/app/app.h"
#include "client/app/testing/fake_renderer.h"
#include "client/front/panel.h"
#include "client/front/screen.h"
#include "client/program/run.h"
#include "client/ui/fonts.h"
#include "core/modload/test_mods.h"
#include "server/announce/beacon.h"

namespace varnok::client::program {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::TempDir;
using modload::testing::write_file;

// The start options the client gives its integrated server, with no mods loaded.
Result<ServerHandle, StartError> start_hosted(const IntegratedStart& s) {
  ServerOptions o = integrated_server_options(s);
  // Cleared only after integrated_server_options has run, so the address, the limits and the rest
  // are still what the client would use.
  o.mods_path.reset();
  o.enabled_mods.reset();
  return ServerHandle::start(o);
}

// The names of this process's threads.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end between being listed and being read. Its name then stays empty, which none
    // of the checks look for.
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.insert(name);
  }
  return names;
}

bool server_threads_running() {
  // Either name is enough, so a server that has only half stopped still counts as running.
  const auto names = thread_names();
  return names.contains("network") || names.contains("simulation");
}

ModList two_mods() {
  ModList mods;
  // The last flag switches a mod on: alpha is on and beta is off, so a recorded list of just alpha
  // shows that beta was left out.
  mods.mods.push_back(ModList::Entry{"alpha", {}, {}, false, true});
  mods.mods.push_back(ModList::Entry{"beta", {}, {}, false, false});
  return mods;
}

// A fresh host with no worlds, a starter that loads no mods and hooks that keep what they are
// given. Members are destroyed in reverse order: the session goes before the renderer it was built
// with, then the host with any server it holds, and the directory last, so it outlives what writes
// into it.
struct Opening {
  TempDir dir;
  WorldHost host;
  config::Config settings;
  std::vector<std::string> failures;
  testing::FakeRenderer renderer;
  std::unique_ptr<App> session;
  OpenHooks hooks;

  Opening() {
    host.data_dir = dir.path();
    host.identity_path = dir.path() / "identity.key";
    host.mods = two_mods();
    host.start_server = start_hosted;
    // Both hooks hold this, so an Opening has to stay where it was built.
    hooks.enter = [this](net::NetHandle net) {
      session = std::make_unique<App>(renderer, std::move(net));
      return session.get();
    };
    hooks.fail = [this](const std::string&, std::string line) { failures.push_back(std::move(line)); };
  }

  WorldList::Entry local(std::string name) {
    // The folder is the same whatever the name, so opening twice in one test meets the same world
    // again. The setting is there to be found later in the session.
    return WorldList::Entry{std::move(name), WorldList::Local{"worlds/w"}, {}, {{"alpha:size", 2}}, 0};
  }
};

// Goes through five failures: an address without a port, a refused connection, a cache that cannot
// be opened, a server that does not start and a bad identity file. The failure list is cleared
// between them, as each must add exactly one line.
TEST(OpenWorld, FailuresNameTheWorldAndLeaveNothingRunning) {
  Opening o;
  const WorldList::Entry remote{"Far away", WorldList::Remote{"example"}, {}, {}, 0};
  open_world(o.host, o.settings, remote, false, std::nullopt, {}, o.hooks);
  ASSERT_EQ(o.failures.size(), 1u);
  EXPECT_EQ(o.failures[0],
            "could not open `Far away`: `example` has no port; write the server as host:port, like `example:47811`");

  // The server starts, then the connection is refused: the server goes again.
  std::optional<varnok::net::SocketAddr> asked;
  o.host.connect = [&](const varnok::net::SocketAddr& to, IdentityKey, std::string, cache::ContentCache,
                       const std::optional<std::filesystem::path>& known_hosts) -> Result<net::NetHandle, net::NetError> {
    asked = to;
    // The host passes known hosts for remote entries only, so an empty optional shows that the
    // local branch was taken.
    EXPECT_FALSE(known_hosts) << "a hosted world is not compared with the pinned certificates";
    return net::NetError::connect(to.to_string(), "refused by the test");
  };
  o.failures.clear();
  open_world(o.host, o.settings, o.local("Home"), false, std::nullopt, {}, o.hooks);
  // The connector is reached only after the server has started, so having an address here proves
  // there was a server to take down again.
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->ip_string(), "127.0.0.1");
  ASSERT_EQ(o.failures.size(), 1u);
  EXPECT_EQ(o.failures[0], "could not open `Home`: could not connect to " + asked->to_string() + ": refused by the test");
  EXPECT_FALSE(o.host.server);
  EXPECT_FALSE(o.host.announcer);
  EXPECT_FALSE(server_threads_running());
  EXPECT_FALSE(o.session);
  EXPECT_FALSE(o.host.current_world);

  // A content cache that cannot be made undoes the server the same way.
  std::filesystem::remove_all(o.dir.path() / "content");
  // The opening above got past the cache, so the path has to be emptied before a plain file can
  // take it.
  modload::testing::write_file(o.dir.path() / "content", "a file where the cache's directory goes");
  o.failures.clear();
  open_world(o.host, o.settings, o.local("Home"), false, std::nullopt, {}, o.hooks);
  ASSERT_EQ(o.failures.size(), 1u);
  // Only the front of the line is compared, since the cause after it is the cache's own wording.
  EXPECT_TRUE(o.failures[0].starts_with("could not open `Home`: the content cache could not be opened: "))
      << o.failures[0];
  EXPECT_FALSE(o.host.server);
  EXPECT_FALSE(server_threads_running());

  o.host.start_server = [](const IntegratedStart&) -> Result<ServerHandle, StartError> {
    // Carries a cause on purpose: the expected line shows start_failure joining the error's text
    // and its cause with a colon.
    return StartError::thread("simulation", Error("no threads today"));
  };
  o.failures.clear();
  open_world(o.host, o.settings, o.local("Home"), false, std::nullopt, {}, o.hooks);
  ASSERT_EQ(o.failures.size(), 1u);
  EXPECT_EQ(o.failures[0], "could not open `Home`: could not start the simulation thread: no threads today");

  // Comes last because it spoils the key file for whatever would follow. The entry is the one that
  // failed on its missing port at the top; now it fails on the identity instead, which shows that
  // the key is read before the address is looked at. The file is one byte short, 31 where 32 are
  // expected.
  modload::testing::write_file(o.host.identity_path, std::string(31, 'x'));
  o.failures.clear();
  open_world(o.host, o.settings, remote, false, std::nullopt, {}, o.hooks);
  ASSERT_EQ(o.failures.size(), 1u);
  EXPECT_EQ(o.failures[0], "could not open `Far away`: this machine's identity could not be read: identity key file at `" +
                               o.host.identity_path.string() + "` is 31 bytes, expected 32");
  EXPECT_TRUE(o.host.worlds.world.empty()) << "a world that did not open is not recorded";
  EXPECT_FALSE(std::filesystem::exists(o.dir.path() / "worlds.toml"));
}

// The lines the front screen draws in one frame on its Mods tab.
std::vector<std::string> mods_tab_lines(front::FrontScreen& screen) {
  ui::UiContext ui;
  config::Config settings;
  front::WidgetMap map;
  screen.tab = front::FrontTab::Mods;
  front::set_widget_map(&map);
  for (int i = 0; i < 2; ++i) {
    // Emptied on each pass, so the lines returned are those of the second frame alone, without
    // doubles.
    map.texts.clear();
    ui.begin_frame({1280, 1024});
    (void)screen.show(ui, settings, ui::builtin_font());
    (void)ui.end_frame();
  }
  // The map is a local of this function, so the pointer handed over above must not stay set past
  // the return.
  front::set_widget_map(nullptr);
  return map.texts;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Hosting a world whose mods fail is never silent: the player reads which mod and why as the
// world opens, and again on the Mods tab, which also shows a mod that failed only later, while
// the world ran. An enabled mod gone from the folder is named in both places.
TEST(OpenWorld, AHostedWorldsBrokenModsAreShownAsItOpensAndOnTheModsTab) {
  Opening o;
  const std::filesystem::path mods = o.dir.path() / "mods";
  // The mod bad does not parse, so it fails while loading. The mod good registers a block and
  // stays whole. The mod late loads well, counts its ticks and raises an error on the third, so it
  // breaks only once the world is running.
  for (const auto& [id, init] : std::vector<std::pair<std::string, std::string>>{
           {"bad", "local x =\nfunction end\n"},
           {"good", "game.register_block{id = 'b', name = 'B'}"},
           {"late", "local n = 0\ngame.register_on_tick(function() n = n + 1 if n == 3 then error('tock') end end)"}}) {
    write_file(mods / id / "mod.toml", minimal_manifest(id));
    write_file(mods / id / "init.lua", init);
  }
  o.settings.mods_path = mods;
  o.host.mods = ModSelection::load(mods, o.dir.path() / "mods.toml");
  // A mod switched on, then taken out of the folder while the client ran.
  o.host.mods.mods.push_back(ModList::Entry{"meadoww", {}, {}, false, true});
  // The real starter, because the fixture's own leaves the mods out.
  o.host.start_server = start_integrated_server;

  open_world(o.host, o.settings, o.local("Home"), false, std::nullopt, {}, o.hooks);
  ASSERT_TRUE(o.failures.empty()) << o.failures[0];
  ASSERT_TRUE(o.session);
  std::vector<std::string> notices;
  for (const Notice& notice : o.session->notices) notices.push_back(notice.text);
  // The second line of the source begins a function expression and then has end where the
  // parameter list should open, hence the 2 in the message.
  EXPECT_TRUE(has(notices, "disabled: mod `bad` errored in init.lua: bad/init.lua:2: '(' expected near 'end'"))
      << ::testing::PrintToString(notices);
  EXPECT_TRUE(has(notices, "no mod in the mods folder has the id `meadoww`; it is not loaded"))
      << ::testing::PrintToString(notices);
  EXPECT_FALSE(std::any_of(notices.begin(), notices.end(), [](const std::string& n) { return n.find("good") != n.npos; }))
      << ::testing::PrintToString(notices);

  // The third tick's failure, counted on the server's own ticks.
  ASSERT_TRUE(o.host.mods.hosted && o.host.mods.hosted->disabled);
  // Waits at most 6000 times 5 ms, which is 30 seconds, and stops as soon as the mod is listed. It
  // relies on the host holding the server's live list and not a copy made at opening; with a copy,
  // late would not turn up.
  for (int i = 0; i < 6000 && !o.host.mods.hosted->disabled->contains("late"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(o.host.mods.hosted->disabled->contains("late"));
  o.session.reset();
  EXPECT_TRUE(stop_hosting(o.host));

  // Back on the front screen, made from the host's list as leaving a world makes it.
  front::FrontScreen screen(o.host.worlds.world, o.host.mods, std::nullopt,
                            update::UpdateStatus::new_shared_with(std::nullopt, update::UpdateSettings{}));
  const std::vector<std::string> lines = mods_tab_lines(screen);
  EXPECT_TRUE(has(lines, "Disabled in \u201CHome\u201D: mod `bad` errored in init.lua: bad/init.lua:2: '(' expected near "
                         "'end'"))
      << ::testing::PrintToString(lines);
  // The server is already shut down here, so the list of disabled mods has to outlive it. The
  // error call is on the second line of the mod's source.
  EXPECT_TRUE(has(lines, "Disabled in \u201CHome\u201D: mod `late` errored in on_tick: late/init.lua:2: tock"))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "\u201CHome\u201D asked for the mod `meadoww`, which is not in the mods folder."))
      << ::testing::PrintToString(lines);
  // Exactly bad and late: a third line would mean that good was blamed as well, and the missing
  // meadoww is told in other words that this count passes over.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Disabled in"); }),
            2)
      << ::testing::PrintToString(lines);
}

TEST(OpenWorld, ResolvesHostAndPortOnly) {
  struct Case {
    std::string text;
    std::string result;  // the address, or the failure
  };
  // The last two probe the edges of the port: a colon with nothing after it counts as no port, and
  // 65536 is one past the largest.
  const std::vector<Case> cases = {
      {"127.0.0.1:47811", "127.0.0.1:47811"},
      {"[::1]:9", "[::1]:9"},
      {"localhost:5", ""},  // a name through the resolver; either loopback
      {"example", "`example` has no port; write the server as host:port, like `example:47811`"},
      {"127.0.0.1:", "`127.0.0.1:` has no port; write the server as host:port, like `127.0.0.1:47811`"},
      {"127.0.0.1:65536", "`127.0.0.1:65536` has no usable port: `65536` is not a number from 0 to 65535"},
  };
  // One field serves both outcomes, as an address and a failure sentence cannot be mistaken for
  // each other. The localhost case is checked by its properties, because its address depends on
  // the machine's resolver.
  for (const Case& c : cases) {
    auto r = resolve_address(c.text);
    if (c.text.starts_with("localhost")) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(r.value().is_loopback());
      EXPECT_EQ(r.value().port(), 5);
    } else if (r.ok()) {
      EXPECT_EQ(r.value().to_string(), c.result) << c.text;
    } else {
      EXPECT_EQ(r.error(), c.result) << c.text;
    }
  }
}

// Beacons for "Lan world" sent to a loopback port of its own.
class BeaconCatcher {
 public:
  BeaconCatcher() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Only a guard against a hang: the announcer beacons as soon as it starts.
    timeval timeout{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_storage at{};
    // Port 0 lets the system choose a free one; getsockname below reads back which it was.
    const unsigned len = varnok::net::SocketAddr::v4({127, 0, 0, 1}, 0).to_sockaddr(at);
    // The outcome is kept and not asserted, because the fatal assertions of GoogleTest cannot be
    // used in a constructor. The test has to ask bound() before it uses the address.
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), len) == 0;
    socklen_t got = sizeof at;
    if (bound_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &got) == 0) {
      if (auto mine = varnok::net::SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&at))) address_ = *mine;
    }
  }
  ~BeaconCatcher() { ::close(fd_); }
  bool bound() const { return bound_ && address_.port() != 0; }
  varnok::net::SocketAddr address() const { return address_; }

  // Waits for the next beacon of this test's world, passing over packets that do not decode or
  // that name another world. Gives none when a receive fails, which includes running into the
  // timeout set above.
  std::optional<LanBeacon> next() {
    for (;;) {
      uint8_t buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) return std::nullopt;
      auto b = LanBeacon::decode({buffer, static_cast<size_t>(n)});
      if (b && b->name == "Lan world") return b;
    }
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  varnok::net::SocketAddr address_;
};

TEST(OpenWorld, HostsALocalWorldOnTheLanAndLeavesItInOrder) {
  // The LAN's fixed port is what hosting uses unless told otherwise; this test's world takes a
  // port of the system's choosing, since a server may already listen on 47811 here.
  IntegratedStart defaults;
  defaults.open_to_lan = true;
  EXPECT_EQ(integrated_server_options(defaults).bind_addr.to_string(), "0.0.0.0:47811");
  EXPECT_EQ(integrated_server_options(defaults).max_players, 8);
  defaults.open_to_lan = false;
  // Off the LAN the world is bound to loopback on a port of the system's choosing, and the default
  // lan_port plays no part.
  EXPECT_EQ(integrated_server_options(defaults).bind_addr.to_string(), "127.0.0.1:0");

  BeaconCatcher catcher;
  ASSERT_TRUE(catcher.bound());
  Opening o;
  o.host.lan_port = 0;
  // Sends the beacons to the catcher in place of the default broadcast target.
  o.host.lan_targets = {catcher.address()};
  // Loopback can be routed to even on a machine without a network, so the probe has an answer to
  // give.
  o.host.lan_probe = varnok::net::SocketAddr::v4({127, 0, 0, 1}, 9);
  // An earlier entry, so that the saved list shows the new world going in front of it without
  // pushing it out.
  o.host.worlds.record(WorldList::Entry{"Older", WorldList::Remote{"10.0.0.1:47811"}, {}, {}, 5});

  open_world(o.host, o.settings, o.local("Lan world"), true, 42, {}, o.hooks);
  ASSERT_TRUE(o.failures.empty()) << o.failures[0];
  ASSERT_TRUE(o.session);
  ASSERT_TRUE(o.host.server);
  const varnok::net::SocketAddr bound = o.host.server->local_addr();
  // The server listens on every interface, which is why connect_world has to go in through
  // 127.0.0.1.
  EXPECT_TRUE(bound.is_unspecified()) << bound.to_string() << ": every interface";
  ASSERT_NE(bound.port(), 0);
  const std::string port = std::string(":").append(std::to_string(bound.port()));
  EXPECT_TRUE(o.host.announcer);
  EXPECT_EQ(o.host.current_world, "Lan world");
  ASSERT_TRUE(o.session->lan_address);
  // This must be the port the server really bound; the configured lan_port is 0 here and would be
  // of no use to another player.
  EXPECT_TRUE(o.session->lan_address->ends_with(port)) << *o.session->lan_address;
  EXPECT_EQ(o.session->mod_setting_choices, (std::map<std::string, uint32_t>{{"alpha:size", 2}}));

  // The beacon names the port the world listens on; its cadence is the announcer's own test.
  const auto heard = catcher.next();
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(heard->port, bound.port());
  EXPECT_EQ(heard->max_players, 8);

  // Read back from the disk and not from the host. The fixture sets no save_list hook, so this
  // covers the direct save.
  auto listed = WorldList::load(o.dir.path() / "worlds.toml");
  ASSERT_TRUE(listed.ok()) << listed.error().to_string();
  ASSERT_EQ(listed.value().world.size(), 2u);
  const WorldList::Entry& first = listed.value().world[0];
  EXPECT_EQ(first.name, "Lan world");
  EXPECT_EQ(first.kind, WorldList::Kind{WorldList::Local{"worlds/w"}});
  EXPECT_EQ(first.mods, std::vector<std::string>{"alpha"}) << "the mods enabled at opening";
  // The entry came in with 0, so a recent time shows that it was stamped at opening.
  EXPECT_GT(first.last_played, 1'700'000'000u);
  EXPECT_EQ(listed.value().world[1].name, "Older");

  // Leaving: the session goes, then the announcer, then the server.
  o.session.reset();
  EXPECT_TRUE(stop_hosting(o.host));
  EXPECT_FALSE(o.host.announcer);
  EXPECT_FALSE(o.host.server);
  // Looked up at once, with no waiting, so stop_hosting must not return before the server's
  // threads have ended.
  EXPECT_FALSE(server_threads_running());
  // Linux keeps at most 15 characters of a thread's name, and this one has exactly 15, so it can
  // be compared whole.
  EXPECT_FALSE(thread_names().contains("varnok-announce"));
}

}  // namespace
}  // namespace varnok::client::program
