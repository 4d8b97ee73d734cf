#include "client/program/front_requests.h"
#include "client/program/run.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "client/app/app.h"
#include "client/app/testing/fake_renderer.h"
#include "client/trust/known_hosts.h"
#include "core/modload/test_mods.h"

namespace varnok::client::program {
namespace {

using modload::testing::TempDir;
using front::FrontRequest;

TEST(CreateWorld, DirectoryNamesFromTypedNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My World!", "my-world"}, {" \xC3\x89t\xC3\xA9 ", "t"}, {"???", "world"}, {"", "world"},
      {"a_b", "a_b"},           {"a-b", "a-b"},                {"x--y", "x--y"}, {"_Top_", "_top_"},
      {"--Z9--", "z9"},
  };
  TempDir dir;
  for (const auto& [typed, name] : cases) {
    EXPECT_EQ(world_directory_name(typed), name) << typed;
    EXPECT_EQ(free_world_directory(dir.path(), typed), std::filesystem::path("worlds") / name) << typed;
  }
}

TEST(CreateWorld, OnlyAPathThatIsNotFoundIsFree) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "worlds" / "x");
  std::filesystem::create_directories(dir.path() / "worlds" / "x-2");
  EXPECT_EQ(free_world_directory(dir.path(), "X"), std::filesystem::path("worlds/x-3"));
  for (int n = 3; n <= 999; ++n) std::filesystem::create_directories(dir.path() / "worlds" / ("x-" + std::to_string(n)));
  EXPECT_EQ(free_world_directory(dir.path(), "X"), std::nullopt) << "never an existing world";

  // "worlds" is a file: no candidate under it can be told free.
  TempDir other;
  modload::testing::write_file(other.path() / "worlds", "not a directory");
  EXPECT_EQ(free_world_directory(other.path(), "X"), std::nullopt);
}

TEST(CreateWorld, ListedNamesAreMadeUnique) {
  WorldList worlds;
  worlds.world.push_back(WorldList::Entry{"Test", WorldList::Local{"worlds/test"}, {}, {}, 0});
  worlds.world.push_back(WorldList::Entry{"Test (2)", WorldList::Local{"worlds/test-2"}, {}, {}, 0});
  EXPECT_EQ(unlisted_world_name(worlds, "Fresh"), "Fresh");
  EXPECT_EQ(unlisted_world_name(worlds, "Test"), "Test (3)");
  EXPECT_EQ(unlisted_world_name(worlds, "Test (2)"), "Test (2) (2)");
}

// A host whose worlds really open, on loopback, with sessions the test holds.
struct Front {
  TempDir dir;
  WorldHost host;
  config::Config settings;
  testing::FakeRenderer renderer;
  std::unique_ptr<App> session;
  std::vector<std::string> failures;
  OpenHooks hooks;

  Front() {
    host.data_dir = dir.path();
    host.identity_path = dir.path() / "identity.key";
    host.start_server = [](const IntegratedStart& s) {
      ServerOptions o = integrated_server_options(s);
      o.mods_path.reset();
      o.enabled_mods.reset();
      return ServerHandle::start(o);
    };
    hooks.enter = [this](net::NetHandle net) {
      session = std::make_unique<App>(renderer, std::move(net));
      return session.get();
    };
    hooks.fail = [this](const std::string&, std::string line) { failures.push_back(std::move(line)); };
  }
  bool carry_out(const FrontRequest& r) { return carry_out_request(host, settings, r, false, hooks); }
  void leave() {
    session.reset();
    EXPECT_TRUE(stop_hosting(host));
  }
  std::vector<std::string> listed_names() {
    auto listed = WorldList::load(dir.path() / "worlds.toml");
    EXPECT_TRUE(listed.ok());
    std::vector<std::string> names;
    for (const auto& e : listed.value().world) names.push_back(e.name);
    return names;
  }
};

