/*
 * Starts real servers in-process through ServerHandle::start and judges them by what is left
 * behind: the returned handle or StartError, the captured log events and the SQLite world database
 * on disk. The fixture builds options that point into its test directory, and a test then adds
 * mods, seeds or an address before it starts. A log::Capture has to exist before the start whose
 * events it should record, so its place in a test decides which server's events are counted.
 * Restart tests reuse one directory, and an inner scope ends each server before the database is
 * read directly. The last test needs no server and pins the StartError texts.
 */
#include "server/handle/handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log.h"
#include "core/modload/test_mods.h"
#include "core/persist/sqlite.h"
#include "core/persist/test_dir.h"

namespace varnok {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::write_file;
using modload::testing::write_mod;

class ServerHandleTest : public ::testing::Test {
 protected:
  // Port 0 makes the operating system pick a free port, so tests do not collide on a fixed one.
  // Mods stay unset here; a test that wants them sets `mods_path` itself.
  ServerOptions options(uint64_t seed = 1) const {
    ServerOptions o;
    o.seed = seed;
    o.world_path = dir / "world";
    o.bind_addr = *net::SocketAddr::parse("127.0.0.1:0");
    return o;
  }
  std::filesystem::path database() const { return dir / "world" / "world.sqlite"; }
  // Reads the seed through a connection of its own, not through the server, so it shows what
  // really reached the disk. A missing row gives "absent" and an SQL NULL gives "null", which
  // keeps the two apart in a failed comparison. Two hex digits stand for one byte, so an
  // eight-byte seed reads as sixteen characters.
  std::string stored_seed_hex() {
    auto conn = sqlite::Connection::open(database()).value();
    auto st = conn.prepare("SELECT hex(value) FROM meta WHERE key = 'world_seed'").value();
    if (!st.step().value()) return "absent";
    return st.column_text_or_null(0).value().value_or("null");
  }
  // Writes one mod per call, with the folder name and the manifest id both taken from `id`. The
  // manifest's version is what the log checks further down expect as "0.1.0".
  void write_mods(const std::string& id, std::string_view init) {
    write_mod(dir / "mods", id, minimal_manifest(id));
    write_file(dir / "mods" / id / "init.lua", init);
  }

  // Servers are locals of the test bodies, so they are destroyed before this fixture member is.
  testing::TestDir dir;
};

TEST_F(ServerHandleTest, ListensOnTheChosenPortAndASecondServerCannotBindIt) {
  log::Capture capture;
  auto first = ServerHandle::start(options());
  ASSERT_TRUE(first.ok()) << first.error().to_error();
  // The options asked for port 0, so the port really bound has to be read back from the handle.
  const uint16_t port = first->local_addr().port();
  EXPECT_NE(port, 0);
  auto listening = capture.with_message("server listening");
  // An ASSERT and not an EXPECT, because the next line indexes the result and must not run on an
  // empty one.
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0].field("local_addr"), "127.0.0.1:" + std::to_string(port));
  // Without a mods directory there is no mod set to report.
  EXPECT_TRUE(capture.with_message("mods loaded and registries frozen").empty());

  // The second server gets its own world directory, so the address is the only thing the two
  // contend for and the error kind can only come from the bind.
  ServerOptions second = options();
  second.world_path = dir / "other";
  second.bind_addr = first->local_addr();
  auto refused = ServerHandle::start(second);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, StartError::Kind::Endpoint);
  EXPECT_EQ(refused.error().message(), "could not bind 127.0.0.1:" + std::to_string(port));
  // The message names just the address; the underlying reason travels separately in the cause.
  EXPECT_NE(refused.error().cause, std::nullopt);

  EXPECT_TRUE(first->shutdown());
  // Shutting down again after a good shutdown is allowed and still reports success.
  EXPECT_TRUE(first->shutdown());
}

