// A mod's `set_block` answers true once the edit is queued, and a queued edit
// lands on the next tick. The stop can come before that tick: these run a
// whole server in the test process, stop it in the very tick a mod wrote
// into chunks nobody had loaded, and read the world file afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/modload/test_mods.h"
#include "core/persist/test_dir.h"
#include "server/handle/handle.h"
#include "server/handle/test_server.h"
#include "server/handle/open_world.h"

namespace varnok {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::write_file;

struct Spots {
  std::string name;
  // Lua filling `spots` with block positions; the mod writes `m:b` at each.
  std::string lua;
  std::vector<BlockPos> expected;
};

// Writes its spots on its first tick only, and logs how many `set_block`
// answered true.
std::string writer_mod(const Spots& spots) {
  return "game.register_block{id = 'b', name = 'B'}\n"
         "local spots, done = {}, false\n" +
         spots.lua +
         "\ngame.register_on_tick(function()\n"
         "  if done then return end\n"
         "  done = true\n"
         "  local queued = 0\n"
         "  for _, p in ipairs(spots) do if game.set_block(p, 'm:b') then queued = queued + 1 end end\n"
         "  game.log('queued ' .. queued)\n"
         "end)\n";
}

// Raises the stop flag during the first tick, after the mods' tick hooks ran:
// that tick is the last one.
class StopInFirstTick {
 public:
  std::function<void(tick::Phase)> probe() {
    return [this](tick::Phase phase) {
      if (phase != tick::Phase::DomainTransfers || raised_) return;
      raised_ = true;
      // The handle is made while the first tick may already run.
      for (int i = 0; i < 60000 && control_.load() == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (SimControl* control = control_.load()) control->stop.store(true);
      stopped_.store(true);
    };
  }
  // Lets the probe stop the tick it waits in, and waits for that.
  void stop_through(SimControl& control) {
    control_.store(&control);
    for (int i = 0; i < 60000 && !stopped_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(stopped_.load()) << "no tick ran";
  }

 private:
  std::atomic<SimControl*> control_{nullptr};
  std::atomic<bool> stopped_{false};
  bool raised_ = false;
};

// What the world file holds at each spot, read as the next start reads it:
// the material's name, or "" where the chunk has no row.
std::vector<std::string> stored_at(const ServerOptions& o, const std::vector<BlockPos>& spots) {
  auto world = handle::load_world_mods(o);
  EXPECT_TRUE(world.ok());
  if (!world.ok()) return {};
  auto store = handle::open_world_store(o.world_path, world->materials);
  EXPECT_TRUE(store.ok());
  if (!store.ok()) return {};
  std::vector<std::string> out;
  for (const BlockPos& p : spots) {
    auto chunk = store->load_chunk("overworld", chunk_of(p));
    EXPECT_TRUE(chunk.ok());
    if (!chunk.ok() || !*chunk) {
      out.emplace_back();
      continue;
    }
    const MaterialId m = (*chunk)->block_state(local_block_of(p)).to_owned().material;
    out.push_back(std::string(world->materials.name_of(m).value_or("?")));
  }
  return out;
}

TEST(StopEdits, EditsQueuedInTheLastTickAreOnDiskAfterACleanStop) {
  std::vector<Spots> cases;
  {
    Spots near{"four chunks by the origin",
               "for k = 0, 3 do spots[#spots + 1] = {x = k * 16 + 1, y = 3, z = 0} end", {}};
    for (int32_t k = 0; k < 4; ++k) near.expected.push_back({k * 16 + 1, 3, 0});
    cases.push_back(near);
  }
  {
    Spots far{"chunks far away, below and above",
              "spots = {{x = 1000001, y = -300, z = -2000000}, {x = -7777777, y = 4000, z = 5}}", {}};
    far.expected = {{1000001, -300, -2000000}, {-7777777, 4000, 5}};
    cases.push_back(far);
  }
  {
    // As many as the edit queue holds for one mod, each in a chunk of its own.
    Spots many{"a mod's whole share of the queue, a chunk each",
               "for i = 0, 3839 do spots[#spots + 1] = {x = (i % 64) * 16 + 2, y = 7, z = (i // 64) * 16} end", {}};
    for (int32_t i = 0; i < 3840; ++i) many.expected.push_back({(i % 64) * 16 + 2, 7, (i / 64) * 16});
    cases.push_back(many);
  }
  for (const Spots& spots : cases) {
    SCOPED_TRACE(spots.name);
    testing::TestDir dir;
    write_file(dir.path() / "mods/m/mod.toml", minimal_manifest("m"));
    write_file(dir.path() / "mods/m/init.lua", writer_mod(spots));
    log::Capture capture;
    StopInFirstTick stop;
    auto server = ServerHandle::start(testing::server_options(dir), stop.probe());
    ASSERT_TRUE(server.ok()) << server.error().to_error();
    stop.stop_through(*server->control());
    EXPECT_TRUE(server->shutdown());
    ASSERT_EQ(capture.with_message("queued " + std::to_string(spots.expected.size())).size(), 1u);
    EXPECT_EQ(stored_at(testing::server_options(dir), spots.expected), std::vector<std::string>(spots.expected.size(), "m:b"));
  }
}

// Each chunk the edits need costs its generator far longer than the stop
// has for all of them: the edits that landed are on disk, the others are
// counted in the log, and the stop is not clean. None is lost unsaid.
TEST(StopEdits, EditsTheStopHasNoTimeForAreCountedAndTheStopIsUnclean) {
  Spots many{"a mod's whole share of the queue, a chunk each",
             "for i = 0, 3839 do spots[#spots + 1] = {x = (i % 64) * 16 + 2, y = 7, z = (i // 64) * 16} end", {}};
  for (int32_t i = 0; i < 3840; ++i) many.expected.push_back({(i % 64) * 16 + 2, 7, (i / 64) * 16});
  testing::TestDir dir;
  write_file(dir.path() / "mods/m/mod.toml", minimal_manifest("m"));
  write_file(dir.path() / "mods/m/init.lua",
             writer_mod(many) +
                 "game.register_on_generate(function() local n = 0 for i = 1, 3000000 do n = n + i end end)\n");
  log::Capture capture;
  StopInFirstTick stop;
  auto server = ServerHandle::start(testing::server_options(dir), stop.probe());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  stop.stop_through(*server->control());
  EXPECT_FALSE(server->shutdown());

  auto lost = capture.with_message("the stop ran out of time for the mods' queued block edits; they are not on disk");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].level, log::Level::Error);
  const int64_t unapplied = std::stoll(lost[0].field("edits").value_or("0"));
  EXPECT_GT(unapplied, 0);
  const std::vector<std::string> stored = stored_at(testing::server_options(dir), many.expected);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "m:b") + unapplied, 3840);
}

}  // namespace
}  // namespace varnok