TEST(FrontRequests, CreatingTestTwiceKeepsBothWorlds) {
  Front f;
  ASSERT_TRUE(f.carry_out(FrontRequest::create(7, "Test", {}, {{"m:opt", 1}})));
  ASSERT_TRUE(f.failures.empty()) << f.failures[0];
  ASSERT_TRUE(f.session);
  f.leave();
  ASSERT_TRUE(f.carry_out(FrontRequest::create(std::nullopt, "Test", {}, {})));
  ASSERT_TRUE(f.failures.empty()) << f.failures[0];
  f.leave();

  auto listed = WorldList::load(f.dir.path() / "worlds.toml");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value().world.size(), 2u);
  std::map<std::string, std::filesystem::path> paths;
  for (const auto& e : listed.value().world) paths[e.name] = std::get<WorldList::Local>(e.kind).path;
  EXPECT_EQ(paths, (std::map<std::string, std::filesystem::path>{{"Test", "worlds/test"}, {"Test (2)", "worlds/test-2"}}));
  EXPECT_TRUE(std::filesystem::is_directory(f.dir.path() / "worlds" / "test-2"));
}

TEST(FrontRequests, CreateWithEveryDirectoryTakenFailsOnTheStatusLine) {
  Front f;
  modload::testing::write_file(f.dir.path() / "worlds", "not a directory");
  ASSERT_TRUE(f.carry_out(FrontRequest::create(std::nullopt, "Test", {}, {})));
  EXPECT_EQ(f.failures, std::vector<std::string>{"could not open `Test`: every directory name for this world is taken"});
  EXPECT_FALSE(f.session);
  EXPECT_FALSE(f.host.server);
}

TEST(FrontRequests, AddForgetAndQuit) {
  Front f;
  const WorldList::Entry a{"Pal", WorldList::Remote{"127.0.0.1:5"}, {}, {}, 10};
  const WorldList::Entry b{"Pal", WorldList::Remote{"127.0.0.1:6"}, {}, {}, 20};
  const WorldList::Entry c{"Other", WorldList::Remote{"127.0.0.1:7"}, {}, {}, 15};
  EXPECT_TRUE(f.carry_out(FrontRequest::add_server(a)));
  EXPECT_TRUE(f.carry_out(FrontRequest::add_server(c)));
  EXPECT_TRUE(f.carry_out(FrontRequest::add_server(b)));
  EXPECT_EQ(f.listed_names(), (std::vector<std::string>{"Pal", "Other"})) << "the same name replaces the entry";
  EXPECT_EQ(f.host.worlds.world[0].kind, WorldList::Kind{WorldList::Remote{"127.0.0.1:6"}});

  f.host.worlds.world.push_back(a);  // a second entry of that name, as a hand-edited file may hold
  EXPECT_TRUE(f.carry_out(FrontRequest::forget("Pal")));
  EXPECT_EQ(f.listed_names(), std::vector<std::string>{"Other"});

  // The handler's own save, when it gives one, writes the list instead.
  int saves = 0;
  f.hooks.save_list = [&saves] { ++saves; };
  EXPECT_TRUE(f.carry_out(FrontRequest::forget("Other")));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(f.listed_names(), std::vector<std::string>{"Other"}) << "the file is the handler's to write";

  EXPECT_TRUE(f.carry_out(FrontRequest::none()));
  EXPECT_FALSE(f.carry_out(FrontRequest::quit()));
}

// A local entry's relative path is the data directory's. Lists written before first starts
// recorded their world absolute may name the working directory's world: that world is opened
// (by its absolute path) when the data directory has nothing of that name.
TEST(FrontRequests, ListedLocalPathsFindTheirWorld) {
  TempDir data, work;
  std::filesystem::create_directories(data.path() / "worlds" / "a");
  std::filesystem::create_directories(data.path() / "both");
  std::filesystem::create_directories(work.path() / "both");
  std::filesystem::create_directories(work.path() / "old");
  modload::testing::write_file(work.path() / "file", "not a world");
  const std::filesystem::path elsewhere = work.path() / "elsewhere";
  struct Case {
    std::filesystem::path listed, opened;
  };
  const Case cases[] = {
      {"worlds/a", "worlds/a"},                // the data directory's world
      {"both", "both"},                        // the data directory's first
      {"old", work.path() / "old"},            // only the working directory has it
      {"missing", "missing"},                  // nowhere yet: a new world under the data directory
      {"file", "file"},                        // not a world
      {elsewhere, elsewhere},                  // absolute: as it stands
  };
  char* cwd = ::getcwd(nullptr, 0);
  const std::string old_cwd = cwd;
  std::free(cwd);
  ASSERT_EQ(::chdir(work.path().c_str()), 0);
  for (const Case& c : cases) {
    const WorldList::Entry entry{"W", WorldList::Local{c.listed}, {"m"}, {{"m:s", 1}}, 5};
    const WorldList::Entry opened = listed_world(data.path(), entry);
    EXPECT_EQ(opened.kind, WorldList::Kind{WorldList::Local{c.opened}}) << c.listed;
    EXPECT_EQ(opened.name, "W");
    EXPECT_EQ(opened.settings, entry.settings);
  }
  const WorldList::Entry remote{"R", WorldList::Remote{"old:1"}, {}, {}, 0};
  EXPECT_EQ(listed_world(data.path(), remote).kind, remote.kind);
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
}