TEST_F(ServerHandleTest, AThrowingTickFailsTheShutdownWithItsPanicTextAndStopsTheServerAtOnce) {
  log::Capture capture;
  // The second argument is a hook that the simulation calls with a tick phase; throwing from it
  // stands in for a tick that fails.
  auto server = ServerHandle::start(options(), [](tick::Phase) { panic("the tick fell over"); });
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  // The dead simulation raises the stop flag itself, without waiting for a shutdown.
  for (int i = 0; i < 1000 && !server->control()->stop.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above gives up after 1000 waits of 10 ms, about ten seconds, so it may end without
  // the flag. This check tells the two outcomes apart.
  EXPECT_TRUE(server->control()->stop.load());
  EXPECT_EQ(capture.with_message("the simulation thread panicked: the tick fell over").size(), 1u);

  // The first shutdown carries the failure. The one at the end of the test returns true, so a
  // panic is reported through the return value once.
  EXPECT_FALSE(server->shutdown());
  EXPECT_EQ(server->simulation_panic(), "the tick fell over");
  auto reported = capture.with_message("the simulation thread panicked; the world may be inconsistent");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].field("panic"), "the tick fell over");
  // This message marks an orderly end, so it must not appear after a panic.
  EXPECT_TRUE(capture.with_message("simulation stopped").empty());
  EXPECT_TRUE(server->shutdown());
}

TEST_F(ServerHandleTest, ANewWorldStoresItsSeedAndKeepsItAcrossRestarts) {
  {
    auto server = ServerHandle::start(options(1));
    ASSERT_TRUE(server.ok()) << server.error().to_error();
    EXPECT_TRUE(server->shutdown());
  }
  // Seed 1 is stored as eight bytes with the lowest first, hence 01 followed by seven zero bytes.
  EXPECT_EQ(stored_seed_hex(), "0100000000000000");
  // Created after the first server is gone, so the counts below cover the second start alone.
  log::Capture capture;
  {
    // Offers seed 2 to a world that already holds 1. The stored seed wins, both in the shared
    // state and in the log.
    auto server = ServerHandle::start(options(2));
    ASSERT_TRUE(server.ok()) << server.error().to_error();
    EXPECT_EQ(server->shared()->world_seed.load(), 1u);
    // Dropped without a shutdown: the handle shuts down on its own.
  }
  EXPECT_EQ(stored_seed_hex(), "0100000000000000");
  auto seeds = capture.with_message("world seed");
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(seeds[0].field("seed"), "1");
  // No shutdown call was made while capturing, so this event can only come from the handle's
  // destruction at the end of the scope above.
  EXPECT_EQ(capture.with_message("simulation stopped").size(), 1u);
}

TEST_F(ServerHandleTest, AStoredSeedOfAnotherLengthFailsTheStartAndIsNeverOverwritten) {
  {
    auto server = ServerHandle::start(options(1));
    ASSERT_TRUE(server.ok()) << server.error().to_error();
  }
  {
    auto conn = sqlite::Connection::open(database()).value();
    // Seven bytes instead of eight, so the value cannot be read as a seed.
    ASSERT_TRUE(conn.execute_batch("UPDATE meta SET value = x'01020304050607' WHERE key = 'world_seed'").ok());
  }
  // Seed 9 differs from what is stored, so an overwrite would show up in the final hex comparison.
  auto refused = ServerHandle::start(options(9));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, StartError::Kind::Store);
  EXPECT_EQ(refused.error().message(), "world database at `" + database().string() + "`");
  EXPECT_EQ(stored_seed_hex(), "01020304050607");
}

TEST_F(ServerHandleTest, NoEnabledModGivesAnEmptySetAndTheNoTerrainWarning) {
  write_mods("stone", "");
  ServerOptions o = options();
  o.mods_path = dir / "mods";
  // An empty list enables nothing, whereas an unset one enables every folder.
  o.enabled_mods = std::vector<std::string>{};
  log::Capture capture;
  auto server = ServerHandle::start(o);
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  auto loaded = capture.with_message("mods loaded and registries frozen");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].field("mods"), "0");
  // A mod that is merely not listed does not count as disabled; that count is for mods that failed
  // to load.
  EXPECT_EQ(loaded[0].field("disabled"), "0");
  size_t warnings = 0;
  for (const log::Event& e : capture.events()) {
    if (!e.message.starts_with("no mods loaded — this world will have no terrain, ")) continue;
    ++warnings;
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.field("path"), (dir / "mods").string());
  }
  EXPECT_EQ(warnings, 1u);
  EXPECT_TRUE(server->shutdown());
}

