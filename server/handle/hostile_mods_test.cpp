// Mods that would keep the simulation thread, in a whole server in the test process. The
// script budget runs on a clock that stands still, so only each entry's instruction count can
// stop it: what is disabled, and why, is the same on an idle machine and a busy one.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/modload/test_mods.h"
#include "core/persist/test_dir.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"
#include "server/handle/handle.h"
#include "server/handle/test_server.h"

namespace varnok {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::write_file;

// Whether an event names the mod and says `text` in its message or one of its fields.
bool says(const log::Event& event, const std::string& mod, const std::string& text) {
  if (event.field("mod_id") != mod) return false;
  if (event.message.find(text) != std::string::npos) return true;
  for (const log::Field& f : event.fields) {
    if (f.value.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each is stopped by the script budget, or refused where it sets a finalizer, and disabled,
// while a mod beside them goes on ticking; the server then stops as usual.
TEST(HostileMods, AreDisabledByWhatTheyCountWhileTheOthersTickOn) {
  script::testing::TestBudgetClock clock;
  testing::TestDir dir;
  struct Hostile {
    std::string id;
    std::string init;
    std::string logged;  // what the line that disables it says
  };
  const std::string over = "exceeded its instruction budget in on_tick";
  const std::vector<Hostile> hostile = {
      {"xpcaller",
       "game.register_on_tick(function() xpcall(function() while true do end end, function() while true do end end) end)",
       over},
      {"finalizer_at_load", "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()",
       "errored in init.lua"},
      {"finalizer_in_tick",
       "game.register_on_tick(function() setmetatable({}, {__gc = function() while true do end end}) collectgarbage() "
       "end)",
       "errored in on_tick"},
      {"plain_finder",
       "local s = string.rep(string.rep('a', 1024), 16 * 1024) "
       "game.register_on_tick(function() while true do s:find('b') end end)",
       over},
      {"backtracker",
       "game.register_on_tick(function() string.find(string.rep('a', 20000), '.-.-.-.-.-.-.-b') end)", over},
      {"error_raiser", "game.register_on_tick(function() while true do pcall(error, {}) end end)", over},
      // Library loops run to what __len answers, in C, where no instruction is counted.
      {"lying_inserter",
       "local t = setmetatable({}, {__len = function() return 1 << 40 end}) "
       "game.register_on_tick(function() table.insert(t, 1, 0) end)",
       over},
      {"lying_remover",
       "local t = setmetatable({}, {__len = function() return 1 << 40 end}) "
       "game.register_on_tick(function() table.remove(t, 1) end)",
       over},
      {"proxy_sorter",
       "local b = {} for i = 1, 100000 do b[i] = (i * 7919) % 99991 end "
       "local t = setmetatable({}, {__index = b, __newindex = b, __len = function() return #b end}) "
       "game.register_on_tick(function() while true do table.sort(t) end end)",
       over},
      {"lying_at_load", "table.insert(setmetatable({}, {__len = function() return 1 << 40 end}), 1, 0)",
       "exceeded its instruction budget in init.lua"},
  };
  for (const Hostile& mod : hostile) {
    write_file(dir.path() / "mods" / mod.id / "mod.toml", minimal_manifest(mod.id));
    write_file(dir.path() / "mods" / mod.id / "init.lua", mod.init);
  }
  write_file(dir.path() / "mods/ticker/mod.toml", minimal_manifest("ticker"));
  write_file(dir.path() / "mods/ticker/init.lua",
             "local n = 0 game.register_on_tick(function() n = n + 1 game.log('tick ' .. n) end)");

  log::Capture capture;
  auto server = ServerHandle::start(testing::server_options(dir));
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  // Every hostile mod had its first tick long before this one.
  ASSERT_TRUE(testing::wait_for_line(capture, "tick 40"));
  EXPECT_TRUE(server->shutdown());

  const std::vector<log::Event> events = capture.events();
  for (const Hostile& mod : hostile) {
    bool disabled = false;
    for (const log::Event& e : events) disabled = disabled || says(e, mod.id, mod.logged);
    EXPECT_TRUE(disabled) << mod.id;
    for (const log::Event& e : events) {
      EXPECT_FALSE(says(e, mod.id, "the mod is not disabled")) << mod.id << ": " << e.message;
    }
  }
}

// Through a whole server's start and ticks: an overrun is blamed on the mod
// whose code ran. A library whose export loops is disabled, not the mods that
// call it, which tick on; an overrun in a closing handler that
// coroutine.close runs ends the entry and disables its mod, at load as in a
// tick. The mods beside them keep ticking, and the server stops as usual.
TEST(HostileMods, TheModWhoseCodeOverranIsBlamedWhateverRunsIt) {
  script::testing::TestBudgetClock clock;
  testing::TestDir dir;
  const std::string closing =
      "local co = coroutine.create(function() local x <close> = setmetatable({}, "
      "{__close = function() while true do end end}) coroutine.yield() end) coroutine.resume(co) "
      "local ok = coroutine.close(co) ";
  struct Mod {
    std::string id;
    std::string manifest_extra;
    std::string init;
    std::optional<std::string> logged;  // what the line that disables it says, when it is to be
  };
  const std::vector<Mod> mods = {
      {"library", "", "game.export({spin = function() while true do end end, calm = function() return 1 end})",
       "exceeded its instruction budget in an exported function"},
      {"user", "depends = [\"library\"]\n",
       "local lib = game.exports('library') local n = 0 "
       "game.register_on_tick(function() n = n + 1 game.log('user ' .. n) if n == 3 then lib.spin() end end)",
       std::nullopt},
      {"closer_in_tick", "", "game.register_on_tick(function() " + closing + "end)",
       "exceeded its instruction budget in on_tick"},
      {"closer_at_load", "", closing, "exceeded its instruction budget in init.lua"},
  };
  for (const Mod& mod : mods) {
    write_file(dir.path() / "mods" / mod.id / "mod.toml", minimal_manifest(mod.id) + mod.manifest_extra);
    write_file(dir.path() / "mods" / mod.id / "init.lua", mod.init);
  }
  write_file(dir.path() / "mods/ticker/mod.toml", minimal_manifest("ticker"));
  write_file(dir.path() / "mods/ticker/init.lua",
             "local n = 0 game.register_on_tick(function() n = n + 1 game.log('tick ' .. n) end)");

  log::Capture capture;
  auto server = ServerHandle::start(testing::server_options(dir));
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  for (int i = 0; i < 6000 && (capture.with_message("tick 40").empty() || capture.with_message("user 40").empty());
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(capture.with_message("tick 40").empty());
  // The library's caller ticked on after the library was disabled.
  EXPECT_FALSE(capture.with_message("user 40").empty());
  EXPECT_TRUE(server->shutdown());

  const std::vector<log::Event> events = capture.events();
  for (const Mod& mod : mods) {
    bool disabled = false;
    for (const log::Event& e : events) {
      disabled = disabled || (e.field("mod_id") == mod.id && e.level <= log::Level::Error &&
                              e.message.find("disabl") != std::string::npos);
    }
    EXPECT_EQ(disabled, mod.logged.has_value()) << mod.id;
    if (!mod.logged) continue;
    bool said = false;
    for (const log::Event& e : events) said = said || says(e, mod.id, *mod.logged);
    EXPECT_TRUE(said) << mod.id;
  }
}

// A hog holding three quarters of the world's memory idles beside a mod that
// makes and drops 256 KiB a tick. The innocent mod's garbage is gone before it
// could take the state past its total, so the innocent ticks on; when the hog
// asks for more than the total leaves it, the hog is refused and disabled.
TEST(HostileMods, AHogIsRefusedWhileTheModBesideItDropsItsGarbageAndTicksOn) {
  script::testing::TestBudgetClock clock;
  testing::TestDir dir;
  write_file(dir.path() / "mods/hog/mod.toml", minimal_manifest("hog"));
  write_file(dir.path() / "mods/hog/init.lua", R"(
    -- Each MiB a copy of one made at load: joining two strings is the cheapest new memory there is.
    local hoard, ticks, mib = {}, 0, string.rep(string.rep('h', 1024), 1024)
    game.register_on_tick(function()
      ticks = ticks + 1
      -- 16 MiB a tick for 12 ticks, then nothing until it asks for 96 MiB more.
      local n = (ticks <= 12 and 16) or (ticks == 330 and 96) or 0
      for i = 1, n do hoard[#hoard + 1] = mib .. #hoard end
    end)
  )");
  write_file(dir.path() / "mods/innocent/mod.toml", minimal_manifest("innocent"));
  write_file(dir.path() / "mods/innocent/init.lua", R"(
    local made, peak = 0, 0
    game.register_on_tick(function()
      local keep = {}
      for i = 1, 256 do keep[(i % 8) + 1] = string.rep('c', 1000) .. i .. ':' .. made end
      made = made + 1
      peak = math.max(peak, collectgarbage('count'))
      if made == 320 then game.log('peak before the hog asked ' .. math.floor(peak)) end
      if made % 20 == 0 then game.log('innocent ' .. made) end
    end)
  )");

  log::Capture capture;
  auto server = ServerHandle::start(testing::server_options(dir));
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  (void)testing::wait_for_line(capture, "innocent 360", std::chrono::seconds(600));
  EXPECT_TRUE(server->shutdown());

  const std::vector<log::Event> events = capture.events();
  bool hog_refused = false;
  for (const log::Event& e : events) {
    hog_refused = hog_refused || says(e, "hog", "exceeded the script memory limit in on_tick");
    EXPECT_FALSE(e.field("mod_id") == "innocent" && e.message.find("disabl") != std::string::npos)
        << e.message << " " << e.field("error").value_or("");
  }
  EXPECT_TRUE(hog_refused);
  EXPECT_FALSE(capture.with_message("innocent 360").empty());
  // While the hog idled the state stayed within the world's total: the
  // innocent mod's garbage never piled up past it.
  const std::string said = "peak before the hog asked ";
  std::optional<size_t> peak_kib;
  for (const log::Event& e : events) {
    if (e.message.starts_with(said)) peak_kib = std::stoul(e.message.substr(said.size()));
  }
  ASSERT_TRUE(peak_kib.has_value());
  EXPECT_LE(*peak_kib * 1024, script::ModVm::kServerMemoryLimit);
}

}  // namespace
}  // namespace varnok
