/*
 * Tests the lighting budget on its own and the loading of stored entities through whole ticks. The
 * budget tests hand light_arrived a clock that their own light callback moves, so the results do
 * not depend on the machine. The entity tests store a mob, make its chunk resident so that it
 * counts as arrived, run ticks and then look at the entity count, the profiler and the log.
 */
#include "server/tick/arrived.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/log.h"
#include "core/persist/test_world.h"
#include "server/entity/entity_save.h"
#include "server/entity/server_entities.h"
#include "server/state/test_support.h"
#include "server/tick/serving.h"
#include "server/world/sim_generator.h"
#include "server/tick/world_parts.h"

namespace varnok::tick {
namespace {

// A clock that only moves when a chunk is lit, by that chunk's cost.
struct StepClock {
  Clock::time_point t{};
  Clock::time_point now() const { return t; }
};

std::vector<ChunkPos> row(int n) {
  std::vector<ChunkPos> out;
  for (int i = 0; i < n; ++i) out.push_back({i, 0, 0});
  return out;
}

TEST(ArrivedLight, AHundredChunksOfAMillisecondEachLightEightAndDeferTheRestInOrder) {
  StepClock clock;
  std::vector<ChunkPos> lit;
  const auto arrived = row(100);
  ArrivedLight pass = light_arrived(
      arrived, [](ChunkPos) { return false; },
      [&](ChunkPos p) {
        lit.push_back(p);
        clock.t += std::chrono::milliseconds(1);
      },
      [&] { return clock.now(); });
  // After seven chunks, 7 ms plus a mean of 1 ms just fits into 8; after eight it would be 9, so
  // the ninth chunk is the first to wait.
  EXPECT_EQ(pass.lit, 8u);
  EXPECT_EQ(lit, std::vector<ChunkPos>(arrived.begin(), arrived.begin() + 8));
  EXPECT_EQ(pass.deferred, std::vector<ChunkPos>(arrived.begin() + 8, arrived.end()));
}

TEST(ArrivedLight, AnAlreadyLitChunkIsSkippedAndTheFirstChunkIsLitWhateverItCosts) {
  StepClock clock;
  const std::set<ChunkPos> has{{1, 0, 0}};
  std::vector<ChunkPos> lit;
  ArrivedLight pass = light_arrived(
      row(4), [&](ChunkPos p) { return has.contains(p); },
      [&](ChunkPos p) {
        lit.push_back(p);
        clock.t += std::chrono::milliseconds(20);
      },
      [&] { return clock.now(); });
  EXPECT_EQ(lit, (std::vector<ChunkPos>{{0, 0, 0}}));
  // Chunk 1 has light and is in neither list. For chunk 2 the sum is 20 ms spent plus a mean of
  // 20, far over the budget.
  EXPECT_EQ(pass.deferred, (std::vector<ChunkPos>{{2, 0, 0}, {3, 0, 0}}));
}

class ArrivedEntities : public testing::TestWorld {
 protected:
  ArrivedEntities() { slot.emplace(open({"m:stone"}, {}), 7); }

  // A chunk with one stored mob, made resident so that it arrives.
  void arrive_with_a_mob(ChunkPos pos) {
    Entity mob;
    mob.source = "m:mob";
    mob.chunk = pos;
    mob.collider = Collider{1.8f, 1.8f};
    // Written straight to the world's store and not to `entities`, so the mob is counted only once
    // a tick has loaded it.
    ASSERT_TRUE(handle::save_entities(*slot, std::vector<ChunkEntityRows>{{"overworld", pos, {mob}}}).ok());
    ASSERT_TRUE(slot->ensure_chunk(kOverworld, pos, generator).ok());
  }

  void tick(uint64_t n) {
    // The serving parts have to be given, as light_arrived_chunks returns at once without them.
    TickContext ctx{slot, host, profiler, *shared, memory, generator, {}, &parts};
    ctx.parts = &world_parts;
    run_tick(ctx, n);
  }

  uint64_t mobs() { return entities.read().value()->count_in_domain(kOverworld); }

  bool timed_entities() const {
    for (const auto& d : profiler.details())
      if (d.group == "light" && d.name == "entities") return true;
    return false;
  }

  WorldSlot slot;
  HostState host;
  TickProfiler profiler;
  std::shared_ptr<SharedState> shared = testing::make_state();
  TickMemory memory;
  world::SimGenerator generator{nullptr};
  RwGuarded<LightStores> light{"the light store", LightTables{}};
  RwGuarded<FluidStore> fluid{"the fluid store"};
  RwGuarded<ServerEntities> entities{"the entity store"};
  worldgen::GenerationWaits waits;
  GenerationWatch lag;
  // Both sets of parts are built from the stores above, so they must be declared after them, and
  // they share the same fluid and light.
  ServingParts parts{light, fluid, nullptr, waits, lag};
  WorldParts world_parts{entities, fluid, light};
};

TEST_F(ArrivedEntities, AnArrivingChunkBringsItsStoredEntitiesInOnce) {
  arrive_with_a_mob({0, 0, 0});
  tick(1);
  EXPECT_EQ(mobs(), 1u);
  EXPECT_TRUE(timed_entities());
  // Arriving again (unloaded and reloaded) does not bring the mob in twice.
  slot->domain_chunks(kOverworld).arrived.push_back({0, 0, 0});
  tick(2);
  EXPECT_EQ(mobs(), 1u);
  // A tick with nothing arriving takes no time over entities.
  tick(3);
  // The arrived list was empty, so the pass left the domain before its entity timing; the entry
  // from an earlier tick must not linger in the details.
  EXPECT_FALSE(timed_entities());
}

TEST_F(ArrivedEntities, AFailedLoadIsLoggedAndTriedAgainOnTheNextArrival) {
  arrive_with_a_mob({1, 0, 0});
  // Renamed only after the mob is saved and its chunk resident, so that just the entity load in
  // the tick fails.
  exec("ALTER TABLE entities RENAME TO entities_away");
  log::Capture capture;
  tick(1);
  EXPECT_EQ(mobs(), 0u);
  auto failed = capture.events();
  size_t logged = 0;
  for (const auto& e : failed) {
    // Other parts of the tick may log as well, so only this message is counted.
    if (!e.message.starts_with("could not load the entities for a chunk: ")) continue;
    ++logged;
    EXPECT_EQ(e.field("domain"), "overworld");
  }
  EXPECT_EQ(logged, 1u);

  exec("ALTER TABLE entities_away RENAME TO entities");
  // The failed tick took the chunk off the arrived list and did not put it back, so trying again
  // takes a new arrival.
  slot->domain_chunks(kOverworld).arrived.push_back({1, 0, 0});
  tick(2);
  EXPECT_EQ(mobs(), 1u);
}

}  // namespace
}  // namespace varnok::tick