TEST_F(ServerHandleTest, AnEmptyModDirectoryIsNamedAsEmpty) {
  // Only a stray file: still no mod in it.
  std::filesystem::create_directories(dir / "mods" / "notes");
  // `enabled_mods` stays unset, so the empty result comes from the directory and not from a list.
  ServerOptions o = options();
  o.mods_path = dir / "mods";
  log::Capture capture;
  auto server = ServerHandle::start(o);
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  const std::string mods = (dir / "mods").string();
  const auto warned = capture.with_message(
      "no mods loaded — the mod directory `" + mods +
      "` holds no mod, so this world will have no terrain, no tools, and anything already saved in it will draw as "
      "the missing-texture chequer. Put each mod's directory (holding `mod.toml` and `init.lua`) into it.");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].field("path"), mods);
  // Looks through every event, so the phrase cannot slip in through some other message either.
  for (const log::Event& e : capture.events()) EXPECT_FALSE(e.message.find("beside the working directory") != std::string::npos);
  EXPECT_TRUE(server->shutdown());
}

// A mod whose init.lua fails is disabled: the log names it apart, not among the loaded mods,
// and so does a broken manifest's error field, on one line.
TEST_F(ServerHandleTest, AModThatFailedToLoadIsNotListedAsLoaded) {
  write_mods("stone", "game.register_block{id = 'stone'}");
  // The manifest is sound and the script raises an error when run, so this mod fails while loading
  // and the server still starts.
  write_mods("broken", "error('boom')");
  write_file(dir / "mods" / "torn" / "mod.toml", "id = \"torn\"\nversion = \n");
  write_file(dir / "mods" / "torn" / "init.lua", "");
  ServerOptions o = options();
  o.mods_path = dir / "mods";
  o.enabled_mods = std::vector<std::string>{"stone", "broken"};
  log::Capture capture;
  auto server = ServerHandle::start(o);
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  auto loaded = capture.with_message("mods in load order");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].field("mods"), "stone 0.1.0");
  auto failed = capture.with_message("mods that failed to load and are disabled");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("mods"), "broken 0.1.0");
  auto frozen = capture.with_message("mods loaded and registries frozen");
  ASSERT_EQ(frozen.size(), 1u);
  EXPECT_EQ(frozen[0].field("mods"), "1");
  auto left_out = capture.with_message(
      "left out a mod folder whose mod.toml is broken; the world does not enable it. Mend the file, or move the "
      "folder out of the mod directory");
  ASSERT_EQ(left_out.size(), 1u);
  // The field may be absent, so its presence is asserted before the following lines dereference
  // it.
  ASSERT_TRUE(left_out[0].field("error"));
  EXPECT_EQ(left_out[0].field("error")->find('\n'), std::string::npos) << *left_out[0].field("error");
  EXPECT_NE(left_out[0].field("error")->find(": line 2"), std::string::npos) << *left_out[0].field("error");
  EXPECT_TRUE(server->shutdown());
}

TEST_F(ServerHandleTest, AModScriptThatIsNotTextFailsTheStartBeforeTheWorldDirectoryExists) {
  // Byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain parenthesis and no continuation
  // byte, so the script is not valid UTF-8.
  write_mods("stone", "x = '\xc3\x28'");
  ServerOptions o = options();
  o.mods_path = dir / "mods";
  auto refused = ServerHandle::start(o);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, StartError::Kind::Mods);
  EXPECT_EQ(refused.error().message(), "could not load mods");
  ASSERT_NE(refused.error().cause, std::nullopt);
  EXPECT_EQ(refused.error().cause->message(), "could not read `" + (dir / "mods" / "stone" / "init.lua").string() + "`");
  // Mods are read before the world directory is made, so a start refused here leaves no world
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "world"));
}