// Only an entry named and placed as an older first start listed the configured world, with that
// world in the working directory and another of its name under the data directory, is stranded.
TEST(FrontRequests, AStrandedFirstStartEntryIsToldFromOtherEntries) {
  TempDir data, work;
  for (const char* both : {"singleplayer", "worlds/home"}) {
    std::filesystem::create_directories(data.path() / both);
    std::filesystem::create_directories(work.path() / both);
  }
  std::filesystem::create_directories(work.path() / "only-here");
  std::filesystem::create_directories(data.path() / "only-data");
  struct Case {
    std::string name;
    WorldList::Kind kind;
    std::filesystem::path configured;
    std::filesystem::path data_dir;
    bool stranded;
  };
  const std::filesystem::path d = data.path();
  const Case cases[] = {
      {"singleplayer", WorldList::Local{"singleplayer"}, "singleplayer", d, true},
      {"singleplayer", WorldList::Local{"./singleplayer"}, "singleplayer", d, true},
      {"home", WorldList::Local{"worlds/home"}, "worlds/home", d, true},
      {"Home", WorldList::Local{"worlds/home"}, "worlds/home", d, false},             // a world made by Create
      {"singleplayer", WorldList::Local{"singleplayer"}, "elsewhere", d, false},      // not the configured world
      {"only-here", WorldList::Local{"only-here"}, "only-here", d, false},            // nothing made under the data
      {"only-data", WorldList::Local{"only-data"}, "only-data", d, false},            // nothing to offer
      {"singleplayer", WorldList::Local{work.path() / "singleplayer"}, "singleplayer", d, false},  // absolute
      {"singleplayer", WorldList::Local{"singleplayer"}, "singleplayer", work.path(), false},     // one world
      {"singleplayer", WorldList::Remote{"singleplayer:1"}, "singleplayer", d, false},
  };
  char* cwd = ::getcwd(nullptr, 0);
  const std::string old_cwd = cwd;
  std::free(cwd);
  ASSERT_EQ(::chdir(work.path().c_str()), 0);
  for (const Case& c : cases) {
    const WorldList::Entry entry{c.name, c.kind, {}, {}, 0};
    const std::optional<std::filesystem::path> real = stranded_first_world(c.data_dir, c.configured, entry);
    const std::string what = c.name + " at " + WorldList{{entry}}.render().value();
    EXPECT_EQ(real.has_value(), c.stranded) << what;
    if (real) {
      EXPECT_EQ(*real, (work.path() / c.configured).lexically_normal()) << what;
    }
  }
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
}

// A server of the test's own on loopback, started as a dedicated one would be, with its own
// certificate in `dir`; on `port` when given.
Result<ServerHandle, StartError> serve(const std::filesystem::path& dir, uint16_t port = 0) {
  IntegratedStart start;
  start.world_dir = dir / "world";
  start.data_dir = dir;
  ServerOptions o = integrated_server_options(start);
  o.mods_path.reset();
  o.enabled_mods.reset();
  o.bind_addr = varnok::net::SocketAddr::v4({127, 0, 0, 1}, port);
  return ServerHandle::start(o);
}

