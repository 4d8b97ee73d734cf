// What mods keep, through whole servers in the test process: each quota is a
// mod's share of one world total, what a mod made in earlier runs still
// counts after a restart, and a mod writing blocks as fast as it can leaves
// another mod's writes whole.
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

size_t starting_with(const log::Capture& capture, const std::string& prefix) {
  size_t n = 0;
  for (const log::Event& e : capture.events()) n += e.message.starts_with(prefix) ? 1 : 0;
  return n;
}

// The bound only keeps a stuck simulation from hanging the test.
void wait_for_count(const log::Capture& capture, const std::string& prefix, size_t count) {
  for (int i = 0; i < 12000 && starting_with(capture, prefix) < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(starting_with(capture, prefix), count) << prefix;
}

int64_t rows(const testing::TestDir& dir, const std::string& query) {
  auto db = sqlite::Connection::open(dir.path() / "world" / "world.sqlite");
  EXPECT_TRUE(db.ok());
  if (!db.ok()) return -1;
  auto st = db->prepare(query);
  EXPECT_TRUE(st.ok()) << query;
  if (!st.ok()) return -1;
  EXPECT_TRUE(st->step_row().ok());
  return st->column_int(0).value_or(-1);
}

// The lines of one meta record (the domain records are text, a line each).
int64_t meta_lines(const testing::TestDir& dir, const std::string& key) {
  return rows(dir, "SELECT CASE WHEN value IS NULL OR length(value) = 0 THEN 0 ELSE "
                   "length(CAST(value AS TEXT)) - length(replace(CAST(value AS TEXT), char(10), '')) + 1 END "
                   "FROM meta WHERE key = '" + key + "' UNION ALL SELECT 0 LIMIT 1");
}

struct Kept {
  std::string quota;  // as the mod logs it
  std::string ask;    // one request, `i` counting up
  uint64_t share_of_twenty;
  uint64_t total;
};

// Each quota in turn, one a tick: the mod asks until it is refused (or has
// asked past the most any mod may have), and logs how many it kept.
std::string keeping_mod(const std::vector<Kept>& quotas, uint64_t most, const std::string& setup,
                        const std::string& each_tick = "") {
  std::string lua = setup + "\nlocal at, i = 0, 0\nlocal asks = {\n";
  for (const Kept& q : quotas) lua += "  {'" + q.quota + "', function() " + q.ask + " end},\n";
  lua += "}\n"
         "game.register_on_tick(function()\n"
         "  at = at + 1\n" +
         each_tick +
         "\n"
         "  local q = asks[at]\n"
         "  if not q then return end\n"
         "  local kept = 0\n"
         "  for _ = 1, " +
         std::to_string(most + 1) +
         " do\n"
         "    i = i + 1\n"
         "    if not pcall(q[2]) then break end\n"
         "    kept = kept + 1\n"
         "  end\n"
         "  game.log('kept ' .. q[1] .. ' ' .. kept)\n"
         "end)\n";
  return lua;
}

uint64_t kept_by(const std::vector<log::Event>& events, const std::string& mod, const std::string& quota) {
  const std::string prefix = "kept " + quota + " ";
  for (const log::Event& e : events) {
    if (e.field("mod_id") == mod && e.message.starts_with(prefix)) return std::stoull(e.message.substr(prefix.size()));
  }
  ADD_FAILURE() << mod << " never logged " << quota;
  return 0;
}

// Twenty mods, each filling every quota it has: each gets its share of the
// world total and no more, so all of them together stay within the total, in
// memory and on disk after the stop.
TEST(ModShares, TwentyModsAtTheirSharesKeepTheWorldWithinItsTotals) {
  script::testing::TestBudgetClock clock;
  testing::TestDir dir;
  constexpr uint64_t kMods = 20;
  const host::ModQuotas shares = host::ModQuotas::among(kMods);
  // Entities are spread over many chunks so that no chunk holds a crowd.
  const std::vector<Kept> quotas = {
      {"entities", "assert(game.spawn_entity({pos = {x = (i % 128) * 8, y = 80, z = (i // 128) * 8 + OFFSET}}))",
       shares.entities, host::kWorldModEntities},
      {"containers", "assert(game.make_container(game.mod_id .. ':' .. i, 1))", shares.containers,
       host::kWorldModContainers},
      {"keys", "game.storage.set('k' .. i, true)", shares.storage_keys, host::kWorldModStorageKeys},
      {"instances", "assert(game.create_domain(game.mod_id .. ':cave', 'k' .. i))", shares.domain_instances,
       host::kWorldModDomainInstances},
  };
  for (uint64_t m = 0; m < kMods; ++m) {
    const std::string id = "crowd" + std::to_string(m);
    const std::string setup = "local OFFSET = " + std::to_string(m * 1024) +
                              "\ngame.register_domain{id = 'cave', instanced = true}";
    write_file(dir.path() / "mods" / id / "mod.toml", minimal_manifest(id));
    write_file(dir.path() / "mods" / id / "init.lua", keeping_mod(quotas, host::kModStorageKeys, setup));
  }

  log::Capture capture;
  {
    auto server = ServerHandle::start(testing::server_options(dir));
    ASSERT_TRUE(server.ok()) << server.error().to_error();
    wait_for_count(capture, "kept instances", kMods);
    EXPECT_TRUE(server->shutdown());
  }

  const std::vector<log::Event> events = capture.events();
  for (const Kept& q : quotas) {
    SCOPED_TRACE(q.quota);
    uint64_t sum = 0;
    for (uint64_t m = 0; m < kMods; ++m) {
      const uint64_t kept = kept_by(events, "crowd" + std::to_string(m), q.quota);
      EXPECT_EQ(kept, q.share_of_twenty) << "crowd" << m;
      sum += kept;
    }
    EXPECT_LE(sum, q.total);
  }
  // What the world stored is within the totals too.
  EXPECT_LE(rows(dir, "SELECT COUNT(*) FROM entities"), static_cast<int64_t>(host::kWorldModEntities));
  EXPECT_EQ(rows(dir, "SELECT COUNT(*) FROM entities"), static_cast<int64_t>(kMods * shares.entities));
  EXPECT_LE(rows(dir, "SELECT COUNT(*) FROM containers"), static_cast<int64_t>(host::kWorldModContainers));
  EXPECT_LE(rows(dir, "SELECT COUNT(*) FROM mod_storage"), static_cast<int64_t>(host::kWorldModStorageKeys));
  EXPECT_EQ(meta_lines(dir, "domain_instances"), static_cast<int64_t>(kMods * shares.domain_instances));
}

// One mod over three restarts of the same world: what it made in earlier
// runs counts in each later one, read from what the world stored, so the
// second and third starts give it nothing new. Its entities sit in chunks
// nobody loads, and count all the same.
TEST(ModShares, QuotasHoldAcrossRestarts) {
  script::testing::TestBudgetClock clock;
  testing::TestDir dir;
  const std::vector<Kept> quotas = {
      {"entities", "assert(game.spawn_entity({pos = {x = 5000 + (i % 64) * 16, y = 80, z = (i // 64) * 16}}))",
       host::kModLiveEntities, host::kModLiveEntities},
      {"containers", "assert(game.make_container('hoard:' .. i, 1))", host::kModContainers, host::kModContainers},
      {"instances", "assert(game.create_domain('hoard:cave', 'k' .. i))", host::kModDomainInstances,
       host::kModDomainInstances},
  };
  write_file(dir.path() / "mods/hoard/mod.toml", minimal_manifest("hoard"));
  // Each run counts its names on from a stored key, so it never asks for a
  // name an earlier run made (that would find it, not make it).
  write_file(dir.path() / "mods/hoard/init.lua",
             keeping_mod(quotas, host::kModLiveEntities, "game.register_domain{id = 'cave', instanced = true}",
                         "  local next = game.storage.get('next') or 0\n"
                         "  if i < next then i = math.tointeger(next) end\n"
                         "  game.storage.set('next', i + 100000)"));

  log::Capture capture;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const size_t before = starting_with(capture, "kept instances");
    auto server = ServerHandle::start(testing::server_options(dir));
    ASSERT_TRUE(server.ok()) << server.error().to_error();
    wait_for_count(capture, "kept instances", before + 1);
    EXPECT_TRUE(server->shutdown());
  }

  // Everything was made in the first run; the later ones were refused at once.
  std::vector<std::vector<uint64_t>> per_run(quotas.size());
  for (const log::Event& e : capture.events()) {
    if (e.field("mod_id") != "hoard") continue;
    for (size_t q = 0; q < quotas.size(); ++q) {
      const std::string prefix = "kept " + quotas[q].quota + " ";
      if (e.message.starts_with(prefix)) per_run[q].push_back(std::stoull(e.message.substr(prefix.size())));
    }
  }
  for (size_t q = 0; q < quotas.size(); ++q) {
    SCOPED_TRACE(quotas[q].quota);
    EXPECT_EQ(per_run[q], (std::vector<uint64_t>{quotas[q].share_of_twenty, 0, 0}));
  }
  EXPECT_EQ(rows(dir, "SELECT COUNT(*) FROM entities"), static_cast<int64_t>(host::kModLiveEntities));
  EXPECT_EQ(rows(dir, "SELECT COUNT(*) FROM containers"), static_cast<int64_t>(host::kModContainers));
  EXPECT_EQ(meta_lines(dir, "domain_instances"), static_cast<int64_t>(host::kModDomainInstances));
}

