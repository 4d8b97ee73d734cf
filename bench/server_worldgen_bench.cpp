// Generated chunks per second end to end: requests queued, chunks generated
// on the workers (the plain C++ test terrain stands in for the mods' Lua
// generators) with their light alone, adopted on the tick, lit and answered.
// Every worker count must end with the same chunks and the same light.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "core/material.h"
#include "core/persist/store.h"
#include "core/persist/test_dir.h"
#include "server/world/testing/serving_rig.h"
#include "server/worldgen/serving.h"
#include "server/worldgen/testing/pool.h"

namespace {

using namespace varnok;

constexpr int kChunksPerRound = 64;

WorldStore open_world(const testing::TestDir& dir, MaterialRegistry& registry) {
  if (!registry.intern("m:stone").ok()) std::abort();
  auto conn = sqlite::Connection::open(dir / "world.sqlite");
  if (!conn.ok()) std::abort();
  auto store = WorldStore::open(std::move(conn).value(), dir / "world.sqlite", registry);
  if (!store.ok()) std::abort();
  Fluids fluids;
  if (!store->load_fluid_ids(fluids).ok()) std::abort();
  return std::move(store).value();
}

void BM_GeneratedChunksEndToEnd(benchmark::State& state) {
  testing::TestDir dir;
  MaterialRegistry registry;
  world::testing::ServingRig rig(open_world(dir, registry), 42, 2, LightTables{});
  worldgen::testing::TestPool pool;
  pool.light_tables = std::make_shared<const LightTables>();
  auto queue = worldgen::spawn_workers(pool.config(), static_cast<uint64_t>(state.range(0)));
  if (!queue.ok()) {
    state.SkipWithError("the workers did not start");
    return;
  }
  worldgen::GenerationWaits waits;
  int32_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kChunksPerRound; ++i) rig.ask("overworld", {i % 8, 0, round * 8 + i / 8});
    const size_t want = rig.answers->size() + kChunksPerRound;
    while (rig.answers->size() < want) {
      worldgen::adopt_generated_chunks(rig.ctx, rig.requests, &*queue, waits);
      std::this_thread::yield();
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * kChunksPerRound);

  // The rounds are fixed, so every run asks for the same chunks.
  static std::optional<uint64_t> first_world;
  const uint64_t world = world::testing::world_hash(rig, "overworld");
  if (!first_world) first_world = world;
  if (world != *first_world) state.SkipWithError("the chunks or their light differ from the first run's");
}
// A fixed number of rounds keeps the world's resident chunks bounded.
BENCHMARK(BM_GeneratedChunksEndToEnd)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