// A folder whose mod.toml is broken stops only a start that would play it:
// with no `enabled_mods` every folder is played; with a list, a manifest
// that got as far as its id says whether it is listed, and one that did not
// may be any listed id no sound mod answers to.
TEST_F(ServerHandleTest, ABrokenManifestStopsOnlyAStartThatMayEnableIt) {
  struct Case {
    const char* name;
    std::string manifest;  // mods/broken/mod.toml
    std::optional<std::vector<std::string>> enabled;
    bool starts;
  };
  // This text fails to parse as a whole, so even the id on its first line is lost. The next one
  // parses and yields the id `other`, failing only on its version.
  const std::string unreadable = "id = \"broken\"\nversion = \n";
  const std::string bad_version = "id = \"other\"\nname = \"Other\"\nversion = \"one\"\n";
  // For example, with `stone` and `broken` listed, the sound mod answers to `stone` and nothing
  // answers to `broken`. The unreadable folder might be it, so the start is refused.
  const std::vector<Case> cases = {
      {"EveryModIsEnabled", unreadable, std::nullopt, false},
      {"ListedModsAllFound", unreadable, std::vector<std::string>{"stone"}, true},
      {"AListedIdFoundNowhere", unreadable, std::vector<std::string>{"stone", "broken"}, false},
      {"KnownIdNotListed", bad_version, std::vector<std::string>{"stone"}, true},
      {"KnownIdListed", bad_version, std::vector<std::string>{"stone", "other"}, false},
  };
  const std::filesystem::path file = dir / "mods" / "broken" / "mod.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "mods");
    // A case that starts leaves a world directory, which would make the check at the end of a
    // later refused case fail.
    std::filesystem::remove_all(dir / "world");
    write_mods("stone", "game.register_block{id = 'stone'}");
    write_file(file, c.manifest);
    write_file(dir / "mods" / "broken" / "init.lua", "");
    ServerOptions o = options();
    o.mods_path = dir / "mods";
    o.enabled_mods = c.enabled;
    log::Capture capture;
    auto server = ServerHandle::start(o);
    if (c.starts) {
      ASSERT_TRUE(server.ok()) << server.error().to_error();
      auto left_out = capture.with_message(
          "left out a mod folder whose mod.toml is broken; the world does not enable it. Mend the file, or move the "
          "folder out of the mod directory");
      ASSERT_EQ(left_out.size(), 1u);
      EXPECT_EQ(left_out[0].level, log::Level::Warn);
      EXPECT_EQ(left_out[0].field("file"), file.string());
      auto loaded = capture.with_message("mods in load order");
      ASSERT_EQ(loaded.size(), 1u);
      EXPECT_EQ(loaded[0].field("mods"), "stone 0.1.0");
      EXPECT_TRUE(server->shutdown());
      continue;
    }
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error().message(), "could not load mods");
    ASSERT_NE(server.error().cause, std::nullopt);
    // A folder whose id cannot be read stands for a listed id no mod has, which may be a typo.
    const std::string typo = c.manifest == unreadable && c.enabled
                                 ? "; it might be the mod `enabled_mods` in server.toml asks for as `broken`, which no "
                                   "other mod has: if that id is misspelt, mend it there instead"
                                 : "";
    // Only AListedIdFoundNowhere gets the extra hint: EveryModIsEnabled has no list, and
    // KnownIdListed has a manifest whose id is known.
    EXPECT_EQ(server.error().cause->message(), "cannot start with the mod in `" + (dir / "mods" / "broken").string() +
                                                   "`: mend `" + file.string() + "`, or move that folder out of `" +
                                                   (dir / "mods").string() + "` to start without it" + typo);
    EXPECT_FALSE(std::filesystem::exists(dir / "world"));
  }
}

// Every key of server.toml may be left out; leaving out `mods_path` gives a
// world as empty as an empty mod directory does, and is said as loudly.
TEST_F(ServerHandleTest, NoModsPathIsWarnedOfAsAnEmptyWorld) {
  log::Capture capture;
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  const auto warned = capture.with_message(
      "no mods loaded — server.toml sets no `mods_path`, so this world will have no terrain, no tools, and anything "
      "already saved in it will draw as the missing-texture chequer. Add `mods_path = \"mods\"` (a directory holding "
      "one folder per mod) to server.toml.");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_TRUE(server->shutdown());
}

// The material case uses two different ids, 2 and 3, so swapping the engine's and the script's
// would change the text.
TEST(StartError, EachVariantHasItsFixedText) {
  const std::pair<StartError, std::string> cases[] = {
      {StartError::store("w/world.sqlite", Error("disk")), "world database at `w/world.sqlite`"},
      {StartError::identities(Error("x")), "could not load the identity registry"},
      {StartError::mods(Error("x")), "could not load mods"},
      {StartError::thread("simulation", Error("x")), "could not start the simulation thread"},
      {StartError::endpoint(Error("could not bind 1.2.3.4:5", Error("in use"))), "could not bind 1.2.3.4:5"},
      {StartError::material_mismatch("m:stone", 2, 3),
       "material `m:stone` was assigned id 2 by the engine but 3 by the script VM — every block this mod places "
       "would be the wrong material"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
    EXPECT_EQ(error.to_error().message(), text);
  }
  // An endpoint error takes its text from the error it wraps, so the cause must be that error's
  // own cause and not the same text again.
  EXPECT_EQ(StartError::endpoint(Error("could not bind 1.2.3.4:5", Error("in use"))).to_error().cause()->message(),
            "in use");
}

}  // namespace
}  // namespace varnok