// A mod writing 5,000 blocks a tick, past its share, and a mod writing a
// few a tick: the flooder is told why it is refused (its call's error, and
// one warning), and every write of the other is queued, on every tick.
TEST(ModShares, AFloodingModLeavesAnotherModsWritesWhole) {
  script::testing::TestBudgetClock clock;
  testing::TestDir dir;
  // Named so that the flooder loads, and so writes, first.
  write_file(dir.path() / "mods/aflood/mod.toml", minimal_manifest("aflood"));
  write_file(dir.path() / "mods/aflood/init.lua", R"(
    game.register_block{id = 'b'}
    local seen = false
    game.register_on_tick(function()
      local queued = 0
      for i = 1, 5000 do
        local ok, answer = pcall(game.set_block, {x = i % 64, y = 200, z = (i // 64) % 64}, 'aflood:b')
        if ok and answer then queued = queued + 1 end
        if not ok and not seen then seen = true game.log('flood refused: ' .. answer) end
      end
      game.log('flood queued ' .. queued)
    end)
  )");
  write_file(dir.path() / "mods/zquiet/mod.toml", minimal_manifest("zquiet"));
  write_file(dir.path() / "mods/zquiet/init.lua", R"(
    game.register_block{id = 'b'}
    local n = 0
    game.register_on_tick(function()
      n = n + 1
      local queued = 0
      for i = 1, 140 do
        if game.set_block({x = i % 16, y = 220, z = 100 + n}, 'zquiet:b') then queued = queued + 1 end
      end
      game.log('quiet queued ' .. queued)
    end)
  )");

  log::Capture capture;
  auto server = ServerHandle::start(testing::server_options(dir));
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  wait_for_count(capture, "quiet queued", 6);
  EXPECT_TRUE(server->shutdown());

  const uint64_t share = (kRequestQueueBound - kStampEditPlaces) / 2;
  size_t quiet_ticks = 0;
  for (const log::Event& e : capture.events()) {
    if (e.message.starts_with("quiet queued ")) {
      ++quiet_ticks;
      EXPECT_EQ(e.message, "quiet queued 140");
    }
    if (e.message.starts_with("flood queued ")) {
      EXPECT_EQ(e.message, "flood queued " + std::to_string(share));
    }
  }
  EXPECT_GE(quiet_ticks, 6u);
  std::vector<log::Event> refused;
  for (const log::Event& e : capture.events()) {
    if (e.message.starts_with("flood refused: ")) refused.push_back(e);
  }
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].message.find("set_block: mod `aflood` already asked for " + std::to_string(share) +
                                    " block writes this tick, its share of the world's"),
            std::string::npos)
      << refused[0].message;
  size_t warnings = 0;
  for (const log::Event& e : capture.events()) {
    if (e.level == log::Level::Warn && e.field("mod_id") == "aflood" && e.field("quota") == "block writes a tick") {
      ++warnings;
      EXPECT_EQ(e.field("limit"), std::to_string(share));
    }
    EXPECT_FALSE(e.field("mod_id") == "zquiet" && e.field("quota").has_value()) << e.message;
  }
  EXPECT_EQ(warnings, 1u);
}

}  // namespace
}  // namespace varnok