TEST(FrontRequests, AServerTypedByNameIsReachedAndForgettingItDropsItsPin) {
  Front f;
  TempDir first_dir;
  auto first = serve(first_dir.path());
  ASSERT_TRUE(first.ok()) << first.error().message();
  const uint16_t port = first->local_addr().port();
  const std::string pin_key = "127.0.0.1:" + std::to_string(port);
  const WorldList::Entry pal{"Pal", WorldList::Remote{"localhost:" + std::to_string(port)}, {}, {}, 10};
  const auto pins = [&] {
    auto store = trust::KnownHosts::load(f.dir.path() / "known-hosts");
    EXPECT_TRUE(store.ok());
    return store.ok() ? store.value().entries() : std::map<std::string, trust::Fingerprint, std::less<>>{};
  };

  // A host name and a port reach the server and pin its certificate under the address.
  ASSERT_TRUE(f.carry_out(FrontRequest::add_server(pal)));
  ASSERT_TRUE(f.carry_out(FrontRequest::open(pal)));
  ASSERT_TRUE(f.failures.empty()) << f.failures[0];
  ASSERT_TRUE(f.session);
  f.session.reset();
  ASSERT_EQ(pins().count(pin_key), 1u);
  const trust::Fingerprint first_pin = pins().at(pin_key);
  ASSERT_TRUE(first->shutdown());

  // Another server on the same address presents another certificate: refused, and refused
  // again, since nothing but the player may drop the pin.
  TempDir second_dir;
  auto second = serve(second_dir.path(), port);
  ASSERT_TRUE(second.ok()) << second.error().message();
  for (int attempt = 0; attempt < 2; ++attempt) {
    f.failures.clear();
    ASSERT_TRUE(f.carry_out(FrontRequest::open(pal)));
    ASSERT_EQ(f.failures.size(), 1u) << attempt;
    EXPECT_NE(f.failures[0].find("the certificate for " + pin_key + " has CHANGED"), std::string::npos)
        << f.failures[0];
    EXPECT_FALSE(f.session);
    EXPECT_EQ(pins().at(pin_key), first_pin);
  }

  // Forgetting the server forgets its pin and nothing else's; added again, it is trusted afresh.
  // Forget's lookup is held back until Play has looked the server up too: Play then waits for
  // the pin to go instead of meeting it.
  std::filesystem::path store_path = f.dir.path() / "known-hosts";
  auto store = trust::KnownHosts::load(store_path).value();
  store.insert("192.0.2.1:47811", first_pin);
  ASSERT_TRUE(store.save().ok());
  // Shared with the worker, which may outlive this scope when a check stops the test early.
  struct Lookups {
    std::promise<void> play_looked_up;
    std::shared_future<void> gate = play_looked_up.get_future().share();
    std::atomic<int> count = 0;
    std::atomic<bool> held_too_long = false;
  };
  auto lookups = std::make_shared<Lookups>();
  f.host.resolve = [lookups](const std::string& text) {
    const int lookup = lookups->count++;
    if (lookup == 0) {
      lookups->held_too_long = lookups->gate.wait_for(std::chrono::minutes(1)) != std::future_status::ready;
    }
    if (lookup == 1) lookups->play_looked_up.set_value();
    return resolve_address(text);
  };
  ASSERT_TRUE(f.carry_out(FrontRequest::forget("Pal")));
  EXPECT_EQ(pins().count(pin_key), 1u) << "the frame does not wait for the lookup";
  ASSERT_TRUE(f.carry_out(FrontRequest::add_server(pal)));
  f.failures.clear();
  ASSERT_TRUE(f.carry_out(FrontRequest::open(pal)));
  EXPECT_FALSE(lookups->held_too_long);
  EXPECT_EQ(lookups->count, 2);
  EXPECT_EQ(pins().count("192.0.2.1:47811"), 1u);
  ASSERT_TRUE(f.failures.empty()) << f.failures[0];
  ASSERT_TRUE(f.session);
  f.session.reset();
  ASSERT_EQ(pins().count(pin_key), 1u);
  EXPECT_NE(pins().at(pin_key), first_pin);
}

}  // namespace
}  // namespace varnok::client::program
