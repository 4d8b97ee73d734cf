// What a mod makes the engine keep outside its VM is bounded per mod, by its
// share of the world's totals, in a whole server in the test process: each mod below asks past one quota on
// every tick, sees the refusal as the error of its call, and the server logs
// one warning for it, however often it asks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/modload/test_mods.h"
#include "core/persist/sqlite.h"
#include "core/persist/test_dir.h"
#include "core/script/quota_log.h"
#include "core/script/test_support.h"
#include "server/handle/handle.h"
#include "server/handle/test_server.h"
#include "server/host/mod_quotas.h"
#include "server/state/request_queue.h"

namespace varnok {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::write_file;

struct QuotaCase {
  std::string mod;
  std::string quota;      // as the warning names it
  uint64_t limit;
  std::string setup;      // init.lua before the hook
  std::string ask;        // one request, `i` counting up across ticks
  std::string refusal;    // how the error the mod sees begins
};

// Each mod asks `first` times on its first tick and a few times on every
// later one, through pcall, and logs the first error it sees.
std::string quota_mod(const QuotaCase& c, uint64_t first) {
  return c.setup + "\nlocal i, seen, asks = 0, false, " + std::to_string(first) +
         "\n"
         "game.register_on_tick(function()\n"
         "  local n = asks asks = 5\n"
         "  for _ = 1, n do\n"
         "    i = i + 1\n"
         "    local ok, err = pcall(function() " +
         c.ask +
         " end)\n"
         "    if not ok and not seen then seen = true game.log('refused after ' .. (i - 1) .. ': ' .. err) end\n"
         "  end\n"
         "end)\n";
}

TEST(ModQuotas, EachIsRefusedWithAnErrorTheModSeesAndOneWarning) {
  script::testing::TestBudgetClock clock;
  testing::TestDir dir;
  // Eight mods asking and the ticker: each quota is a ninth of the world's.
  constexpr uint64_t kMods = 9;
  const host::ModQuotas share = host::ModQuotas::among(kMods);
  const uint64_t blocks = (kRequestQueueBound - kStampEditPlaces) / kMods;
  const uint64_t fluids = script::write_share(script::kWorldFluidWritesPerTick, script::kFluidWritesPerTick, kMods);
  const std::vector<QuotaCase> cases = {
      {"spawner", "live entities", share.entities, "",
       "game.spawn_entity({pos = {x = (i % 64) * 16, y = 80, z = (i // 64) % 64 * 16}})",
       "spawn_entity: mod `spawner` already has " + std::to_string(share.entities) + " entities"},
      {"chests", "containers", share.containers, "", "game.make_container('chests:' .. i, 256)",
       "game.make_container: mod `chests` already keeps " + std::to_string(share.containers) + " containers"},
      {"keeper", "storage keys", share.storage_keys, "", "game.storage.set('k' .. i, true)",
       "storage.set: mod `keeper` already stores " + std::to_string(share.storage_keys) + " keys"},
      {"hoarder", "storage bytes", share.storage_bytes, "local big = string.rep('x', 1024 * 1024)",
       "game.storage.set('k' .. i, big)", "storage.set: this value would take the storage of mod `hoarder` past"},
      {"dungeons", "domain instances", share.domain_instances,
       "game.register_domain{id = 'cave', instanced = true}", "game.create_domain('dungeons:cave', 'k' .. i)",
       "create_domain: mod `dungeons` already keeps " + std::to_string(share.domain_instances) + " domain instances"},
      {"builder", "block writes a tick", blocks, "game.register_block{id = 'b'}",
       "game.set_block({x = i % 64, y = 200, z = (i // 64) % 64}, 'builder:b')",
       "set_block: mod `builder` already asked for " + std::to_string(blocks) + " block writes this tick"},
      {"flooder", "fluid writes a tick", fluids,
       "game.register_block{id = 'w'} game.register_fluid{id = 'water', material = 'w'}",
       "game.set_fluid({x = i % 64, y = 200, z = (i // 64) % 64}, {fluid = 'flooder:water'})",
       "set_fluid: mod `flooder` already asked for " + std::to_string(fluids) + " fluid writes this tick"},
      {"drip", "waiting fluid chunks", share.waiting_fluid_chunks,
       "game.register_block{id = 'w'} game.register_fluid{id = 'water', material = 'w'}",
       "game.set_fluid({x = i * 16, y = 4000, z = 0}, {fluid = 'drip:water'})",
       "set_fluid: mod `drip` already wrote fluid into " + std::to_string(share.waiting_fluid_chunks) +
           " chunks that are not loaded"},
  };
  for (const QuotaCase& c : cases) {
    // The whole quota and a few more, so the first tick is refused.
    const uint64_t first = c.quota == "storage bytes" ? 20 : c.limit + 5;
    write_file(dir.path() / "mods" / c.mod / "mod.toml", minimal_manifest(c.mod));
    write_file(dir.path() / "mods" / c.mod / "init.lua", quota_mod(c, first));
  }
  write_file(dir.path() / "mods/ticker/mod.toml", minimal_manifest("ticker"));
  write_file(dir.path() / "mods/ticker/init.lua",
             "local n = 0 game.register_on_tick(function() n = n + 1 game.log('tick ' .. n) end)");

  log::Capture capture;
  auto server = ServerHandle::start(testing::server_options(dir));
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  ASSERT_TRUE(testing::wait_for_line(capture, "tick 6")) << "tick 6";
  EXPECT_TRUE(server->shutdown());

  const std::vector<log::Event> events = capture.events();
  for (const QuotaCase& c : cases) {
    SCOPED_TRACE(c.mod);
    // The mod saw the refusal as its call's error, at the quota.
    std::vector<std::string> seen;
    for (const log::Event& e : events) {
      if (e.field("mod_id") == c.mod && e.message.starts_with("refused after ")) seen.push_back(e.message);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find(c.refusal), std::string::npos) << seen[0];
    if (c.quota != "storage bytes") {
      EXPECT_TRUE(seen[0].starts_with("refused after " + std::to_string(c.limit) + ": ")) << seen[0];
    }
    // One warning, with a count, for all the refusals of every tick.
    std::vector<log::Event> warnings;
    for (const log::Event& e : events) {
      if (e.level == log::Level::Warn && e.field("mod_id") == c.mod && e.field("quota") == c.quota) {
        warnings.push_back(e);
      }
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("limit"), std::to_string(c.limit));
    EXPECT_NE(warnings[0].field("refused"), "0");
    // And the mod is still running: refusals are not failures.
    for (const log::Event& e : events) {
      EXPECT_FALSE(e.field("mod_id") == c.mod && e.message.starts_with("disabling mod")) << e.message;
    }
  }
}

// Ordinary use goes on at the edge of each quota: what is given back (a
// despawned entity, a broken container, a cleared key) makes room again.
TEST(ModQuotas, WhatIsGivenBackMakesRoomAgain) {
  script::testing::TestBudgetClock clock;
  testing::TestDir dir;
  write_file(dir.path() / "mods/tidy/mod.toml", minimal_manifest("tidy"));
  write_file(dir.path() / "mods/tidy/init.lua", R"(
    local done = false
    game.register_on_tick(function()
      if done then return end
      done = true
      local ids = {}
      for i = 1, 4096 do ids[i] = game.spawn_entity({pos = {x = i % 64, y = 80, z = i // 64}}) end
      assert(not pcall(game.spawn_entity, {pos = {x = 0, y = 80, z = 0}}))
      assert(game.despawn_entity(ids[1]))
      assert(game.spawn_entity({pos = {x = 0, y = 80, z = 0}}))
      for i = 1, 4096 do assert(game.make_container('tidy:' .. i, 1)) end
      assert(not pcall(game.make_container, 'tidy:more', 1))
      -- Asking for one that exists finds it: nothing is made.
      assert(game.make_container('tidy:7', 1) == false)
      game.break_container('tidy:7')
      assert(game.make_container('tidy:more', 1))
      for i = 1, 65536 do game.storage.set('k' .. i, i) end
      assert(not pcall(game.storage.set, 'one more', 1))
      game.storage.set('k1', 'changed')  -- a key it has may change
      game.storage.set('k2', nil)
      game.storage.set('one more', 1)
      game.log('tidy done')
    end)
  )");
  log::Capture capture;
  auto server = ServerHandle::start(testing::server_options(dir));
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  ASSERT_TRUE(testing::wait_for_line(capture, "tidy done")) << "tidy done";
  EXPECT_TRUE(server->shutdown());
  for (const log::Event& e : capture.events()) {
    EXPECT_FALSE(e.field("mod_id") == "tidy" && e.message.starts_with("disabling mod")) << e.field("error").value_or("");
  }
}

// Entities past what one save writes are all on disk after a clean stop.
TEST(ModQuotas, EveryEntityIsOnDiskAfterACleanStop) {
  script::testing::TestBudgetClock clock;
  testing::TestDir dir;
  const std::vector<std::string> mods = {"herd_a", "herd_b", "herd_c"};
  for (size_t m = 0; m < mods.size(); ++m) {
    write_file(dir.path() / "mods" / mods[m] / "mod.toml", minimal_manifest(mods[m]));
    write_file(dir.path() / "mods" / mods[m] / "init.lua",
               "local done = false game.register_on_tick(function() if done then return end done = true "
               "for i = 1, 4096 do game.spawn_entity({pos = {x = (i % 32) * 8, y = 80, z = " +
                   std::to_string(m * 512) + " + (i // 32) * 4}}) end game.log('herd made') end)");
  }
  log::Capture capture;
  auto server = ServerHandle::start(testing::server_options(dir));
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  for (int i = 0; i < 6000 && capture.with_message("herd made").size() < mods.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(capture.with_message("herd made").size(), mods.size());
  EXPECT_TRUE(server->shutdown());

  auto db = sqlite::Connection::open(dir.path() / "world" / "world.sqlite");
  ASSERT_TRUE(db.ok());
  auto count = db->prepare("SELECT COUNT(*) FROM entities");
  ASSERT_TRUE(count.ok());
  ASSERT_TRUE(count->step_row().ok());
  EXPECT_EQ(count->column_int(0).value(), 3 * 4096);
}

// More container slots than the running saves write in many ticks, all
// changed in the last tick before a clean stop: the stop writes every one,
// and the next start finds each with what it held.
TEST(ModQuotas, EveryContainerIsOnDiskAfterACleanStop) {
  script::testing::TestBudgetClock clock;
  testing::TestDir dir;
  write_file(dir.path() / "mods/chests/mod.toml", minimal_manifest("chests"));
  write_file(dir.path() / "mods/chests/init.lua", R"(
    game.register_block{id = 'ore'}
    local done = false
    game.register_on_tick(function()
      if done then return end
      done = true
      local names = game.containers('box/')
      if #names > 0 then
        local units = 0
        for _, name in ipairs(names) do
          units = units + game.container_take(name, {material = 'chests:ore', units = 100000, slot = 256})
        end
        game.log('found ' .. #names .. ' holding ' .. units)
        return
      end
      local units = 0
      for i = 1, 4096 do
        local name = 'box/' .. i
        game.make_container(name, 256)
        units = units + game.container_give(name, {material = 'chests:ore', units = i % 27 + 1, slot = 256})
      end
      game.log('made 4096 holding ' .. units)
    end))");
  // The first line that starts with `prefix`, once it comes; the bound only
  // keeps a stuck simulation from hanging the test.
  const auto line = [](const log::Capture& capture, const std::string& prefix) -> std::string {
    for (int i = 0; i < 6000; ++i) {
      for (const log::Event& e : capture.events())
        if (e.message.starts_with(prefix)) return e.message.substr(prefix.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "(no line)";
  };
  std::string made;
  {
    log::Capture capture;
    auto server = ServerHandle::start(testing::server_options(dir));
    ASSERT_TRUE(server.ok()) << server.error().to_error();
    made = line(capture, "made 4096 holding ");
    EXPECT_TRUE(server->shutdown());
  }
  ASSERT_NE(made, "(no line)");
  log::Capture capture;
  auto server = ServerHandle::start(testing::server_options(dir));
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  EXPECT_EQ(line(capture, "found "), "4096 holding " + made);
  EXPECT_TRUE(server->shutdown());
}

}  // namespace
}  // namespace varnok
